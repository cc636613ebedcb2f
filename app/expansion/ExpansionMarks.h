#pragma once
// The in-band marks that a processed expansion carries to the output side:
// where the cursor goes, the buffer limit, the separators around a special
// action (a key, a delay, a menu command, a paste) and the marks around a
// nested region. The output side compares them literally, so their
// characters are fixed here once.
#include <QString>

namespace ExpansionMarks {

// "\⧩/" (U+005C U+29E9 U+002F)
const QString& cursorMoveUnicodeMark();
// "[:⟦:[" (U+005B U+003A U+27E6 U+003A U+005B)
const QString& bufferLimitMark();
// "[⧨:[" (U+005B U+29E8 U+003A U+005B)
const QString& expansionSeparatorBeginMark();
// "]:⧩]" (U+005D U+003A U+29E9 U+005D)
const QString& expansionSeparatorEndMark();
// "[⟪:[" (U+005B U+27EA U+003A U+005B)
const QString& beginOfNestedExpansionMark();
// "]:⟫]" (U+005D U+003A U+27EB U+005D)
const QString& endOfNestedExpansionMark();

// Begin mark, content, end mark: one special action.
QString expansionSeparatorWithContent(const QString& content);

// "<!-- HTML Expansion-->\n": a plain expansion that begins with it is HTML.
const QString& htmlPrefix();
// The line-join mark "↩" followed by a line feed.
const QString& lineJoinMark();
inline constexpr QChar hookCharacter = QChar(0x21A9);

// The text with every mark written as a readable tag ("<cursor>",
// "<sep:content>", "<limit>", "<nest>", "</nest>") so that a processed text
// can be printed and compared; a literal "<" is written "<<".
QString escapedForDisplay(const QString& processed);

}  // namespace ExpansionMarks
