#pragma once
// Taking the parameters of the include functions apart: a count written in
// front of a text, parts cut at a delimiter the user chose, the matches of a
// regular expression, and the case of the first letter. Each works on plain
// text or on an expansion text that may carry formats, keeping the format of
// every character it keeps. Indices and counts are in UTF-16 units.
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>

#include "expansion/ExpansionText.h"

namespace IncludeParameters {

// The leading run of decimal digits (any Unicode decimal digit) and, when
// asked for, one following character that is not a letter; empty without
// digits: "12, x" → "12,", "12abc" → "12".
QString numberPrefixForString(const QString& text, bool withTerminator);
// The value of the digits of a prefix, each digit read by its Unicode digit
// value (so Arabic-Indic digits count as what they show); saturates.
std::uint64_t numberPrefixValue(const QString& prefix);
// When the prefix ends with a terminator and the text ends with that same
// character, deletes it: "3|" closes "hello|" to "hello".
void deletePrefixFromText(const QString& prefix, ExpansionText& text);

// Parts cut at a delimiter: the first character above U+0020 (delimiter in
// front) or the last character (delimiter at the end). Up to `leadingParts`
// pieces, then the rest as one part, delimiters and all.
QStringList splitIntoParts(const QString& text, qsizetype leadingParts, bool startsWithDelimiter);
QList<ExpansionText> splitIntoAttributedParts(const ExpansionText& text, qsizetype leadingParts,
                                              bool startsWithDelimiter);
// Trimmed, the first character is the delimiter; every piece, empty ones
// included.
QList<ExpansionText> splitIntoAttributedPartsUsingDelimiter(const ExpansionText& text);

// The non-empty matches, left to right, until the first empty one.
QStringList matchesOfRegex(const QString& pattern, const QString& text);
QList<ExpansionText> matchesOfRegex(const QString& pattern, const ExpansionText& text);

// Upper- or lower-cases the first character that has case, keeping its
// format.
void changeCaseOfFirstLetterIn(ExpansionText& text, bool toUpper);

}  // namespace IncludeParameters
