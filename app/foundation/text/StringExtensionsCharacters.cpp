#include "foundation/text/StringExtensions.h"
#include "foundation/text/TextCodec.h"

namespace StringExtensions {

namespace {

bool isHigh(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool isLow(char16_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

QString hexJoined(const QList<char32_t>& values) {
    QStringList parts;
    parts.reserve(values.size());
    for (char32_t value : values) {
        parts.append(QString::asprintf("%04X", static_cast<unsigned>(value)));
    }
    return parts.join(QLatin1Char(','));
}

bool isTrimmedByLegacyRule(QChar c) {
    return c.unicode() < 0x21 || c.unicode() == 0xA0;
}

}  // namespace

qsizetype numberOfUnicodeCharacters(const QString& text) {
    qsizetype count = text.size();
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (isHigh(text[i].unicode()) && isLow(text[i + 1].unicode())) {
            --count;
        }
    }
    return count;
}

char32_t longCharacterAtIndex(const QString& text, qsizetype index) {
    if (index < 0 || index >= text.size()) {
        return 0;
    }
    const char16_t unit = text[index].unicode();
    if (isHigh(unit) && index + 1 < text.size() && isLow(text[index + 1].unicode())) {
        return QChar::surrogateToUcs4(unit, text[index + 1].unicode());
    }
    return unit;
}

void forUTF32Characters(const QString& text, const std::function<void(char32_t)>& handler) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i].unicode();
        if (!isHigh(unit)) {
            handler(unit);
            continue;
        }
        if (i + 1 >= text.size()) {
            return;
        }
        const char16_t next = text[++i].unicode();
        if (isLow(next)) {
            handler(QChar::surrogateToUcs4(unit, next));
        }
    }
}

QString UTF16SequenceString(const QString& text) {
    QList<char32_t> units;
    units.reserve(text.size());
    for (QChar c : text) {
        units.append(c.unicode());
    }
    return hexJoined(units);
}

QString UTF32SequenceString(const QString& text) {
    QList<char32_t> points;
    forUTF32Characters(text, [&](char32_t c) { points.append(c); });
    return hexJoined(points);
}

char32_t UTF32Character(const QString& text) {
    if (text.isEmpty() || numberOfUnicodeCharacters(text) != 1) {
        return 0;
    }
    return longCharacterAtIndex(text, 0);
}

QString trimWhitespace(const QString& text) {
    return text.trimmed();
}

QString stringByTrimmingWhitespace(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isTrimmedByLegacyRule(text[begin])) {
        ++begin;
    }
    while (end > begin && isTrimmedByLegacyRule(text[end - 1])) {
        --end;
    }
    if (begin == 0 && end == text.size()) {
        return text;
    }
    return text.mid(begin, end - begin);
}

QString asSingleLine(const QString& text) {
    QString result = text;
    for (QChar& c : result) {
        const auto category = c.category();
        if (category == QChar::Other_Control || category == QChar::Other_Format) {
            c = QLatin1Char(' ');
        }
    }
    return result.trimmed();
}

QStringList arrayOfLines(const QString& text) {
    if (text.contains(QLatin1String("\r\n"))) {
        return text.split(QLatin1String("\r\n"));
    }
    if (text.contains(QLatin1Char('\n'))) {
        return text.split(QLatin1Char('\n'));
    }
    return text.split(QLatin1Char('\r'));
}

QString withLineSeparator(const QString& text, const QString& separator) {
    // Only when some break differs from the separator is a new text built.
    bool needsChange = false;
    for (qsizetype i = 0; i < text.size() && !needsChange; ++i) {
        const QChar c = text[i];
        if (c != QLatin1Char('\r') && c != QLatin1Char('\n')) {
            continue;
        }
        const qsizetype breakLength =
            (c == QLatin1Char('\r') && i + 1 < text.size() && text[i + 1] == QLatin1Char('\n')) ? 2
                                                                                                : 1;
        if (QStringView(text).mid(i, breakLength) != separator) {
            needsChange = true;
        }
        i += breakLength - 1;
    }
    if (!needsChange) {
        return text;
    }
    QString result;
    result.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('\r')) {
            if (i + 1 < text.size() && text[i + 1] == QLatin1Char('\n')) {
                ++i;
            }
            result += separator;
        } else if (c == QLatin1Char('\n')) {
            result += separator;
        } else {
            result += c;
        }
    }
    return result;
}

QStringList componentsSeparatedByCharacter(const QString& text, QChar separator) {
    if (text.isEmpty()) {
        return {};
    }
    QStringList pieces = text.split(separator);
    if (pieces.size() > 1 && pieces.last().isEmpty()) {
        pieces.removeLast();
    }
    return pieces;
}

QString repeated(const QString& text, qsizetype count) {
    return count <= 0 ? QString() : text.repeated(count);
}

QString stringWithOSType(std::uint32_t code) {
    QString result;
    for (int shift = 24; shift >= 0; shift -= 8) {
        result += QChar(static_cast<char16_t>((code >> shift) & 0xFF));
    }
    return result;
}

QString stringWithMacRomanCString(const char* bytes, qsizetype length) {
    if (bytes == nullptr || length <= 0) {
        return {};
    }
    // Every byte is defined in Mac Roman, so the decoding cannot fail.
    return TextCodec::decode(QByteArray(bytes, length), "macintosh").value_or(QString());
}

QString stringWithMacRomanCString(const char* bytes) {
    return bytes == nullptr ? QString() : stringWithMacRomanCString(bytes, qstrlen(bytes));
}

QString stringWithQuotedLiteral(const QString& literal) {
    if (literal.size() < 3) {
        return {};
    }
    QString text = literal.mid(2, literal.size() - 3);
    text.replace(QLatin1String("\\\\"), QLatin1String("\\"));
    text.replace(QLatin1String("\\\""), QLatin1String("\""));
    text.replace(QLatin1String("\\r"), QLatin1String("\r"));
    text.replace(QLatin1String("\\n"), QLatin1String("\n"));
    text.replace(QLatin1String("\\t"), QLatin1String("\t"));
    return text;
}

QString quotedLiteralWithString(const QString& text) {
    return text;
}

}  // namespace StringExtensions
