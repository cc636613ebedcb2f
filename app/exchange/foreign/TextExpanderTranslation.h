#pragma once
// TextExpander's percent markers (dates, times, keys, cursor, clipboard,
// fill-ins, optional parts, pop-ups, date arithmetic, nested snippets) turned
// into this application's marker syntax. The snippet's own braces are made
// literal first, so text from the file never becomes a marker of ours; only
// the markers the translation writes are live.
#include <QString>

#include "foundation/text/AttributedString.h"

namespace exchange::foreign {

// Whether the text holds at least one TextExpander marker (the detection list
// that also tells a CSV export of a TextExpander group from other CSV files).
bool expansionContainsTEMarker(const QString& text);

// The translated text. Every step is one pass over the text, so the time
// grows with the length of the snippet, not with its square.
// `atEnd`: the text ends the snippet, so cursor keys at its end are moved
// keys (a run of formatted text in the middle of a snippet passes false).
QString translateTEText(const QString& text, bool atEnd = true);

// The same for formatted text: each run of equal formats keeps its format;
// runs that one marker spans are translated together and take the format
// of the first of them.
AttributedString translateTEText(const AttributedString& text);

}  // namespace exchange::foreign
