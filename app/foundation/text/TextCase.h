#pragma once
// Case and character classes shared by everything that compares rule text:
// the prefix index, the suffix hashes and the matcher all upper-case through
// upperCased, so that they always agree on which texts are equal. Every
// function is safe to call from any thread; the character tables are built
// once, on first use, and never change afterwards.
#include <QString>
#include <QStringView>

#include <cstdint>
#include <vector>

namespace TextCase {

// Full Unicode upper-casing in the root locale (a sharp s becomes "SS"); the
// length may change. ASCII text takes a short path with the same result.
QString upperCased(QStringView text);
// Full Unicode lower-casing in the root locale.
QString lowerCased(QStringView text);

// A text derived from another one, with the position in the source text that
// each of its UTF-16 units came from (origin.size() == text.size()). Units
// made from one source code point share its start position.
struct MappedText {
    QString text;
    std::vector<std::int32_t> origin;

    // The source position of the derived position; the source length at the end.
    std::int32_t sourceStart(qsizetype index) const;
    // The source position just past the unit at index - 1 (end of a derived range).
    std::int32_t sourceEnd(qsizetype index, qsizetype sourceLength) const;
};

// upperCased with the source positions.
MappedText upperCasedWithOrigins(QStringView text);

// The search form of a text: case-folded, and with diacritics removed too when
// asked (decomposed, combining marks dropped). Searching the folded form of a
// word in the folded form of a text is a case- (and diacritic-) insensitive
// search; the origins lead back to the text.
MappedText foldedForSearch(QStringView text, bool ignoringDiacritics);
// The folded form alone, for the word searched.
QString folded(QStringView text, bool ignoringDiacritics);

// Unicode categories L, M and N; a UTF-16 unit that is a surrogate is none.
bool isAlphanumeric(char16_t unit);
// Unicode category L.
bool isLetter(char16_t unit);
// Whether the unit has distinct upper- and lower-case forms (simple mapping).
bool isCasedLetter(char16_t unit);
// Alphanumeric or one of the characters of the setting "wordCharacters", as
// QMUtilities::wordCharacterSet answers (read once per process).
bool isWordCharacter(char16_t unit);

}  // namespace TextCase
