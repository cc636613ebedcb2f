#pragma once
// Colouring of HTML expansions in the expansion editor: text, tags, tag names
// and comments, in one font size. The ranges are a pure function of the text;
// HTMLFormatter applies them as a QSyntaxHighlighter over the whole document
// (a tag or comment may span lines).
#include <QColor>
#include <QFont>
#include <QList>
#include <QPointer>
#include <QString>
#include <QTextCharFormat>

class QTextEdit;

namespace editor {

enum class HtmlKind { Text = 0, Tag = 1, TagName = 2, Comment = 3 };

struct HtmlRange {
    qsizetype start = 0;
    qsizetype end = 0;  // exclusive
    HtmlKind kind = HtmlKind::Text;
    bool operator==(const HtmlRange&) const = default;
};

// The ranges in drawing order: a tag's name comes after its tag and is drawn
// over it.
QList<HtmlRange> htmlSyntaxRanges(const QString& text);

// The expansion editor's font size from the "expFontSize" setting: 0 or less
// is the system's standard size (answered as 0), else clamped to 9…24.
double clampedExpansionFontSize(double stored);
// The expansion editor's magnification from "zoomExpansion" (per cent):
// clamped to 50…400, as a factor.
double clampedExpansionZoom(double storedPercent);

// The format of one kind, made once per process from the font size setting.
QTextCharFormat htmlFormat(HtmlKind kind, bool dark);

// Colours the HTML text of an expansion editor.
class HTMLFormatter {
  public:
    explicit HTMLFormatter(QTextEdit* textView);
    // Sets the kind's format on [start, end) of the view's text.
    void formatFromToAs(qsizetype start, qsizetype end, int kind);
    // Clears all formats and colours the whole text.
    void applySyntaxColors();

  private:
    QPointer<QTextEdit> textView_;
};

}  // namespace editor
