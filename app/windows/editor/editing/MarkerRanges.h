#pragma once
// The brace grammar of the expansion language as the editor sees it: where
// markers begin and end in an expansion, which marker the caret is in, and
// the pure text edits around markers (the one cursor marker, the two special
// line breaks). A marker opens with "{" and closes with "}"; "{." never opens
// one and ".}" never closes one. A double-brace marker ("{{...}}") ends only
// at "}}". An unbalanced brace is no marker.
#include <QList>
#include <QString>
#include <QStringView>

class QTextDocument;

namespace editor::editing {

struct MarkerRange {
    qsizetype location = 0;
    qsizetype length = 0;
    qsizetype end() const { return location + length; }
    bool isEmpty() const { return length == 0; }
    bool operator==(const MarkerRange&) const = default;
};

inline const QString cursorMarker = QStringLiteral("{^}");
// Put before a line feed typed with Alt+Return: the line break does not expand.
inline constexpr QChar nonExpandingLineBreakMark{0x21A9};
// Replaces a line feed typed with Shift+Return.
inline constexpr QChar lineSeparator{0x2028};

// The index just after the brace that closes the marker opened at `open`, or
// 0 when it is not closed. Scans from the brace on: for one marker, as the
// editor asks about it; markerRanges does all markers in one pass.
qsizetype findMatchingBrace(QStringView text, qsizetype open);

// Every marker of the text, nested ones too, in order of their start; "{{"
// is examined once, as a double-brace marker. One linear pass.
QList<MarkerRange> markerRanges(QStringView text);

// The marker the selection is in: for a caret strictly inside (not at either
// edge), for a selection wholly inside; the shortest such marker, the
// leftmost of equally short ones; an empty range at 0 for none.
MarkerRange rangeOfMarkerAtSelection(const QList<MarkerRange>& ranges, qsizetype location,
                                     qsizetype length);

// Removes every "{^}" one after another until none is left (removing one
// may join two halves into another). `tracked` is a position in the text
// that is kept pointing at the same character.
void removeCursorPositionMarkers(QString& text, qsizetype* tracked = nullptr);

// The text after an assistant's result replaced a range, and the selection
// that follows. The cursor marker is kept once only: the new one stays and
// every other one goes; its place is computed from the markers removed
// before it, so characters already in the text cannot be mistaken for it.
struct MarkerReplacement {
    QString text;
    MarkerRange selection;
};
MarkerReplacement replaceMarkerAtRange(const QString& text, MarkerRange range,
                                       const QString& replacement);

// The inserted form of a marker chosen from the marker menu: a template with
// a "[placeholder]" loses the first "[" and the first "]", and the text that
// stood between them is to be selected (relative to the start of the text).
struct MarkerInsertion {
    QString text;
    MarkerRange selection;  // relative to the insertion point; empty: caret after it
};
MarkerInsertion markerInsertion(const QString& marker);

// The document's text as the rule stores it: paragraphs joined with line
// feeds, line separators (Shift+Return) kept as U+2028.
QString expansionPlainText(const QTextDocument& document);

}  // namespace editor::editing
