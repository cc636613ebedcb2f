#include "expansion/functions/IncludeFunctions.h"

#include <QTextDocument>

#include <algorithm>
#include <cstdlib>

#include "expansion/ExpansionProcessor.h"
#include "expansion/functions/IncludeParameters.h"
#include "expansion/functions/IncludeRegex.h"
#include "foundation/Logger.h"
#include "foundation/text/StringExtensions.h"

namespace IncludeFunctions {

QString Evaluation::plain(const QString& text) const {
    return processor.parseString(text, variables, nullptr, runScripts);
}

ExpansionText Evaluation::formatted(ExpansionText text) const {
    processor.parseExpansion(text, variables, nullptr, runScripts);
    return text;
}

namespace {

using namespace IncludeParameters;

enum class CaseChange { lower, upper, capital };

ExpansionText withCase(const ExpansionText& text, CaseChange change) {
    if (!text.isFormatted() && change != CaseChange::capital) {
        // Plain text: the same conversion as the formatted runs get, without
        // a format per character.
        return ExpansionText(change == CaseChange::upper ? text.string().toUpper() : text.string().toLower());
    }
    const AttributedString attributed = text.toAttributedString();
    const AttributedString converted = change == CaseChange::upper ? attributed.uppercaseAttributedString()
                                       : change == CaseChange::lower
                                           ? attributed.lowercaseAttributedString()
                                           : attributed.capitalizedAttributedString();
    return text.isFormatted() ? ExpansionText::fromAttributedString(converted)
                              : ExpansionText(converted.string());
}

// Takes the number written in front of the text: its value, or none when
// the text starts with no digit. `close`: a terminator after the number
// also closes the text.
std::optional<std::uint64_t> takeNumber(ExpansionText& text, bool close) {
    const QString prefix = numberPrefixForString(text.string(), true);
    if (prefix.isEmpty()) {
        return std::nullopt;
    }
    const std::uint64_t value = numberPrefixValue(prefix);
    text.remove(0, prefix.size());
    if (close) {
        deletePrefixFromText(prefix, text);
    }
    return value;
}

ExpansionText left(const ExpansionText& parameter, const Evaluation& evaluation, bool fromEnd) {
    ExpansionText text = evaluation.formatted(parameter);
    const std::optional<std::uint64_t> count = takeNumber(text, true);
    if (!count) {
        return text;
    }
    if (*count > static_cast<std::uint64_t>(text.length())) {
        return text;
    }
    const auto n = static_cast<qsizetype>(*count);
    return fromEnd ? text.mid(text.length() - n, n) : text.mid(0, n);
}

ExpansionText mid(const ExpansionText& parameter, const Evaluation& evaluation) {
    ExpansionText text = evaluation.formatted(parameter);
    const std::optional<std::uint64_t> start = takeNumber(text, false);
    if (!start) {
        return text;
    }
    const std::optional<std::uint64_t> count = takeNumber(text, true);
    if (!count) {
        return text;
    }
    const std::uint64_t from = *start == 0 ? 0 : *start - 1;
    if (from >= static_cast<std::uint64_t>(text.length()) || *count == 0) {
        return ExpansionText();
    }
    const auto index = static_cast<qsizetype>(from);
    const qsizetype length = static_cast<qsizetype>(
        std::min<std::uint64_t>(*count, static_cast<std::uint64_t>(text.length() - index)));
    return text.mid(index, length);
}

ExpansionText repeat(const ExpansionText& parameter, const Evaluation& evaluation) {
    ExpansionText text = evaluation.formatted(parameter);
    const std::optional<std::uint64_t> count = takeNumber(text, true);
    if (!count || *count < 1 || *count > static_cast<std::uint64_t>(maximumRepeatCount)) {
        return ExpansionText();
    }
    if (text.length() == 0) {
        return ExpansionText();
    }
    if (*count == 1) {
        return text;
    }
    const auto n = static_cast<qsizetype>(*count);
    qsizetype& produced = evaluation.processor.repeatedUnits;
    if (text.length() > (maximumRepeatedUnits - produced) / n) {
        Logger::logWithLevel(Logger::Warning,
                             "a repeat of %@ times a text of length %@ would pass the limit of %@ "
                             "repeated characters in one expansion: it gives the empty text",
                             n, text.length(), maximumRepeatedUnits);
        return ExpansionText();
    }
    produced += text.length() * n;
    if (!text.isFormatted()) {
        return ExpansionText(StringExtensions::repeated(text.string(), n));
    }
    ExpansionText result;
    result.reserve(text.length() * n);
    for (qsizetype k = 0; k < n; ++k) {
        result.append(text);
    }
    return result;
}

QString encodeHTML(QString text) {
    text.replace(QLatin1String("&"), QLatin1String("&amp;"));
    text.replace(QLatin1String("<"), QLatin1String("&lt;"));
    text.replace(QLatin1String(">"), QLatin1String("&gt;"));
    text.replace(QLatin1String("\""), QLatin1String("&quot;"));
    text.replace(QLatin1String("'"), QLatin1String("&#39;"));
    return text;
}

ExpansionText decodeHTML(const ExpansionText& parameter, const Evaluation& evaluation) {
    QString html = evaluation.plain(parameter);
    if (!html.isEmpty() && parameter.length() > 0) {
        const QTextCharFormat format = parameter.formatAt(0);
        const QStringList families = format.fontFamilies().toStringList();
        if (!families.isEmpty()) {
            html += QStringLiteral("<style>body{font-family:'%1'; font-size:%2px;}</style>")
                        .arg(families.constFirst())
                        .arg(format.fontPointSize(), 0, 'f', 6);
        }
    }
    QTextDocument document;
    document.setHtml(html);
    return ExpansionText::fromAttributedString(AttributedString::fromDocument(document));
}

QString sortLines(QString text) {
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    std::stable_sort(lines.begin(), lines.end(), [](const QString& a, const QString& b) {
        return StringExtensions::caseInsensitiveNumericCompare(a, b) < 0;
    });
    return lines.join(QLatin1Char('\n'));
}

QString unicodeCharacters(QString text) {
    text.replace(QLatin1String("$"), QLatin1String("0x"));
    QString result;
    qsizetype start = 0;
    const auto isSeparator = [](QChar c) {
        return c == QLatin1Char(' ') || c == QLatin1Char(',') || c == QLatin1Char(';') ||
               c == QLatin1Char('/');
    };
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && !isSeparator(text.at(i))) {
            continue;
        }
        if (i > start) {
            const std::int64_t value = StringExtensions::numericValue(text.mid(start, i - start));
            if (value >= 1 && value <= 0x10FFFF) {
                result += StringExtensions::stringWithUTF32Character(static_cast<char32_t>(value));
            }
        }
        start = i + 1;
    }
    return result;
}

ExpansionText choose(const ExpansionText& parameter, const Evaluation& evaluation) {
    const QList<ExpansionText> parts = splitIntoAttributedParts(parameter, 999999, false);
    if (parts.size() < 2) {
        return ExpansionText();
    }
    const QString choice = evaluation.plain(parts.constFirst());
    const qsizetype options = parts.size() - 1;
    if (choice == QLatin1String("*")) {
        return evaluation.formatted(parts.at(std::rand() % options + 1));
    }
    if (StringExtensions::isIntegerNumber(choice)) {
        const std::uint64_t number = numberPrefixValue(choice);
        if (number == 0 || number > static_cast<std::uint64_t>(options)) {
            return ExpansionText();
        }
        return evaluation.formatted(parts.at(static_cast<qsizetype>(number)));
    }
    for (qsizetype k = 1; k < parts.size(); ++k) {
        ExpansionText option = evaluation.formatted(parts.at(k));
        if (!matchesOfRegex(choice, option.string()).isEmpty()) {
            return option;
        }
    }
    return ExpansionText();
}

ExpansionText index(const ExpansionText& parameter, const Evaluation& evaluation) {
    const QList<ExpansionText> parts = splitIntoAttributedParts(parameter, 2, false);
    if (parts.size() != 3) {
        return ExpansionText();
    }
    const QString numberText = evaluation.plain(parts.at(0));
    const std::uint64_t number = numberPrefixValue(numberPrefixForString(numberText, false));
    const QString pattern = evaluation.plain(parts.at(1));
    const ExpansionText text = evaluation.formatted(parts.at(2));
    if (number == 0) {
        return ExpansionText();
    }
    const QList<ExpansionText> matches = matchesOfRegex(pattern, text);
    if (number > static_cast<std::uint64_t>(matches.size())) {
        return ExpansionText();
    }
    return matches.at(static_cast<qsizetype>(number - 1));
}

ExpansionText count(const ExpansionText& parameter, const Evaluation& evaluation) {
    const QStringList parts = splitIntoParts(parameter.string(), 1, true);
    if (parts.size() != 2) {
        return ExpansionText(QStringLiteral("0"));
    }
    const QString pattern = evaluation.plain(parts.at(0));
    const QString text = evaluation.plain(parts.at(1));
    return ExpansionText(QString::number(matchesOfRegex(pattern, text).size()));
}

ExpansionText list(const ExpansionText& parameter, const Evaluation& evaluation) {
    const QList<ExpansionText> parts = splitIntoAttributedParts(parameter, 2, false);
    if (parts.size() != 3) {
        return ExpansionText();
    }
    const QString pattern = evaluation.plain(parts.at(0));
    const QString separator = evaluation.plain(
        StringExtensions::stringByExpandingEscapedControlCharacters(parts.at(1).string()));
    const ExpansionText text = evaluation.formatted(parts.at(2));
    const QList<ExpansionText> matches = matchesOfRegex(pattern, text);
    ExpansionText result;
    for (qsizetype k = 0; k < matches.size(); ++k) {
        if (k > 0) {
            result.append(separator);
        }
        result.append(matches.at(k));
    }
    return result;
}

ExpansionText any(const ExpansionText& parameter, const Evaluation& evaluation) {
    const QList<ExpansionText> parts = splitIntoAttributedParts(parameter, 1, false);
    if (parts.size() != 2) {
        return ExpansionText();
    }
    const QString pattern = evaluation.plain(parts.at(0));
    const ExpansionText text = evaluation.formatted(parts.at(1));
    const QList<ExpansionText> matches = matchesOfRegex(pattern, text);
    if (matches.isEmpty()) {
        return ExpansionText();
    }
    return matches.at(std::rand() % matches.size());
}

ExpansionText caseOf(const ExpansionText& parameter, const Evaluation& evaluation) {
    const QList<ExpansionText> parts = splitIntoAttributedPartsUsingDelimiter(parameter);
    if (parts.size() < 3) {
        return ExpansionText();
    }
    const auto expanded = [](const QString& text) {
        return StringExtensions::stringByExpandingEscapedControlCharacters(text);
    };
    const QString value = evaluation.plain(expanded(parts.at(0).string()));
    qsizetype k = 1;
    for (; k + 1 < parts.size(); k += 2) {
        if (evaluation.plain(expanded(parts.at(k).string())) == value) {
            break;
        }
    }
    qsizetype chosen = -1;
    if (k + 1 < parts.size()) {
        chosen = k + 1;
    } else if (k == parts.size() - 1) {
        chosen = k;  // the default
    }
    if (chosen < 0) {
        return ExpansionText();
    }
    // Escapes are expanded in the text; formats follow the characters kept.
    QString source = parts.at(chosen).string();
    StringExtensions::expandEscapedControlCharactersIncludingBackslash(source, true);
    ExpansionText chosenText = parts.at(chosen);
    if (source != chosenText.string()) {
        chosenText.replace(0, chosenText.length(), source);
    }
    return evaluation.formatted(chosenText);
}

enum class Edit { replace, regex, extract };

ExpansionText edit(Edit kind, const ExpansionText& parameter, const Evaluation& evaluation) {
    const QString& plainParameter = parameter.string();
    qsizetype first = 0;
    while (first < plainParameter.size() && plainParameter.at(first).unicode() <= 32) {
        ++first;
    }
    if (first >= plainParameter.size()) {
        return parameter;
    }
    const QChar delimiter = plainParameter.at(first);
    qsizetype to = plainParameter.size();
    if (to > first + 1 && plainParameter.back() == delimiter) {
        --to;
    }
    QStringList pieces;
    qsizetype position = first + 1;
    while (true) {
        const qsizetype cut = plainParameter.indexOf(delimiter, position);
        if (cut < 0 || cut >= to) {
            break;
        }
        const QString piece = plainParameter.mid(position, cut - position);
        if (piece.isEmpty()) {
            if (kind == Edit::extract) {
                position = cut + 1;
                if (position < to && plainParameter.at(position) == delimiter) {
                    pieces.append(QString());
                    ++position;
                }
                break;
            }
            if (pieces.size() % 2 == 0) {
                position = cut + 1;
                break;
            }
        }
        pieces.append(evaluation.plain(piece));
        position = cut + 1;
    }
    ExpansionText text = evaluation.formatted(parameter.mid(position, std::max<qsizetype>(0, to - position)));
    Logger::logWithLevel(Logger::Trace, "edit with %@ pieces on a text of length %@", pieces.size(),
                         text.length());

    if (kind == Edit::extract) {
        if (pieces.isEmpty()) {
            return text;
        }
        for (qsizetype k = 0; k + 1 < pieces.size(); ++k) {
            const QString marker = StringExtensions::stringByExpandingEscapedControlCharacters(pieces.at(k));
            if (marker.isEmpty()) {
                continue;
            }
            const qsizetype found = text.string().indexOf(marker);
            if (found >= 0) {
                text.remove(0, found + marker.size());
            }
        }
        const QString last = StringExtensions::stringByExpandingEscapedControlCharacters(pieces.back());
        if (!last.isEmpty()) {
            const qsizetype found = text.string().indexOf(last);
            if (found >= 0) {
                text.truncate(found);
            }
        }
        return text;
    }
    if (pieces.size() % 2 == 1) {
        pieces.append(QString());
    }
    for (qsizetype k = 0; k + 1 < pieces.size(); k += 2) {
        if (kind == Edit::replace) {
            const QString search = StringExtensions::stringByExpandingEscapedControlCharacters(pieces.at(k));
            const QString replacement =
                StringExtensions::stringByExpandingEscapedControlCharacters(pieces.at(k + 1));
            if (!search.isEmpty()) {
                text.replaceAll(search, replacement, 0, text.length());
            }
            continue;
        }
        const QString replacementTemplate =
            StringExtensions::stringByExpandingEscapedControlCharactersIncludingBackslash(pieces.at(k + 1),
                                                                                        false);
        // Replaced from the end, so that earlier ranges stay where they are
        // and every character kept keeps its format.
        const QList<IncludeRegex::Replacement> replacements =
            IncludeRegex::replacements(text.string(), pieces.at(k), replacementTemplate);
        for (auto it = replacements.crbegin(); it != replacements.crend(); ++it) {
            text.replace(it->range.start, it->range.length, it->text);
        }
    }
    return text;
}

}  // namespace

std::optional<QString> canonicalFunctionName(const QString& name) {
    static const QStringList anyCase = {
        "/Url",    "/Lowercase", "/Uppercase", "/Capital", "/DecodeHTML", "/EncodeHTML",
        "/Length", "/Unicode",   "/Left",      "/Right",   "/Mid",        "/Repeat",
        "/Index",  "/Choose",    "/Count",     "/List",    "/Any",        "/Replace",
        "/Regex",  "/Extract",   "/Sort",      "/Case"};
    static const QStringList exact = {"/IncUpAll", "/IncUp1st", "/IncLo1st"};
    if (exact.contains(name)) {
        return name;
    }
    for (const QString& candidate : anyCase) {
        if (candidate.compare(name, Qt::CaseInsensitive) == 0) {
            return candidate;
        }
    }
    return std::nullopt;
}

std::optional<ExpansionText> functionResult(const QString& name, const ExpansionText& parameter,
                                            const Evaluation& evaluation) {
    const std::optional<QString> canonical = canonicalFunctionName(name);
    if (!canonical || *canonical == QLatin1String("/Url")) {
        return std::nullopt;
    }
    const QString& f = *canonical;
    if (f == QLatin1String("/Lowercase")) {
        return withCase(evaluation.formatted(parameter), CaseChange::lower);
    }
    if (f == QLatin1String("/Uppercase") || f == QLatin1String("/IncUpAll")) {
        return withCase(evaluation.formatted(parameter), CaseChange::upper);
    }
    if (f == QLatin1String("/Capital")) {
        return withCase(evaluation.formatted(parameter), CaseChange::capital);
    }
    if (f == QLatin1String("/IncUp1st") || f == QLatin1String("/IncLo1st")) {
        ExpansionText text = evaluation.formatted(parameter);
        changeCaseOfFirstLetterIn(text, f == QLatin1String("/IncUp1st"));
        return text;
    }
    if (f == QLatin1String("/EncodeHTML")) {
        return ExpansionText(encodeHTML(evaluation.plain(parameter)));
    }
    if (f == QLatin1String("/DecodeHTML")) {
        return decodeHTML(parameter, evaluation);
    }
    if (f == QLatin1String("/Sort")) {
        return ExpansionText(sortLines(evaluation.plain(parameter)));
    }
    if (f == QLatin1String("/Length")) {
        return ExpansionText(QString::number(evaluation.plain(parameter).size()));
    }
    if (f == QLatin1String("/Unicode")) {
        return ExpansionText(unicodeCharacters(evaluation.plain(parameter)));
    }
    if (f == QLatin1String("/Left") || f == QLatin1String("/Right")) {
        return left(parameter, evaluation, f == QLatin1String("/Right"));
    }
    if (f == QLatin1String("/Mid")) {
        return mid(parameter, evaluation);
    }
    if (f == QLatin1String("/Repeat")) {
        return repeat(parameter, evaluation);
    }
    if (f == QLatin1String("/Choose")) {
        return choose(parameter, evaluation);
    }
    if (f == QLatin1String("/Index")) {
        return index(parameter, evaluation);
    }
    if (f == QLatin1String("/Count")) {
        return count(parameter, evaluation);
    }
    if (f == QLatin1String("/List")) {
        return list(parameter, evaluation);
    }
    if (f == QLatin1String("/Any")) {
        return any(parameter, evaluation);
    }
    if (f == QLatin1String("/Case")) {
        return caseOf(parameter, evaluation);
    }
    if (f == QLatin1String("/Replace")) {
        return edit(Edit::replace, parameter, evaluation);
    }
    if (f == QLatin1String("/Regex")) {
        return edit(Edit::regex, parameter, evaluation);
    }
    if (f == QLatin1String("/Extract")) {
        return edit(Edit::extract, parameter, evaluation);
    }
    return std::nullopt;
}

}  // namespace IncludeFunctions
