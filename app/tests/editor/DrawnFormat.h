#pragma once
// What the editor tests read back from a text view: the format a character is
// drawn with.
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>

namespace editor_test {

// A character's own format with the layout's display formats (a highlighter's
// or the view's) over it.
inline QTextCharFormat drawnFormat(QTextDocument* document, int position) {
    const QTextBlock block = document->findBlock(position);
    QTextCursor cursor(document);
    cursor.setPosition(position + 1);
    QTextCharFormat format = cursor.charFormat();
    for (const QTextLayout::FormatRange& range : block.layout()->formats()) {
        const int at = position - block.position();
        if (at >= range.start && at < range.start + range.length) {
            format.merge(range.format);
        }
    }
    return format;
}

}  // namespace editor_test
