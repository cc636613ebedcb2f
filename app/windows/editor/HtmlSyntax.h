#pragma once
// Colouring of HTML expansions in the expansion editor: text, tags, tag names
// and comments, in one font size. The ranges are a pure function of the text;
// HTMLFormatter shows them as a QSyntaxHighlighter, so colouring only changes
// how the text is drawn: the document, its undo history and the rule stay
// untouched. A tag or comment may span lines: each line starts in the state
// the line before it ended in.
#include <QColor>
#include <QFont>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringView>
#include <QSyntaxHighlighter>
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

// Where a piece of text leaves the scan: outside tags, inside a tag's name,
// inside a tag after its name, or inside a comment.
enum class HtmlScanState { Text = 0, InTagName = 1, InTag = 2, InComment = 3 };

// Appends the ranges of `text`, scanned from `state`, in drawing order (a
// tag's name comes after its tag and is drawn over it); answers the state at
// the end of the text.
HtmlScanState scanHtml(QStringView text, HtmlScanState state, QList<HtmlRange>& ranges);
// The ranges of a whole text.
QList<HtmlRange> htmlSyntaxRanges(const QString& text);

// The expansion editor's font size from the "expFontSize" setting: 0 or less
// is the system's standard size (answered as 0), else clamped to 9…24.
double clampedExpansionFontSize(double stored);
// The expansion editor's magnification from "zoomExpansion" (per cent):
// clamped to 50…400, as a factor.
double clampedExpansionZoom(double storedPercent);

// The format of one kind, made once per process from the font size setting.
QTextCharFormat htmlFormat(HtmlKind kind, bool dark);

// Colours the HTML text of an expansion editor while it is switched on;
// edits of the text are coloured as they happen.
class HTMLFormatter : public QSyntaxHighlighter {
    Q_OBJECT
  public:
    explicit HTMLFormatter(QTextEdit* textView);
    // Shows the kind's format on [start, end) of the line being coloured
    // (positions within that line); a kind above 3 is logged and ignored.
    void formatFromToAs(qsizetype start, qsizetype end, int kind);
    // Switches the colouring on for the view's text and colours all of it.
    void applySyntaxColors();
    // Switches the colouring off (a rule of another kind is shown).
    void removeSyntaxColors();
    bool isColouring() const { return document() != nullptr; }

  protected:
    void highlightBlock(const QString& text) override;

  private:
    QPointer<QTextEdit> textView_;
};

}  // namespace editor
