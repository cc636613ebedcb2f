#include "expansion/functions/IncludeParameters.h"

#include <unicode/uchar.h>

#include <limits>

#include "expansion/functions/IncludeRegex.h"
#include "foundation/Logger.h"
#include "foundation/text/TextCase.h"

namespace IncludeParameters {

namespace {

// The code point at the index and how many units it takes.
char32_t codePointAt(const QString& text, qsizetype index, qsizetype* units) {
    const QChar c = text.at(index);
    if (c.isHighSurrogate() && index + 1 < text.size() && text.at(index + 1).isLowSurrogate()) {
        *units = 2;
        return QChar::surrogateToUcs4(c, text.at(index + 1));
    }
    *units = 1;
    return c.unicode();
}

qsizetype leadingDigitsLength(const QString& text) {
    qsizetype i = 0;
    while (i < text.size()) {
        qsizetype units = 1;
        const char32_t c = codePointAt(text, i, &units);
        if (!u_isdigit(static_cast<UChar32>(c))) {
            break;
        }
        i += units;
    }
    return i;
}

// Where a delimiter-cut text starts and ends, and its delimiter.
struct DelimitedBody {
    QChar delimiter;
    qsizetype from = 0;
    qsizetype to = 0;
};

std::optional<DelimitedBody> delimitedBody(const QString& text, bool startsWithDelimiter) {
    qsizetype first = 0;
    while (first < text.size() && text.at(first).unicode() <= 32) {
        ++first;
    }
    if (first >= text.size()) {
        return std::nullopt;
    }
    DelimitedBody body;
    if (startsWithDelimiter) {
        body.delimiter = text.at(first);
        body.from = first + 1;
        body.to = text.size();
        if (body.to > body.from && text.at(body.to - 1) == body.delimiter) {
            --body.to;
        }
    } else {
        body.delimiter = text.back();
        body.from = 0;
        body.to = text.size() - 1;
        if (body.to > body.from && text.at(0) == body.delimiter) {
            body.from = 1;
        }
    }
    return body;
}

// The ranges of the parts of body, as splitIntoParts describes them.
QList<IncludeRegex::Range> partRanges(const QString& text, const DelimitedBody& body,
                                      qsizetype leadingParts) {
    QList<IncludeRegex::Range> ranges;
    qsizetype start = body.from;
    while (ranges.size() < leadingParts) {
        const qsizetype cut = text.indexOf(body.delimiter, start);
        if (cut < 0 || cut >= body.to) {
            break;
        }
        ranges.append({start, cut - start});
        start = cut + 1;
    }
    ranges.append({start, std::max<qsizetype>(0, body.to - start)});
    return ranges;
}

}  // namespace

QString numberPrefixForString(const QString& text, bool withTerminator) {
    qsizetype length = leadingDigitsLength(text);
    if (length == 0) {
        return QString();
    }
    if (withTerminator && length < text.size()) {
        qsizetype units = 1;
        const char32_t next = codePointAt(text, length, &units);
        if (!u_isalpha(static_cast<UChar32>(next))) {
            length += units;
        }
    }
    return text.left(length);
}

std::uint64_t numberPrefixValue(const QString& prefix) {
    constexpr std::uint64_t limit = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t value = 0;
    qsizetype i = 0;
    while (i < prefix.size()) {
        qsizetype units = 1;
        const char32_t c = codePointAt(prefix, i, &units);
        const int32_t digit = u_charDigitValue(static_cast<UChar32>(c));
        if (!u_isdigit(static_cast<UChar32>(c)) || digit < 0) {
            break;
        }
        value = value > (limit - static_cast<std::uint64_t>(digit)) / 10
                    ? limit
                    : value * 10 + static_cast<std::uint64_t>(digit);
        i += units;
    }
    return value;
}

void deletePrefixFromText(const QString& prefix, ExpansionText& text) {
    if (prefix.isEmpty() || text.length() == 0) {
        return;
    }
    const QChar terminator = prefix.back();
    if (u_isdigit(terminator.unicode()) || terminator.isSurrogate()) {
        return;
    }
    if (text.string().back() == terminator) {
        text.remove(text.length() - 1, 1);
    }
}

QStringList splitIntoParts(const QString& text, qsizetype leadingParts, bool startsWithDelimiter) {
    QStringList parts;
    const std::optional<DelimitedBody> body = delimitedBody(text, startsWithDelimiter);
    if (!body) {
        return parts;
    }
    for (const IncludeRegex::Range& range : partRanges(text, *body, leadingParts)) {
        parts.append(text.mid(range.start, range.length));
    }
    Logger::logWithLevel(Logger::Trace, "split(%@): %@ parts", leadingParts, parts.size());
    return parts;
}

QList<ExpansionText> splitIntoAttributedParts(const ExpansionText& text, qsizetype leadingParts,
                                              bool startsWithDelimiter) {
    QList<ExpansionText> parts;
    const std::optional<DelimitedBody> body = delimitedBody(text.string(), startsWithDelimiter);
    if (!body) {
        return parts;
    }
    for (const IncludeRegex::Range& range : partRanges(text.string(), *body, leadingParts)) {
        parts.append(text.mid(range.start, range.length));
    }
    Logger::logWithLevel(Logger::Trace, "split(%@): %@ parts", leadingParts, parts.size());
    return parts;
}

QList<ExpansionText> splitIntoAttributedPartsUsingDelimiter(const ExpansionText& text) {
    QList<ExpansionText> parts;
    const QString& s = text.string();
    qsizetype from = 0;
    qsizetype to = s.size();
    while (from < to && s.at(from).isSpace()) {
        ++from;
    }
    while (to > from && s.at(to - 1).isSpace()) {
        --to;
    }
    if (from >= to) {
        return parts;
    }
    const QChar delimiter = s.at(from);
    ++from;
    if (to > from && s.at(to - 1) == delimiter) {
        --to;
    }
    if (from >= to) {
        return parts;
    }
    qsizetype start = from;
    while (true) {
        const qsizetype cut = s.indexOf(delimiter, start);
        if (cut < 0 || cut >= to) {
            break;
        }
        parts.append(text.mid(start, cut - start));
        start = cut + 1;
    }
    parts.append(text.mid(start, to - start));
    return parts;
}

QStringList matchesOfRegex(const QString& pattern, const QString& text) {
    QStringList matches;
    for (const IncludeRegex::Range& range : IncludeRegex::matchRanges(pattern, text)) {
        matches.append(text.mid(range.start, range.length));
    }
    return matches;
}

QList<ExpansionText> matchesOfRegex(const QString& pattern, const ExpansionText& text) {
    QList<ExpansionText> matches;
    for (const IncludeRegex::Range& range : IncludeRegex::matchRanges(pattern, text.string())) {
        matches.append(text.mid(range.start, range.length));
    }
    return matches;
}

void changeCaseOfFirstLetterIn(ExpansionText& text, bool toUpper) {
    const QString& s = text.string();
    qsizetype i = 0;
    while (i < s.size()) {
        qsizetype units = 1;
        codePointAt(s, i, &units);
        const QStringView character = QStringView(s).mid(i, units);
        const QString upper = TextCase::upperCased(character);
        const QString lower = TextCase::lowerCased(character);
        if (upper == lower) {
            i += units;
            continue;
        }
        if (toUpper && character != upper) {
            text.replace(i, units, upper);
        } else if (!toUpper && character == upper) {
            text.replace(i, units, lower);
        }
        return;
    }
}

}  // namespace IncludeParameters
