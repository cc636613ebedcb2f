#pragma once
// Small pieces of the expansion language's marker syntax, read and written in
// one place so that the editor's assistants, the expansion processor and the
// importers of foreign files agree: the choice list of a pop-up input field
// ("Yes:1|No:0|..."), the quoting of items that hold delimiters, the default
// value in angle brackets at the end of an input-field marker, the brace
// balance of a text, and the escaping of literal braces.
//
// Everywhere here a "{" directly followed by "." and a "}" directly preceded
// by "." are not braces: that is how the language writes literal braces.
#include <QChar>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

namespace MarkerSyntax {

struct QuotePair {
    QChar open;
    QChar close;
};

// The six quote pairs in the order they are tried: "" '' “” «» ‘’ ‹›.
const QList<QuotePair>& quotePairs();

// What the item reader answers for a last item "..." or "…": the free-text
// entry of a pop-up. Never stored in a choice list.
inline const QString freeTextToken = QStringLiteral(u"\u2327_OTHER_ITEM_AT_END_\u2327");

// One entry of a pop-up's choice list.
struct Choice {
    std::optional<QString> title;   // shown in the pop-up
    std::optional<QString> result;  // the value when it differs from the title
    bool other = false;             // the free-text entry
    bool operator==(const Choice&) const = default;
};
using ChoiceList = QList<Choice>;

// One item of a choice list starting at `index`, which is advanced to the
// delimiter (or "|") that ends it, or to the end. Quoted items keep their
// text unchanged; a plain last item "..." or "…" gives `freeTextToken`.
QString itemStringStartingAt(qsizetype& index, QChar delimiter, const QString& text);

// "Yes:1|No:0|..." → its entries; titles are trimmed and single-spaced,
// entries with an empty title are dropped.
ChoiceList choicesFromString(const QString& text);
// The inverse of choicesFromString for the lists it produces.
QString stringFromChoices(const ChoiceList& choices);

// The text with the contents of every outermost brace pair removed ("{}").
QString stringWithoutNestedBraces(const QString& text);
// The text, put in quotes when needed so that it stays one item before the
// terminator.
QString quotedString(const QString& text, const QString& terminator);

// The default value in angle brackets, quoted when needed.
QString wrappedDefaultValue(const QString& value);
// (text before the default, default) of a text ending in "<default>".
std::optional<std::pair<QString, QString>> extractDefaultValueFromString(const QString& text);

// Whether opening and closing braces balance (their order does not matter).
bool bracesOKInString(const QString& text);

// Text from elsewhere made literal: every "{" becomes "{." and every "}"
// becomes ".}", so nothing in it is read as a marker.
QString escapedBraces(const QString& text);

}  // namespace MarkerSyntax
