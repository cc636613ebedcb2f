#include "exchange/foreign/ATextLegacy.h"

#include "assistants/MarkerSyntax.h"
#include "exchange/ImportKinds.h"
#include "exchange/foreign/ArchivedText.h"
#include "exchange/foreign/DatePatterns.h"
#include "exchange/foreign/ForeignCommon.h"
#include "exchange/foreign/ForeignImporters.h"
#include "foundation/Logger.h"
#include "model/setfiles/KeyedArchive.h"

namespace exchange::foreign {

using namespace internal;

namespace {

const QString missingContent = QStringLiteral("*** MISSING CONTENT ***");
const QChar openBracket(0x3010);
const QChar closeBracket(0x3011);

const DatePatternTable& dateTable() {
    static const DatePatternTable table = {
        {"yyyy", "{YYYY}"}, {"yy", "{YY}"},     {"MMMMM", "{N}"},  {"MMMM", "{NN}"}, {"MMM", "{N}"},
        {"MM", "{MM}"},     {"M", "{M}"},       {"w", "{W#ISO}"},  {"dd", "{DD}"},   {"d", "{D}"},
        {"DDD", "{JJ}"},    {"DD", "{J}"},      {"D", "{J}"},      {"EEEEEE", "{W}"}, {"EEEEE", "{W}"},
        {"EEEE", "{WW}"},   {"EEE", "{W}"},     {"EE", "{W}"},     {"E", "{W}"}};
    return table;
}

const DatePatternTable& timeTable() {
    static const DatePatternTable table = {
        {"hh", "{h012}"}, {"h", "{h12}"}, {"KK", "{h012}"}, {"K", "{h12}"}, {"HH", "{h024}"},
        {"H", "{h24}"},   {"kk", "{h024}"}, {"k", "{h24}"}, {"mm", "{m}"},  {"m", "{m}"},
        {"ss", "{s}"},    {"s", "{s}"},   {"zzzz", "{Z}"},  {"zzz", "{Z}"}, {"zz", "{Z}"},
        {"z", "{Z}"},     {"a", "{A}"}};
    return table;
}

int caseModeFromAText(const QVariant& value) {
    const std::optional<qint64> number = integerValue(value);
    if (number == 1) {
        return Abbreviation::CaseIgnore;
    }
    if (number == 2) {
        return Abbreviation::CaseApply;
    }
    return Abbreviation::CaseMatch;
}

bool isPlainDictionary(const QVariant& value) {
    return value.typeId() == QMetaType::QVariantMap && !value.toMap().contains(QStringLiteral("$className"));
}

QString classNameOf(const QVariant& value) {
    if (value.typeId() == QMetaType::QVariantMap && value.toMap().contains(QStringLiteral("$className"))) {
        return value.toMap().value(QStringLiteral("$className")).toString();
    }
    if (const ArchivedObject* object = KeyedArchive::asObject(value)) {
        return object->className;
    }
    return QString::fromLatin1(value.typeName() ? value.typeName() : "nothing");
}

// Date or time text with its offsets: prefix, text, resets.
QString withOffsets(const QString& content, const QString& text,
                    std::initializer_list<std::pair<const char*, const char*>> offsets) {
    QString prefix;
    QString suffix;
    for (const auto& [parameter, variable] : offsets) {
        if (const auto value = aTextMarkerParameter(QString::fromLatin1(parameter), content)) {
            prefix += QStringLiteral("{{%1=%2}}").arg(QString::fromLatin1(variable), *value);
            suffix += QStringLiteral("{{%1=0}}").arg(QString::fromLatin1(variable));
        }
    }
    return prefix + text + suffix;
}

AttributedString translateRuns(const AttributedString& text) {
    return translateFormatted(text, [](const QString& part, bool) { return translateATextMarkers(part); });
}

AbbreviationSetPtr importGroup(const QVariantMap& group, ImportedSets& result) {
    const QVariant nameValue = group.value(QStringLiteral("Name"));
    AbbreviationSetPtr set = newSet(nameValue.typeId() == QMetaType::QString ? nameValue.toString()
                                                                             : QStringLiteral("Imported from aText"));
    set->setDefaultCaseOptionTag(caseModeFromAText(group.value(QStringLiteral("CaseSensitivity"))));
    const bool wholeWord = integerValue(group.value(QStringLiteral("ExpandTrigger"))) == 1;
    for (const QVariant& value : group.value(QStringLiteral("Items")).toList()) {
        if (!isPlainDictionary(value)) {
            continue;
        }
        const QVariantMap item = value.toMap();
        const QString abbreviation = firstString(item, {"Abbreviation"}).value_or(QString());
        const QVariant content = item.value(QStringLiteral("Content"));
        const std::optional<qint64> contentType = integerValue(item.value(QStringLiteral("ContentType")));
        AbbreviationPtr rule;
        bool script = false;
        if (!content.isValid()) {
            rule = newRule(abbreviation, translateATextMarkers(missingContent));
        } else if (content.typeId() == QMetaType::QString) {
            rule = newRule(abbreviation, translateATextMarkers(content.toString()));
        } else if (const auto text = attributedStringFromDecoded(content)) {
            if (contentType == 2 || contentType == 3) {
                QString body = text->string();
                while (body.endsWith(u'\n')) {
                    body.chop(1);
                }
                const QString language = contentType == 2 ? QStringLiteral("AppleScript") : QStringLiteral("Shell");
                rule = newRule(abbreviation, translateATextMarkers(
                                                 QStringLiteral("{/") + language + u'\n' + body + QStringLiteral("\n}"),
                                                 true));
                script = true;
            } else {
                rule = newRule(abbreviation, missingContent);
                rule->setFormattedExpansionWithSavingBlob(translateRuns(*text), true);
                rule->setExpansionType(Abbreviation::FormattedType);
            }
        } else {
            rule = newRule(abbreviation, translateATextMarkers(
                                             QStringLiteral("*** UNKNOWN CONTENT: %1 ***").arg(classNameOf(content))));
        }
        rule->setCaseMeaning(caseModeFromAText(item.value(QStringLiteral("CaseSensitivity"))));
        rule->setWholeWord(wholeWord);
        if (const auto label = firstString(item, {"Label"}); label && !label->isEmpty()) {
            rule->setComment(*label);
        }
        set->addAbbreviation(rule);
        if (script) {
            switchOffScriptRule(result, *set, *rule);
        }
    }
    const QVariant prefix = group.value(QStringLiteral("AbbreviationPrefix"));
    if (prefix.typeId() == QMetaType::QString && !prefix.toString().isEmpty()) {
        set->setPrefixString(prefix.toString());
    }
    return set;
}

}  // namespace

std::optional<QString> aTextMarkerParameter(const QString& name, const QString& content) {
    const QString key = name + u':';
    const qsizetype at = content.indexOf(key);
    if (at < 0) {
        return std::nullopt;
    }
    const qsizetype from = at + key.size();
    if (from >= content.size()) {
        return QString();
    }
    if (content.at(from) == u'"') {
        const qsizetype close = content.indexOf(u'"', from + 1);
        return content.mid(from + 1, close < 0 ? -1 : close - from - 1);
    }
    const qsizetype blank = content.indexOf(u' ', from);
    return content.mid(from, blank < 0 ? -1 : blank - from);
}

QString translateATextMarker(const QString& content) {
    if (content.startsWith(QLatin1String("date:"))) {
        const QString style = aTextMarkerParameter(QStringLiteral("date"), content).value_or(QString());
        QString text;
        if (style == QLatin1String("short")) {
            text = QStringLiteral("{YYYY}-{MM}-{DD}");
        } else if (style == QLatin1String("medium")) {
            text = QStringLiteral("{N} {D}, {YYYY}");
        } else if (style == QLatin1String("long")) {
            text = QStringLiteral("{NN} {D}, {YYYY}");
        } else if (style == QLatin1String("full")) {
            text = QStringLiteral("{WW}, {NN} {D}, {YYYY}");
        } else {
            text = translateDatePattern(style, dateTable());
        }
        return withOffsets(content, text, {{"year", "yearDelta"}, {"month", "monthDelta"}, {"day", "dayDelta"}});
    }
    if (content.startsWith(QLatin1String("time:"))) {
        const QString style = aTextMarkerParameter(QStringLiteral("time"), content).value_or(QString());
        QString text;
        if (style == QLatin1String("short")) {
            text = QStringLiteral("{h24}:{m}");
        } else if (style == QLatin1String("medium")) {
            text = QStringLiteral("{h24}:{m}:{s}");
        } else if (style == QLatin1String("long") || style == QLatin1String("full")) {
            text = QStringLiteral("{h24}:{m}:{s} GMT{zh}");
        } else {
            text = translateDatePattern(style, timeTable());
        }
        return withOffsets(content, text,
                           {{"hour", "hourDelta"}, {"minute", "minuteDelta"}, {"second", "secondDelta"}});
    }
    if (content.startsWith(QLatin1String("field:"))) {
        QString name = aTextMarkerParameter(QStringLiteral("field"), content).value_or(QString());
        const auto value = aTextMarkerParameter(QStringLiteral("value"), content);
        const auto height = aTextMarkerParameter(QStringLiteral("height"), content);
        QString defaultPart;
        if (aTextMarkerParameter(QStringLiteral("type"), content) == QStringLiteral("2")) {
            MarkerSyntax::ChoiceList choices;
            for (const QString& line : value.value_or(QString()).split(u'\n')) {
                choices.append(MarkerSyntax::Choice{line, std::nullopt, false});
            }
            name += u'(' + MarkerSyntax::stringFromChoices(choices) + u')';
        } else if (value) {
            defaultPart = MarkerSyntax::wrappedDefaultValue(*value);
        }
        const QString heightPart = height ? QStringLiteral("//#") + *height : QString();
        return QStringLiteral("{{?") + name + heightPart + defaultPart + QStringLiteral("}}");
    }
    if (content.startsWith(QLatin1String("snippet:"))) {
        QString name = content.mid(8);
        if (const qsizetype uuid = name.indexOf(QLatin1String(" uuid:")); uuid >= 0) {
            name.truncate(uuid);
        }
        return QStringLiteral("{\"") + name + QStringLiteral("\"}");
    }
    if (content.startsWith(QLatin1String("key:"))) {
        const QString code = aTextMarkerParameter(QStringLiteral("code"), content).value_or(QString());
        const quint64 modifiers =
            aTextMarkerParameter(QStringLiteral("modifiers"), content).value_or(QString()).toULongLong();
        const auto count = aTextMarkerParameter(QStringLiteral("count"), content);
        const auto delay = aTextMarkerParameter(QStringLiteral("delay"), content);
        QString modifierText;
        if (modifiers & 0x40000) {
            modifierText += QChar(0x2303);
        }
        if (modifiers & 0x20000) {
            modifierText += QChar(0x21E7);
        }
        if (modifiers & 0x80000) {
            modifierText += QChar(0x2325);
        }
        if (modifiers & 0x100000) {
            modifierText += QChar(0x2318);
        }
        return QStringLiteral("{key:") + (count ? *count + u'*' : QString()) + modifierText + u'#' + code + u'}' +
               (delay ? QStringLiteral("{delay:") + *delay + u'}' : QString());
    }
    return QStringLiteral("{{--UNKNOWN MARKER: ") + content + QStringLiteral("}}");
}

QString translateATextMarkers(const QString& original, bool keepBraces) {
    QString text = keepBraces ? original : MarkerSyntax::escapedBraces(original);
    text.replace(QString(openBracket) + u'|' + closeBracket, QStringLiteral("{^}"));
    text.replace(QString(openBracket) + QStringLiteral("clipboard") + closeBracket, QStringLiteral("{clip}"));
    QString out;
    out.reserve(text.size());
    qsizetype pos = 0;
    for (;;) {
        const qsizetype open = text.indexOf(openBracket, pos);
        const qsizetype close = open < 0 ? -1 : text.indexOf(closeBracket, open + 1);
        if (open < 0 || close < 0) {
            break;
        }
        out += QStringView(text).mid(pos, open - pos);
        out += translateATextMarker(text.mid(open + 1, close - open - 1));
        pos = close + 1;
    }
    out += QStringView(text).mid(pos);
    return out;
}

ImportedSets importATextLegacyFile(const QString& path) {
    Logger::logWithLevel(Logger::Trace, "import aText file");
    QString error;
    const std::optional<QByteArray> data = readRegularFile(path, maximumFileBytes, &error);
    if (!data) {
        return ImportedSets::failure(error);
    }
    if (!aTextDataIsLegacy(*data)) {
        return ImportedSets::failure(
            QStringLiteral("This aText document is in the newer JSON form, which the core's importer reads."));
    }
    KeyedArchive::Limits limits;
    limits.maxBytes = maximumFileBytes;
    limits.maxObjects = 1'000'000;
    limits.maxDepth = 64;
    limits.unknownClassesAsDictionaries = true;
    const KeyedArchive::DecodeResult decoded = KeyedArchive::decode(*data, limits);
    if (!decoded.ok()) {
        return ImportedSets::failure(QStringLiteral("The aText document could not be read: %1").arg(decoded.error));
    }
    const QVariant root = decoded.top.value(QStringLiteral("root"));
    if (!isPlainDictionary(root)) {
        return ImportedSets::failure(QStringLiteral("The aText document holds no snippet groups."));
    }
    ImportedSets result;
    result.sourceName = QStringLiteral("aText");
    for (const QVariant& group : root.toMap().value(QStringLiteral("Snippets")).toList()) {
        if (isPlainDictionary(group)) {
            result.sets.push_back(importGroup(group.toMap(), result));
        }
    }
    if (result.sets.empty()) {
        return ImportedSets::failure(QStringLiteral("The aText document holds no snippet groups."));
    }
    return result;
}

}  // namespace exchange::foreign
