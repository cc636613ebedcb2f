#include "exchange/foreign/TextExpanderTranslation.h"

#include "assistants/MarkerSyntax.h"
#include "exchange/foreign/ForeignCommon.h"

#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

namespace exchange::foreign {

namespace {

// A doubled percent sign is held as this while the other steps run, so it
// never starts a marker.
const QString escapedPercent = QStringLiteral("__\\ESCAPED_PERCENT//__");

const QStringList& detectionList() {
    static const QStringList markers = {
        "%key:tab%", "%key:enter%", "%key:return%", "%key:esc%", "%Y", "%y", "%B", "%b",
        "%m", "%1m", "%A", "%a", "%d", "%e", "%I", "%1I", "%H", "%1H", "%M", "%1M", "%S",
        "%1S", "%p", "%|", "%+", "%-", "%clipboard", "%<", "%>", "%^", "%v", "%fill:",
        "%filltext", "%fillarea", "%@+", "%@-", "%snippet:"};
    return markers;
}

const std::vector<std::pair<QString, QString>>& simpleMarkers() {
    static const std::vector<std::pair<QString, QString>> table = {
        {"%key:tab%", "{tab}"}, {"%key:enter%", "{enter}"}, {"%key:return%", "{return}"},
        {"%key:esc%", "{esc}"}, {"%Y", "{YYYY}"},         {"%y", "{YY}"},
        {"%B", "{NN}"},         {"%b", "{N}"},             {"%m", "{MM}"},
        {"%1m", "{M}"},         {"%A", "{WW}"},            {"%a", "{W}"},
        {"%d", "{DD}"},         {"%e", "{D}"},             {"%I", "{h012}"},
        {"%1I", "{h12}"},       {"%H", "{h024}"},          {"%1H", "{h24}"},
        {"%M", "{m}"},          {"%1M", "{m}"},            {"%S", "{s}"},
        {"%1S", "{s}"},         {"%p", "{a}"},             {"%|", "{^}"},
        {"%+", ""},             {"%-", ""},                {"%clipboard", "{clip}"}};
    return table;
}

const std::vector<std::pair<QString, QString>>& trailingKeys() {
    static const std::vector<std::pair<QString, QString>> table = {
        {"%<", "{left}"}, {"%>", "{right}"}, {"%^", "{up}"}, {"%v", "{down}"}};
    return table;
}

std::optional<QString> dateUnitVariable(QChar unit) {
    switch (unit.unicode()) {
        case u'Y': return QStringLiteral("yearDelta");
        case u'M': return QStringLiteral("monthDelta");
        case u'D': return QStringLiteral("dayDelta");
        case u'h': return QStringLiteral("hourDelta");
        case u'm': return QStringLiteral("minuteDelta");
        case u's': return QStringLiteral("secondDelta");
        default: return std::nullopt;
    }
}

struct Edit {
    qsizetype end;  // the occurrence is replaced up to here
    QString replacement;
};

// What a step does with one occurrence: replace it (the search goes on
// after the replaced range), leave it (the search goes on at `resume`), or
// end the step.
struct Decision {
    std::optional<Edit> edit;
    qsizetype resume = -1;
    bool stop = false;
};

// Runs a step over every occurrence of `needle`, left to right, building the
// result in one pass: replaced text is never searched again.
template <typename Step>
QString replaceEach(const QString& text, const QString& needle, Step step) {
    qsizetype search = text.indexOf(needle);
    if (search < 0) {
        return text;
    }
    QString out;
    out.reserve(text.size());
    qsizetype copied = 0;
    while (search >= 0) {
        const Decision decision = step(text, search);
        if (decision.stop) {
            break;
        }
        qsizetype next;
        if (decision.edit) {
            out.append(QStringView(text).mid(copied, search - copied));
            out.append(decision.edit->replacement);
            copied = decision.edit->end;
            next = decision.edit->end;
        } else {
            next = decision.resume;
        }
        search = next < text.size() ? text.indexOf(needle, next) : -1;
    }
    out.append(QStringView(text).mid(copied));
    return out;
}

QString singleSpacedName(QString text) {
    for (QChar& c : text) {
        if (c == u'\n' || c == u'\r' || c == u'\t') {
            c = u' ';
        }
    }
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c == u' ' && out.endsWith(u' ')) {
            continue;
        }
        out.append(c);
    }
    return out;
}

// Pop-up menus: %fillpopup:name=N:a:b:default=c% → {{?N(a|b|c)<c>}}.
QString translatePopUps(const QString& text) {
    static const QString marker = QStringLiteral("%fillpopup:");
    return replaceEach(text, marker, [](const QString& s, qsizetype at) {
        Decision d;
        const qsizetype start = at + marker.size();
        const qsizetype close = s.indexOf(u'%', start);
        if (close < 0) {
            d.stop = true;
            return d;
        }
        std::optional<QString> name;
        std::optional<QString> defaultValue;
        MarkerSyntax::ChoiceList choices;
        const QStringList parts = s.mid(start, close - start).split(u':');
        for (const QString& part : parts) {
            if (part.startsWith(QLatin1String("name="))) {
                name = part.mid(5);
            } else if (part.startsWith(QLatin1String("default="))) {
                defaultValue = part.mid(8);
                choices.append(MarkerSyntax::Choice{*defaultValue, std::nullopt, false});
            } else if (!part.isEmpty()) {
                choices.append(MarkerSyntax::Choice{part, std::nullopt, false});
            }
        }
        if (choices.size() < 2) {
            d.resume = close + 1;
            return d;
        }
        QString replacement = QStringLiteral("{{?") + name.value_or(QStringLiteral("Choose")) +
                              u'(' + MarkerSyntax::stringFromChoices(choices) + u')';
        if (defaultValue) {
            replacement += MarkerSyntax::wrappedDefaultValue(*defaultValue);
        }
        replacement += QStringLiteral("}}");
        d.edit = Edit{close + 1, replacement};
        return d;
    });
}

// Optional parts: %fillpart:name=N:default=yes%text%fillpartend% → {{?N[text]<1>}}.
// Each end looks back for the nearest start; the starts in the text built so
// far are kept on a stack, so looking back costs nothing.
QString translateOptionalParts(const QString& text) {
    static const QString start = QStringLiteral("%fillpart");
    static const QString end = QStringLiteral("%fillpartend%");
    if (!text.contains(end)) {
        return text;
    }
    QString out;
    out.reserve(text.size());
    std::vector<qsizetype> starts;
    const auto append = [&](QStringView chunk) {
        const qsizetype base = out.size();
        out.append(chunk);
        for (qsizetype k = out.indexOf(start, std::max<qsizetype>(0, base - start.size() + 1)); k >= 0;
             k = out.indexOf(start, k + 1)) {
            starts.push_back(k);
        }
    };
    qsizetype pos = 0;
    for (qsizetype e = text.indexOf(end); e >= 0; e = text.indexOf(end, pos)) {
        append(QStringView(text).mid(pos, e - pos));
        pos = e + end.size();
        if (starts.empty()) {
            continue;  // a stray end disappears
        }
        const qsizetype s = starts.back();
        const QString inner = out.mid(s + start.size());
        const qsizetype percent = inner.indexOf(u'%');
        if (percent < 0) {
            append(end);
            continue;
        }
        const QString optional = inner.mid(percent + 1);
        QString name;
        QString flag = QStringLiteral("<0>");
        for (const QString& part : inner.left(percent).split(u':')) {
            if (part.startsWith(QLatin1String("name="))) {
                name = part.mid(5);
            } else if (part.startsWith(QLatin1String("default="))) {
                flag = part.mid(8) == QLatin1String("yes") ? QStringLiteral("<1>") : QStringLiteral("<0>");
            }
        }
        if (name.isEmpty()) {
            name = singleSpacedName(optional);
        }
        name = name.trimmed();
        if (name.isEmpty()) {
            name = QStringLiteral("Option");
        }
        out.truncate(s);
        while (!starts.empty() && starts.back() >= s) {
            starts.pop_back();
        }
        append(QString(QStringLiteral("{{?") + name + u'[' + optional + u']' + flag + QStringLiteral("}}")));
    }
    append(QStringView(text).mid(pos));
    return out;
}

// Cursor keys at the very end become moves after the expansion; their
// translations come in reverse order of the markers.
void translateTrailingKeys(QString& text) {
    QString collected;
    bool removed = true;
    while (removed) {
        removed = false;
        for (const auto& [marker, key] : trailingKeys()) {
            if (text.endsWith(marker)) {
                text.chop(marker.size());
                collected += key;
                removed = true;
            }
        }
    }
    text += collected;
}

// The value of ":part=" in a marker's parameters, up to the next ":".
std::optional<QString> fillMarkerPart(const QString& part, const QString& parameters) {
    const QString key = u':' + part + u'=';
    const qsizetype at = parameters.indexOf(key);
    if (at < 0) {
        return std::nullopt;
    }
    const qsizetype from = at + key.size();
    const qsizetype to = parameters.indexOf(u':', from);
    return parameters.mid(from, to < 0 ? -1 : to - from);
}

// %filltext:name=N:default=D% and %fillarea:height=H% → {{?N//#H<D>}}.
QString translateTextFields(const QString& text, const QString& kind) {
    return replaceEach(text, kind, [&kind](const QString& s, qsizetype at) {
        Decision d;
        const qsizetype start = at + kind.size();
        const qsizetype close = s.indexOf(u'%', start);
        if (close < 0) {
            d.resume = start;
            return d;
        }
        const QString parameters = s.mid(start, close - start);
        QString field = fillMarkerPart(QStringLiteral("name"), parameters).value_or(QStringLiteral("Input"));
        if (const auto height = fillMarkerPart(QStringLiteral("height"), parameters)) {
            field += QStringLiteral("//#") + *height;
        }
        if (const auto value = fillMarkerPart(QStringLiteral("default"), parameters)) {
            field += MarkerSyntax::wrappedDefaultValue(*value);
        }
        d.edit = Edit{close + 1, QStringLiteral("{{?") + field + QStringLiteral("}}")};
        return d;
    });
}

// %fill:Name% → {{?Name}}; without a closing "%" the field is "FIELD".
QString translateSimpleFields(const QString& text) {
    static const QString marker = QStringLiteral("%fill:");
    return replaceEach(text, marker, [](const QString& s, qsizetype at) {
        Decision d;
        const qsizetype start = at + marker.size();
        const qsizetype close = s.indexOf(u'%', start);
        if (close < 0) {
            d.edit = Edit{start, QStringLiteral("{{?FIELD}}")};
        } else {
            d.edit = Edit{close + 1, QStringLiteral("{{?") + s.mid(start, close - start) + QStringLiteral("}}")};
        }
        return d;
    });
}

// %@+3D → {{dayDelta=+3}}.
QString translateDateArithmetic(const QString& text) {
    static const QString marker = QStringLiteral("%@");
    return replaceEach(text, marker, [](const QString& s, qsizetype at) {
        Decision d;
        d.resume = at + 1;
        const qsizetype sign = at + 2;
        if (sign + 2 >= s.size() || (s.at(sign) != u'+' && s.at(sign) != u'-') ||
            !s.at(sign + 1).isDigit() || s.at(sign + 1).unicode() > 127) {
            return d;
        }
        qsizetype unit = sign + 1;
        while (unit < s.size() && s.at(unit).unicode() >= u'0' && s.at(unit).unicode() <= u'9') {
            ++unit;
        }
        if (unit >= s.size()) {
            return d;
        }
        if (const auto variable = dateUnitVariable(s.at(unit))) {
            d.edit = Edit{unit + 1, QStringLiteral("{{") + *variable + u'=' + s.mid(sign, unit - sign) +
                                        QStringLiteral("}}")};
        }
        return d;
    });
}

// %snippet:name% → {"name"}.
QString translateNestedSnippets(const QString& text) {
    static const QString marker = QStringLiteral("%snippet:");
    return replaceEach(text, marker, [](const QString& s, qsizetype at) {
        Decision d;
        const qsizetype start = at + marker.size();
        const qsizetype close = s.indexOf(u'%', start);
        if (close < 0) {
            d.resume = start;
            return d;
        }
        d.edit = Edit{close + 1, QStringLiteral("{\"") + s.mid(start, close - start) + QStringLiteral("\"}")};
        return d;
    });
}

}  // namespace

bool expansionContainsTEMarker(const QString& text) {
    for (const QString& marker : detectionList()) {
        if (text.contains(marker)) {
            return true;
        }
    }
    return false;
}

QString translateTEText(const QString& original, bool atEnd) {
    QString text = MarkerSyntax::escapedBraces(original);
    text = translatePopUps(text);
    text = translateOptionalParts(text);
    text.replace(QStringLiteral("%%"), escapedPercent);
    for (const auto& [marker, translation] : simpleMarkers()) {
        text.replace(marker, translation);
    }
    if (atEnd) {
        translateTrailingKeys(text);
    }
    text = translateTextFields(text, QStringLiteral("%filltext"));
    text = translateTextFields(text, QStringLiteral("%fillarea"));
    text = translateSimpleFields(text);
    text = translateDateArithmetic(text);
    text.replace(escapedPercent, QStringLiteral("%"));
    return translateNestedSnippets(text);
}

AttributedString translateTEText(const AttributedString& text) {
    return internal::translateFormatted(text, [](const QString& part, bool atEnd) {
        return translateTEText(part, atEnd);
    });
}

}  // namespace exchange::foreign
