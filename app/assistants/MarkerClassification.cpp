#include "assistants/MarkerClassification.h"

#include <QStringList>

#include "foundation/Logger.h"
#include "foundation/QMUtilities.h"

namespace MarkerClassification {

namespace {

bool isAsciiLetter(QChar c) {
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
}

bool isAsciiDigit(QChar c) {
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

bool isControlOrBlank(QChar c) {
    return c.unicode() <= 32;
}

// The value of one assignment starting at `start`: the index where it ends.
qsizetype endOfAssignedValue(const QString& r, qsizetype start) {
    if (start >= r.size()) {
        return start;
    }
    const QChar first = r.at(start);
    if (first == QLatin1Char('?')) {
        return r.size();  // an input field's text runs to the end, ";" included
    }
    const bool calculation = first == QLatin1Char('#');
    int depth = 0;
    qsizetype i = start;
    while (i < r.size()) {
        const QChar c = r.at(i);
        if (c == QLatin1Char(';') && depth == 0) {
            return i;
        }
        if (c == QLatin1Char('{')) {
            if (i + 1 < r.size() && r.at(i + 1) == QLatin1Char('.')) {
                i += 2;  // a literal brace
                continue;
            }
            ++depth;
        } else if (c == QLatin1Char('}')) {
            if (depth > 0 && !(i > 0 && r.at(i - 1) == QLatin1Char('.'))) {
                --depth;
            }
        } else if (calculation && c == QLatin1Char('(')) {
            ++depth;
        } else if (calculation && c == QLatin1Char(')') && depth > 0) {
            --depth;
        }
        ++i;
    }
    return i;
}

QString assignmentKey(const QString& value) {
    if (value.startsWith(QLatin1Char('?'))) {
        return QStringLiteral("{{var=?input}}:InputField");
    }
    if (value.startsWith(QLatin1Char('#')) && !value.startsWith(QLatin1String("##"))) {
        return QStringLiteral("{{var=#calc}}:InputField");
    }
    return QStringLiteral("{{var=value}}");
}

// Rule 7 of the double-brace markers: the inside as a list of assignments.
void classifyAssignments(const QString& r, Classification& result) {
    qsizetype i = 0;
    std::optional<QString> lastKey;
    int count = 0;
    while (true) {
        while (i < r.size() && isControlOrBlank(r.at(i))) {
            ++i;
        }
        const std::optional<QString> name = variableNameIn(r, i);
        if (!name) {
            break;
        }
        i += name->size();
        if (i >= r.size()) {
            break;
        }
        while (i < r.size() && isControlOrBlank(r.at(i))) {
            ++i;
        }
        if (i >= r.size() || r.at(i) != QLatin1Char('=')) {
            break;
        }
        ++i;
        const qsizetype end = endOfAssignedValue(r, i);
        const QString value = r.mid(i, end - i);
        result.variableName = *name;
        result.fieldText = value;
        result.recordsField = true;
        lastKey = assignmentKey(value);
        ++count;
        i = end;
        if (i >= r.size() || r.at(i) != QLatin1Char(';') || i + 1 >= r.size()) {
            break;
        }
        ++i;
    }
    result.assignments = count;
    Logger::logWithLevel(Logger::Trace, "# of assignments: %tu", std::size_t(count));
    if (count == 1) {
        result.infoKey = lastKey;
    } else if (count > 1) {
        result.infoKey = QStringLiteral("{{var=...}}");
    }
}

Classification classifyDoubleBrace(const QString& r) {
    Classification result;
    if (r.startsWith(QLatin1String("--"))) {
        result.infoKey = QStringLiteral("{{--comment}}");
        return result;
    }
    if (r.startsWith(QLatin1Char('?')) || r.startsWith(QLatin1Char('#'))) {
        result.infoKey = r.startsWith(QLatin1Char('?')) ? QStringLiteral("{{?input}}:InputField")
                                                        : QStringLiteral("{{#calc}}:InputField");
        result.variableName.reset();
        result.fieldText = r;
        result.recordsField = true;
        return result;
    }
    const std::optional<QString> name = variableNameIn(r, 0);
    if (name && *name == r) {
        result.infoKey = QStringLiteral("{{var}}");
        return result;
    }
    if (name == QLatin1String("dateLanguage")) {
        result.infoKey = QStringLiteral("{{language}}:DateLanguage");
        return result;
    }
    if (name == QLatin1String("timeZone")) {
        result.infoKey = QStringLiteral("{{time zone}}:TimeZone");
        return result;
    }
    classifyAssignments(r, result);
    return result;
}

struct FixedMarker {
    QStringList insides;
    const char* key;
};

// The single-brace markers recognised by their whole inside.
const QList<FixedMarker>& fixedMarkers() {
    static const QList<FixedMarker> table = {
        {{"D", "DD"}, "{day}:Date"},
        {{"W", "WW"}, "{weekday}:Date"},
        {{"J", "JJ"}, "{day/year}:Date"},
        {{"DM1", "DM0", "DS1", "DS0"}, "{day/week}:Date"},
        {{"M", "MM", "N", "NN"}, "{month}:Date"},
        {{"YY", "YYYY"}, "{year}:Date"},
        {{"W#ISO", "W#US"}, "{week#}:Date"},
        {{"h12", "h012", "h24", "h024"}, "{hour}:Time"},
        {{"A", "a"}, "{AM/PM}:Time"},
        {{"m"}, "{minute}:Time"},
        {{"s"}, "{second}:Time"},
        // "zn" is the offset as hours and minutes (+hh:mm), edited like "zh".
        {{"Z", "z", "zh", "zn"}, "{time zone}:Time"},
        {{"key", "tab", "return", "enter", "esc", "left", "right", "up", "down"}, "{key}:Key"},
    };
    return table;
}

bool isLineOrWordBreak(QChar c) {
    return c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QLatin1Char(' ');
}

std::optional<QString> classifySingleBrace(const QString& r, const IncludeLookup& lookup) {
    for (const FixedMarker& marker : fixedMarkers()) {
        if (marker.insides.contains(r)) {
            return QString::fromLatin1(marker.key);
        }
    }
    if (r.startsWith(QLatin1String("key#")) || r.startsWith(QLatin1String("key:"))) {
        return QStringLiteral("{key}:Key");
    }
    if (r == QLatin1String("^")) {
        return QStringLiteral("{cursor}:Control");
    }
    if (r == QLatin1String("clip") || r == QLatin1String("paste")) {
        return QStringLiteral("{clipboard}:Control");
    }
    if (r.startsWith(QLatin1String("delay:"))) {
        return QStringLiteral("{delay}:Control");
    }
    if (QMUtilities::stringInsideQuotes(r)) {
        return QStringLiteral("{\"abbr\"}:Control");
    }
    if (r == QLatin1String("X") || r == QLatin1String("X>")) {
        return QStringLiteral("{suppress}:Control");
    }
    const auto includable = [&](const QString& word) {
        return lookup.isIncludableItem && lookup.isIncludableItem(word);
    };
    if (r == QLatin1String("/script") || includable(r)) {
        return includeOrFunctionInfo(r, lookup);
    }
    // A script or function marker is known by its first word.
    const qsizetype longest = lookup.longestIncludableItem ? lookup.longestIncludableItem() : 0;
    const qsizetype n = std::min<qsizetype>(std::max<qsizetype>(20, longest + 1), r.size());
    if (n < 2) {
        return std::nullopt;
    }
    for (qsizetype i = 1; i < n; ++i) {
        if (!isLineOrWordBreak(r.at(i))) {
            continue;
        }
        const QString prefix = r.left(i);
        Logger::logWithLevel(Logger::Trace, ">> check partial item (%tu characters)", std::size_t(i));
        if (includable(prefix)) {
            return includeOrFunctionInfo(prefix, lookup);
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<QString> variableNameIn(const QString& text, qsizetype index) {
    if (index < 0 || index >= text.size()) {
        return std::nullopt;
    }
    const QChar first = text.at(index);
    if (!isAsciiLetter(first) && first != QLatin1Char('_')) {
        return std::nullopt;
    }
    qsizetype end = index;
    bool hasLowercase = false;
    while (end < text.size()) {
        const QChar c = text.at(end);
        if (!isAsciiLetter(c) && !isAsciiDigit(c) && c != QLatin1Char('_')) {
            break;
        }
        hasLowercase = hasLowercase || (c >= QLatin1Char('a') && c <= QLatin1Char('z'));
        ++end;
    }
    if (!hasLowercase) {
        return std::nullopt;
    }
    return text.mid(index, end - index);
}

QString includeOrFunctionInfo(const QString& word, const IncludeLookup& lookup) {
    if (lookup.isFunctionName && lookup.isFunctionName(word)) {
        return QStringLiteral("{/function}");
    }
    if (word == QLatin1String("/script") || (lookup.isScriptLanguage && lookup.isScriptLanguage(word))) {
        return QStringLiteral("{/script}:Script");
    }
    return QStringLiteral("{/include}");
}

Classification classifyMarker(const QString& marker, const IncludeLookup& lookup) {
    if (marker.size() >= 4 && marker.startsWith(QLatin1String("{{")) && marker.endsWith(QLatin1String("}}"))) {
        return classifyDoubleBrace(marker.mid(2, marker.size() - 4));
    }
    Classification result;
    if (marker.size() >= 2 && marker.startsWith(QLatin1Char('{')) && marker.endsWith(QLatin1Char('}'))) {
        result.infoKey = classifySingleBrace(marker.mid(1, marker.size() - 2), lookup);
    }
    return result;
}

std::optional<QString> assistantKindOfInfo(const QString& info) {
    const qsizetype at = info.indexOf(QLatin1String("}:"));
    if (at < 0) {
        return std::nullopt;
    }
    return info.mid(at + 2);
}

}  // namespace MarkerClassification
