#pragma once
// Character sets as ICU's UnicodeSet: four fixed sets, walking members in
// code-point order, three text forms, and set arithmetic.
#include <QString>

#include <unicode/uniset.h>

namespace CharacterSetExtensions {

// Built once on first use, then shared and immutable.
const icu::UnicodeSet& rightToLeftCharacterSet();
const icu::UnicodeSet& combiningCharacters();
const icu::UnicodeSet& privateUseCharacters();
const icu::UnicodeSet& cjkCharacters();

icu::UnicodeSet mutableEmptySet();
void addCharacter(icu::UnicodeSet& set, char32_t character);
// The inclusive range; nothing when last is below first.
void addCharactersFrom(icu::UnicodeSet& set, char32_t first, char32_t last);

qsizetype numberOfCharacters(const icu::UnicodeSet& set);
// The lowest and highest members; 0 for an empty set.
char32_t firstCharacter(const icu::UnicodeSet& set);
char32_t lastCharacter(const icu::UnicodeSet& set);
// The lowest member above c; 0 when there is none.
char32_t nextCharacter(const icu::UnicodeSet& set, char32_t c);

// All members in ascending order as one text.
QString stringWithCharacters(const icu::UnicodeSet& set);
// "(41, 42, 5A)"
QString stringWithCharacterNumbers(const icu::UnicodeSet& set);
// "(41-43, 5A-5A)"; U+0000 is never listed.
QString stringWithNumberRanges(const icu::UnicodeSet& set);

icu::UnicodeSet unionWith(const icu::UnicodeSet& set, const icu::UnicodeSet& other);
icu::UnicodeSet intersectionWith(const icu::UnicodeSet& set, const icu::UnicodeSet& other);
// Every UTF-16 unit of the text is a member (a pair is tested unit by unit).
bool containsAllCharactersInString(const icu::UnicodeSet& set, const QString& text);

}  // namespace CharacterSetExtensions
