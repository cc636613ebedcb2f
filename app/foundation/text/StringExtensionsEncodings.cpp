// Numbers, truth values, HTML, percent escapes, digests, patterns, escapes
// and file encodings.
#include <QFile>
#include <QLoggingCategory>
#include <QTextDocument>

#include <openssl/evp.h>
#include <unicode/regex.h>
#include <unicode/ucsdet.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>

#include "foundation/text/StringExtensions.h"
#include "foundation/text/TextCodec.h"

// Trace lines: off unless QT_LOGGING_RULES turns them on.
Q_LOGGING_CATEGORY(lcText, "quillmate.text", QtWarningMsg)

namespace StringExtensions {

namespace {

// The leading integer of a text after optional white space and sign, as the
// platform's integer value reads it: 0 when there is none, saturated at the
// 64-bit limits.
std::int64_t leadingInteger(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    const char* p = bytes.constData();
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v') {
        ++p;
    }
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(p, &end, 10);
    return end == p ? 0 : static_cast<std::int64_t>(value);
}

bool isDigit(QChar c) {
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// Compares two texts with every run of ASCII digits ordered by its value.
int compareNumerically(const QString& a, const QString& b, bool ignoreCase) {
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            qsizetype ia = i;
            qsizetype jb = j;
            while (ia < a.size() && a[ia] == QLatin1Char('0'))
                ++ia;
            while (jb < b.size() && b[jb] == QLatin1Char('0'))
                ++jb;
            qsizetype ea = ia;
            qsizetype eb = jb;
            while (ea < a.size() && isDigit(a[ea]))
                ++ea;
            while (eb < b.size() && isDigit(b[eb]))
                ++eb;
            if (ea - ia != eb - jb) {
                return ea - ia < eb - jb ? -1 : 1;
            }
            const int digits =
                QStringView(a).mid(ia, ea - ia).compare(QStringView(b).mid(jb, eb - jb));
            if (digits != 0) {
                return digits < 0 ? -1 : 1;
            }
            i = ea;
            j = eb;
            continue;
        }
        QChar ca = a[i];
        QChar cb = b[j];
        if (ignoreCase) {
            ca = ca.toCaseFolded();
            cb = cb.toCaseFolded();
        }
        if (ca != cb) {
            return ca.unicode() < cb.unicode() ? -1 : 1;
        }
        ++i;
        ++j;
    }
    if (i < a.size())
        return 1;
    if (j < b.size())
        return -1;
    return 0;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Percent escapes decoded; nothing when an escape is malformed or the bytes
// are not UTF-8.
std::optional<QString> decodePercentEscapes(const QString& text) {
    const QByteArray in = text.toUtf8();
    QByteArray out;
    out.reserve(in.size());
    for (qsizetype i = 0; i < in.size(); ++i) {
        if (in[i] != '%') {
            out += in[i];
            continue;
        }
        if (i + 2 >= in.size()) {
            return std::nullopt;
        }
        const int high = hexValue(in[i + 1]);
        const int low = hexValue(in[i + 2]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return TextCodec::decode(out, "UTF-8");
}

QString icuToQString(const icu::UnicodeString& text) {
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

icu::UnicodeString qStringToIcu(const QString& text) {
    return icu::UnicodeString(reinterpret_cast<const UChar*>(text.constData()),
                              static_cast<int32_t>(text.size()));
}

}  // namespace

std::int64_t numericValue(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(bytes.constData(), &end, 0);
    return end == bytes.constData() ? 0 : static_cast<std::int64_t>(value);
}

bool isIntegerNumber(const QString& text) {
    if (text.isEmpty()) {
        return false;
    }
    for (QChar c : text) {
        if (!isDigit(c)) {
            return false;
        }
    }
    return true;
}

bool booleanValue(const QString& text) {
    if (!text.isEmpty()) {
        const QChar first = text[0];
        if (first == QLatin1Char('T') || first == QLatin1Char('t') || first == QLatin1Char('Y') ||
            first == QLatin1Char('y') || first == QLatin1Char('1')) {
            return true;
        }
    }
    return leadingInteger(text) != 0;
}

float smartFloatValue(const QString& text) {
    QString number = text;
    const qsizetype comma = number.indexOf(QLatin1Char(','));
    const qsizetype dot = number.indexOf(QLatin1Char('.'));
    if (comma >= 0 && dot < 0) {
        number.replace(QLatin1Char(','), QLatin1Char('.'));
    } else if (comma >= 0 && dot >= 0) {
        if (comma < dot) {
            number.remove(QLatin1Char(','));
        } else {
            number.remove(QLatin1Char('.'));
            number.replace(QLatin1Char(','), QLatin1Char('.'));
        }
    }
    const QByteArray bytes = number.toUtf8();
    const char* p = bytes.constData();
    const char* end = p + bytes.size();
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r'))
        ++p;
    if (p < end && *p == '+')
        ++p;
    float value = 0;
    const auto result = std::from_chars(p, end, value);
    return result.ec == std::errc() ? value : 0.0f;
}

std::uint64_t unsingedIntegerValue(const QString& text) {
    return static_cast<std::uint64_t>(leadingInteger(text));
}

int numericCompare(const QString& text, const QString& other) {
    return compareNumerically(text, other, false);
}
int caseInsensitiveNumericCompare(const QString& text, const QString& other) {
    return compareNumerically(text, other, true);
}
int casdInsensitiveNumericCompare(const QString& text, const QString& other) {
    return caseInsensitiveNumericCompare(text, other);
}

QString stringWithHTML(const QByteArray& data) {
    const QString latin1 = QString::fromLatin1(data);
    if (!latin1.contains(QLatin1String("html"), Qt::CaseInsensitive)) {
        qCDebug(lcText) << "no HTML in Latin";
        const std::optional<QString> unicode = TextCodec::decode(data, "UTF-16");
        if (unicode && unicode->contains(QLatin1String("html"), Qt::CaseInsensitive)) {
            return *unicode;
        }
        qCDebug(lcText) << "no HTML in Unicode";
        return latin1;
    }
    const qsizetype meta = latin1.indexOf(QLatin1String("<meta"), 0, Qt::CaseInsensitive);
    qCDebug(lcText) << "meta:" << meta;
    if (meta < 0) {
        return latin1;
    }
    const qsizetype charset = latin1.indexOf(QLatin1String("charset"), meta, Qt::CaseInsensitive);
    qCDebug(lcText) << "charset:" << charset;
    if (charset < 0) {
        return latin1;
    }
    qsizetype i = charset + 7;
    while (i < latin1.size() && (latin1[i].unicode() < 0x21 || latin1[i] == QLatin1Char('='))) {
        ++i;
    }
    const qsizetype nameStart = i;
    while (i < latin1.size()) {
        const QChar c = latin1[i];
        const bool asciiLetterOrDigit = c.unicode() < 0x80 && (c.isLetterOrNumber());
        if (!asciiLetterOrDigit && c != QLatin1Char('-')) {
            break;
        }
        ++i;
    }
    const QByteArray name = latin1.mid(nameStart, i - nameStart).toLatin1();
    if (name.isEmpty()) {
        return latin1;
    }
    const QByteArray canonical = TextCodec::canonicalName(name);
    if (canonical.isEmpty() || canonical == TextCodec::canonicalName("ISO-8859-1")) {
        return latin1;
    }
    return TextCodec::decode(data, canonical).value_or(latin1);
}

QString stringByExpandingHTMLEntities(const QString& text) {
    QTextDocument document;
    document.setHtml(text);
    return document.toPlainText();
}

QString stringWithExpandedPercentEscapes(const QString& text) {
    return decodePercentEscapes(text).value_or(text);
}

QString stringWithPercentEscapes(const QString& text) {
    const QString decoded = stringWithExpandedPercentEscapes(text);
    // What may stand in a URL as it is: the unreserved and reserved characters.
    const QByteArray escaped = decoded.toUtf8().toPercentEncoding("!*'();:@&=+$,/?#[]~");
    QString result = QString::fromLatin1(escaped);
    result.replace(QLatin1String("%23"), QLatin1String("#"));
    qCDebug(lcText) << "percent escapes:" << text.size() << decoded.size() << result.size();
    return result;
}

QString MD5String(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.constData(), static_cast<size_t>(bytes.size()), digest, &length, EVP_md5(),
                   nullptr) != 1) {
        return {};
    }
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), length).toHex());
}

std::optional<QString> xmlElementForKey(const QString& text, const QString& key) {
    const QString open = QLatin1Char('<') + key + QLatin1Char('>');
    const QString close = QLatin1String("</") + key + QLatin1Char('>');
    const qsizetype start = text.indexOf(open);
    if (start < 0) {
        return std::nullopt;
    }
    const qsizetype contentStart = start + open.size();
    const qsizetype end = text.indexOf(close, contentStart);
    if (end < 0) {
        return std::nullopt;
    }
    return text.mid(contentStart, end - contentStart);
}

bool matchesWildcardPattern(const QString& text, const QString& pattern) {
    if (!pattern.contains(QLatin1Char('*'))) {
        return text == pattern;
    }
    const QStringList parts = pattern.split(QLatin1Char('*'));
    qsizetype position = 0;
    for (qsizetype k = 0; k < parts.size(); ++k) {
        const QString& part = parts[k];
        if (part.isEmpty()) {
            continue;
        }
        if (k == 0) {
            if (!text.startsWith(part))
                return false;
            position = part.size();
        } else if (k == parts.size() - 1) {
            if (!text.endsWith(part) || position + part.size() > text.size())
                return false;
        } else {
            const qsizetype found = text.indexOf(part, position);
            if (found < 0)
                return false;
            position = found + part.size();
        }
    }
    return true;
}

QString stringByReplacingOccurrencesOfRegexPattern(const QString& text, const QString& pattern,
                                                   const QString& replacementTemplate) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError;
    std::unique_ptr<icu::RegexPattern> compiled(
        icu::RegexPattern::compile(qStringToIcu(pattern), UREGEX_UWORD, parseError, status));
    if (U_FAILURE(status)) {
        qCWarning(lcText).noquote() << "Regular expression error:" << u_errorName(status);
        return text;
    }
    const icu::UnicodeString input = qStringToIcu(text);
    std::unique_ptr<icu::RegexMatcher> matcher(compiled->matcher(input, status));
    if (U_FAILURE(status)) {
        qCWarning(lcText).noquote() << "Regular expression error:" << u_errorName(status);
        return text;
    }
    const icu::UnicodeString result =
        matcher->replaceAll(qStringToIcu(replacementTemplate), status);
    if (U_FAILURE(status)) {
        qCWarning(lcText).noquote() << "Regular expression error:" << u_errorName(status);
        return text;
    }
    return icuToQString(result);
}

void replaceOccurrencesOfRegexPattern(QString& text, const QString& pattern,
                                      const QString& replacementTemplate) {
    text = stringByReplacingOccurrencesOfRegexPattern(text, pattern, replacementTemplate);
}

QString stringByEscapingCharacters(const QString& text, const QString& characters) {
    bool any = false;
    QString result;
    for (QChar c : text) {
        if (!characters.contains(c)) {
            result += c;
            continue;
        }
        any = true;
        if (c == QLatin1Char('\t')) {
            result += QLatin1String("\\t");
        } else if (c == QLatin1Char('\r')) {
            result += QLatin1String("\\r");
        } else if (c == QLatin1Char('\n')) {
            result += QLatin1String("\\n");
        } else {
            result += QLatin1Char('\\');
            result += c;
        }
    }
    return any ? result : text;
}

QString stringByExpandingEscapedCharacters(const QString& text, const QString& characters) {
    if (text.size() <= 1) {
        return text;
    }
    QString letters = characters;
    letters.replace(QLatin1Char('\r'), QLatin1Char('r'));
    letters.replace(QLatin1Char('\n'), QLatin1Char('n'));
    letters.replace(QLatin1Char('\t'), QLatin1Char('t'));
    QString result;
    result.reserve(text.size());
    bool changed = false;
    // A replaced pair is never read again: the walk resumes behind it.
    for (qsizetype k = 0; k < text.size(); ++k) {
        if (text[k] == QLatin1Char('\\') && k + 1 < text.size() && letters.contains(text[k + 1])) {
            const QChar letter = text[k + 1];
            result += letter == QLatin1Char('t')   ? QChar(u'\t')
                      : letter == QLatin1Char('r') ? QChar(u'\r')
                      : letter == QLatin1Char('n') ? QChar(u'\n')
                                                   : letter;
            changed = true;
            ++k;
        } else {
            result += text[k];
        }
    }
    return changed ? result : text;
}

bool expandEscapedControlCharactersIncludingBackslash(QString& text, bool includingBackslash) {
    if (text.size() < 2) {
        return false;
    }
    QString result;
    result.reserve(text.size());
    bool changed = false;
    for (qsizetype k = 0; k < text.size(); ++k) {
        if (text[k] != QLatin1Char('\\') || k + 1 >= text.size()) {
            result += text[k];
            continue;
        }
        const QChar next = text[k + 1];
        if (next == QLatin1Char('n') || next == QLatin1Char('r') || next == QLatin1Char('t')) {
            result += next == QLatin1Char('n')   ? QChar(u'\n')
                      : next == QLatin1Char('r') ? QChar(u'\r')
                                                 : QChar(u'\t');
            changed = true;
        } else if (next == QLatin1Char('\\')) {
            // A doubled backslash is one unit: never the start of an escape.
            result += QLatin1Char('\\');
            if (includingBackslash) {
                changed = true;
            } else {
                result += QLatin1Char('\\');
            }
        } else {
            result += text[k];
            continue;
        }
        ++k;
    }
    if (changed) {
        text = result;
    }
    return changed;
}

QString stringByExpandingEscapedControlCharactersIncludingBackslash(const QString& text,
                                                                    bool includingBackslash) {
    QString copy = text;
    return expandEscapedControlCharactersIncludingBackslash(copy, includingBackslash) ? copy : text;
}

QString stringByExpandingEscapedControlCharacters(const QString& text) {
    return stringByExpandingEscapedControlCharactersIncludingBackslash(text, true);
}

bool appendToFile(const QString& text, const QString& path, const QByteArray& encoding) {
    const std::optional<QByteArray> bytes = TextCodec::encode(text, encoding);
    if (!bytes) {
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        return false;
    }
    const bool written = file.write(*bytes) == bytes->size();
    file.close();
    return written;
}

QByteArray explicitEncodingOfFile(const QString& path, const QByteArray& defaultEncoding) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return defaultEncoding;
    }
    QByteArray head = file.read(4);
    head.resize(4, '\0');
    const auto byte = [&](int i) { return static_cast<unsigned char>(head[i]); };
    // The order matters: FF FE 00 00 is UTF-32 even though it begins like UTF-16.
    if (byte(0) == 0x00 && byte(1) == 0x00 && byte(2) == 0xFE && byte(3) == 0xFF)
        return "UTF-32BE";
    if (byte(0) == 0xFF && byte(1) == 0xFE && byte(2) == 0x00 && byte(3) == 0x00)
        return "UTF-32LE";
    if (byte(0) == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF)
        return "UTF-8";
    if (byte(0) == 0xFF && byte(1) == 0xFE)
        return "UTF-16LE";
    if (byte(0) == 0xFE && byte(1) == 0xFF)
        return "UTF-16BE";
    return defaultEncoding;
}

double reasonableTextFactor(const QString& text, const QByteArray& encodingName) {
    Q_UNUSED(encodingName);
    const qsizetype seen = std::min<qsizetype>(text.size(), 1000);
    if (seen == 0) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    long good = 0;
    long bad = 0;
    for (qsizetype i = 0; i < seen; ++i) {
        const QChar c = text[i];
        const char16_t u = c.unicode();
        if (u > 0x20) {
            if (c.isLetterOrNumber()) {
                ++good;
            } else if (c.category() == QChar::Other_NotAssigned || c.isNonCharacter()) {
                bad += 10;
            }
        } else if (u == '\t' || u == '\n' || u == '\r' || u == ' ') {
            ++good;
        } else {
            ++bad;
        }
    }
    return static_cast<double>(good - bad) / static_cast<double>(seen);
}

std::optional<QString> stringWithBestEncodingFromFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    const QByteArray data = file.readAll();
    file.close();

    const QByteArray declared = explicitEncodingOfFile(path, QByteArray());
    if (!declared.isEmpty()) {
        // ICU's "UTF-8" keeps a signature; the named forms drop it.
        if (std::optional<QString> text = TextCodec::decode(data, declared)) {
            if (text->startsWith(QChar(0xFEFF))) {
                text->remove(0, 1);
            }
            return text;
        }
    }

    // ICU's detector stands in for the platform's own guess.
    UErrorCode status = U_ZERO_ERROR;
    UCharsetDetector* detector = ucsdet_open(&status);
    if (U_SUCCESS(status)) {
        ucsdet_setText(detector, data.constData(), static_cast<int32_t>(data.size()), &status);
        const UCharsetMatch* match = ucsdet_detect(detector, &status);
        const char* name =
            U_SUCCESS(status) && match != nullptr ? ucsdet_getName(match, &status) : nullptr;
        std::optional<QString> text;
        if (U_SUCCESS(status) && name != nullptr) {
            text = TextCodec::decode(data, name);
        }
        ucsdet_close(detector);
        if (text) {
            return text;
        }
    }

    struct Candidate {
        const char* encoding;
        const char* name;
    };
    static constexpr Candidate candidates[] = {{"UTF-16", "Unicode"},
                                               {"macintosh", "MacRoman"},
                                               {"ISO-8859-1", "Latin1"},
                                               {"UTF-8", "UTF8"}};
    double best = -1'000'000.0;
    std::optional<QString> kept;
    for (const Candidate& candidate : candidates) {
        std::optional<QString> text = TextCodec::decode(data, candidate.encoding);
        if (!text) {
            continue;
        }
        const double factor = reasonableTextFactor(*text, candidate.name);
        if (factor > best) {
            best = factor;
            kept = std::move(text);
        }
    }
    return kept;
}

}  // namespace StringExtensions
