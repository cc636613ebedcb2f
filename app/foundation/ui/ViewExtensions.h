#pragma once
// What the windows share about views: animated vertical scrolling to a
// rectangle, split positions and table columns as arrays the settings can
// store, display-only text, and text views whose copy goes through the
// application's clipboard manager. What the desktop has no counterpart for
// (visual-effect views, per-view scaling, expansion tool tips) answers the
// neutral value.
#include <QMimeData>
#include <QTextEdit>
#include <QVariantList>

#include <functional>
#include <optional>

class QHeaderView;
class QScrollArea;
class QSplitter;
class QTableView;
class QWidget;

namespace LWViewExtensions {

void bringToFrontInsideSuperView(QWidget& view);

// The new vertical origin of the scrolled content that brings the wanted
// span into the visible one, or nothing when it is visible already. A span
// taller than the visible one is cut to it, keeping its larger-y end with
// preferTop and its start otherwise.
std::optional<double> verticalScrollOrigin(double visibleY, double visibleHeight, double boundsY,
                                           double wantY, double wantHeight, bool preferTop);
// Scrolls the enclosing scroll area (animated) so that the rectangle, in the
// view's coordinates, is visible; true when it scrolled.
bool animatedVerticalScrollRectToVisible(QWidget& view, const QRect& rect, bool preferTop);
bool scrollRectToVisibleAnimated(QWidget& view, const QRect& rect, bool animated);
// Animates the enclosing scroll area to show the point (in the view's
// coordinates) at its top left, kept inside the scrollable range.
void scrollPointAnimated(QWidget& view, const QPoint& point);

// Calls back when the desktop's light or dark appearance changes (the
// application palette changes); returns an id for unregistering.
int registerDarkModeNotifications(QWidget& view, std::function<void()> action);
void unregisterDarkModeNotifications(QWidget& view);

// No visual-effect views or per-view scaling on this desktop.
inline QWidget* enclosingVisualEffectView(const QWidget&) {
    return nullptr;
}
inline QWidget* wrapInVisualEffectView(QWidget&) {
    return nullptr;
}
inline double scale(const QWidget&) {
    return 1.0;
}

}  // namespace LWViewExtensions

namespace SplitViewExtensions {

// One size per pane: widths side by side, heights stacked.
QVariantList splitDistribution(const QSplitter& splitter);
// Restores sizes saved for the same number of panes; anything else is ignored.
void restoreSplitDistribution(QSplitter& splitter, const QVariantList& distribution);

}  // namespace SplitViewExtensions

namespace TableViewExtensions {

// The role under which a table's header names each column's identifier;
// columns without one are named by their header text.
constexpr int ColumnIdentifierRole = Qt::UserRole + 1;

// [identifier, width, identifier, width, ...] in display order.
QVariantList columnOrder(const QTableView& table);
// Moves each saved column to its saved position with its saved width; an
// unknown identifier still uses up its position.
void restoreColumnOrder(QTableView& table, const QVariantList& order);

}  // namespace TableViewExtensions

// Display-only text: never takes focus, its selection never changes.
class NoFocusTextView : public QTextEdit {
    Q_OBJECT
  public:
    explicit NoFocusTextView(QWidget* parent = nullptr);
};

// A text view whose copy hands what it wrote to the clipboard manager, so that
// the manager owns the clipboard with exactly these formats.
class LWCopyTextView : public QTextEdit {
    Q_OBJECT
  public:
    using Publisher = std::function<void(QMimeData* data)>;
    explicit LWCopyTextView(Publisher publisher, QWidget* parent = nullptr)
        : QTextEdit(parent), publisher_(std::move(publisher)) {}
    void copy();

  protected:
    void keyPressEvent(QKeyEvent* event) override;

  private:
    Publisher publisher_;
};
