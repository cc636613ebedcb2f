#pragma once
// Formatted text as RTF, the form in which formatted expansions are stored
// and exchanged. Qt reads no RTF and Debian packages no RTF library, so this
// small reader and writer cover what the application's formatted text holds:
// font families and sizes, bold, italic, underline, strike-through, text and
// background colours, Unicode (\uN) and code-page (\'hh) characters, paragraph
// and line breaks, tabs, and pictures embedded as PNG (\pict\pngblip).
// Destinations the reader does not know (style sheets, document information,
// "\*" groups) are skipped whole.
//
// Reading never throws and never gives up silently: a document that is not
// RTF, or is damaged (unbalanced braces, too deep nesting, a cut-off end),
// gives the characters that could be read, without formats, and the reason,
// which is also logged. The reason names positions only, never the text.
#include <QByteArray>
#include <QString>

#include "foundation/text/AttributedString.h"

namespace RtfCodec {

struct ReadResult {
    // The formatted text; plain text only when reading failed.
    AttributedString text;
    // Empty when the whole document was read; otherwise why it was not.
    QString failureReason;

    bool ok() const { return failureReason.isEmpty(); }
};

// Reads RTF bytes.
ReadResult read(const QByteArray& rtf);

// Writes the text as an RTF document (ASCII bytes; every other character as
// \uN). Attachments that carry picture data are embedded as PNG pictures.
QByteArray write(const AttributedString& text);

// Whether the bytes begin like an RTF document ("{\rtf", leading blanks allowed).
bool looksLikeRtf(const QByteArray& data);

}  // namespace RtfCodec
