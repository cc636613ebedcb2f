#pragma once
// Text operations the whole application shares, over Qt's UTF-16 text: a
// "character" is one UTF-16 unit unless a code point is named. Every
// operation is total: malformed input gives the documented neutral result
// (the text itself, the empty text, 0 or nothing), never an error.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>

namespace StringExtensions {

// --- Unicode characters over UTF-16 -------------------------------------

// The length minus one for every high surrogate directly followed by a low one.
qsizetype numberOfUnicodeCharacters(const QString& text);
// The code point at the index: a surrogate pair inside the text combined,
// any other unit unchanged; 0 outside the text.
char32_t longCharacterAtIndex(const QString& text, qsizetype index);
// Calls the handler once per code point: pairs combined, a lone low surrogate
// passed as it is, a high surrogate followed by anything else dropped with
// the following unit, a high surrogate at the end dropped.
void forUTF32Characters(const QString& text, const std::function<void(char32_t)>& handler);
// Every UTF-16 unit as "%04X", joined with ",".
QString UTF16SequenceString(const QString& text);
// The same for the code points forUTF32Characters delivers.
QString UTF32SequenceString(const QString& text);
// The code point of a text of exactly one Unicode character, else 0.
char32_t UTF32Character(const QString& text);

// --- Virtual characters: one 32-bit value for a whole emoji sequence -------

// The text of a code point or virtual character.
QString stringWithUTF32Character(char32_t value);
// True for the flag, sequence, keycap and ligature ranges.
bool isVirtualCharacter(char32_t value);
// The code points a flag, sequence or keycap stands for; empty for a
// ligature value and for every other value.
QList<char32_t> utf32CharactersForVirtualCharacter(char32_t value);
// Replaces the ligature list (the texts that U+B0000 on stand for). Set it at
// start-up, before other threads use virtual characters.
void defineLigatures(const QStringList& ligatures);
// The emoji with the skin colour 1…6 (Fitzpatrick modifiers); any other
// number removes the colour.
QString emojiStringWithSkinColor(const QString& emoji, int color);

// --- Trimming, lines and splitting ---------------------------------------

// Leading and trailing white space removed (Qt's notion of white space).
QString trimWhitespace(const QString& text);
// Leading and trailing characters below U+0021 or equal to U+00A0 removed.
QString stringByTrimmingWhitespace(const QString& text);
// Control and format characters become one blank each; then trimmed.
QString asSingleLine(const QString& text);
// Split at CR LF when the text holds that pair, else at LF, else at CR.
QStringList arrayOfLines(const QString& text);
// Every line break (CR LF, lone CR, lone LF) becomes the separator.
QString withLineSeparator(const QString& text, const QString& separator);
// The pieces between the separators, empty pieces kept except a last one.
QStringList componentsSeparatedByCharacter(const QString& text, QChar separator);
// The text written count times.
QString repeated(const QString& text, qsizetype count);

// --- Keys, type codes and legacy encodings -------------------------------

// The four-character text of a four-character code.
QString stringWithOSType(std::uint32_t code);
// Bytes decoded as Mac Roman.
QString stringWithMacRomanCString(const char* bytes, qsizetype length);
QString stringWithMacRomanCString(const char* bytes);
// The text of a quoted literal: the two-character opening and the closing
// quote removed, then the escapes \\ \" \r \n \t expanded in that order.
QString stringWithQuotedLiteral(const QString& literal);
// Returns its argument unchanged.
QString quotedLiteralWithString(const QString& text);

// --- Numbers and truth values --------------------------------------------

// A signed 64-bit number with automatic base ("0x" hexadecimal, leading "0"
// octal); parsing stops at the first character that does not fit.
std::int64_t numericValue(const QString& text);
// Not empty and only the digits 0 to 9.
bool isIntegerNumber(const QString& text);
// True when the first character is T, t, Y, y or 1, or the integer value is not 0.
bool booleanValue(const QString& text);
// A number written with a decimal comma or thousands separators.
float smartFloatValue(const QString& text);
// The signed integer value reinterpreted as unsigned ("-1" is the largest).
std::uint64_t unsingedIntegerValue(const QString& text);
// Comparison with digit runs ordered by value ("a2" before "a10").
int numericCompare(const QString& text, const QString& other);
int caseInsensitiveNumericCompare(const QString& text, const QString& other);
int casdInsensitiveNumericCompare(const QString& text, const QString& other);

// --- HTML, percent escapes, digests and small parsers --------------------

// An HTML document's text in the character set its meta element names.
QString stringWithHTML(const QByteArray& data);
// The plain text of the text read as an HTML document.
QString stringByExpandingHTMLEntities(const QString& text);
// Percent escapes decoded; the text itself when decoding fails.
QString stringWithExpandedPercentEscapes(const QString& text);
// A URL text made safe: decoded, escaped again as UTF-8, "%23" back to "#".
QString stringWithPercentEscapes(const QString& text);
// MD5 of the UTF-8 bytes as 32 lower-case hexadecimal digits.
QString MD5String(const QString& text);
// The text between the first <key> and the next </key> after it.
std::optional<QString> xmlElementForKey(const QString& text, const QString& key);
// "*" stands for any run of characters; case-sensitive.
bool matchesWildcardPattern(const QString& text, const QString& pattern);
// Every match of the pattern (Unicode word boundaries) replaced by the
// template; an invalid pattern is logged and the text returned.
QString stringByReplacingOccurrencesOfRegexPattern(const QString& text, const QString& pattern,
                                                   const QString& replacementTemplate);
void replaceOccurrencesOfRegexPattern(QString& text, const QString& pattern,
                                      const QString& replacementTemplate);

// --- Escapes and files ---------------------------------------------------

QString stringByEscapingCharacters(const QString& text, const QString& characters);
QString stringByExpandingEscapedCharacters(const QString& text, const QString& characters);
// In place; true when anything changed.
bool expandEscapedControlCharactersIncludingBackslash(QString& text, bool includingBackslash);
QString stringByExpandingEscapedControlCharactersIncludingBackslash(const QString& text,
                                                                    bool includingBackslash);
QString stringByExpandingEscapedControlCharacters(const QString& text);
// Appends the text in the encoding (an ICU/IANA name such as "UTF-8").
bool appendToFile(const QString& text, const QString& path, const QByteArray& encoding);

// --- Encodings of files --------------------------------------------------

// The encoding a byte-order mark declares ("UTF-32BE", "UTF-32LE", "UTF-8",
// "UTF-16LE", "UTF-16BE"), else the default.
QByteArray explicitEncodingOfFile(const QString& path, const QByteArray& defaultEncoding);
// How much a decoded text looks like text: (good − bad) / characters seen.
double reasonableTextFactor(const QString& text, const QByteArray& encodingName);
// The file's text in its declared, detected or best-rated encoding.
std::optional<QString> stringWithBestEncodingFromFile(const QString& path);

}  // namespace StringExtensions
