#pragma once
// Suggestion mode: quick search opened with the text the user has just typed
// seeds its field with the end of it, and a chosen rule replaces as much of
// the typed text as its abbreviation begins with.
#include <QString>

namespace quicksearch {

// The tail of the typed text that seeds the field: its trailing run of
// letters and digits when it ends in one, else its trailing run of special
// characters (above U+0020 and none of the typing buffer's in-band marks);
// empty otherwise.
QString suggestionPatternForTypedText(const QString &typed);

// What the chosen rule replaces: the longest tail of `typed` longer than
// `pattern` that the abbreviation begins with (case- and
// diacritic-insensitive), else the pattern; empty without a pattern.
QString suggestionMatchForAbbreviation(const QString &typed, const QString &pattern, const QString &abbreviation);

} // namespace quicksearch
