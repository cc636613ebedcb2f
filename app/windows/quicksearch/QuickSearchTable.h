#pragma once
// The result table of quick search: three columns (a marker for calculation
// and recent rows, the rule's left-hand text, its right-hand text or
// picture), the row heights, the table's height and place under the field,
// the measured width of the left column, tooltips and the matches line. The
// sizes are pure functions so that they can be checked without a screen.
#include "windows/quicksearch/QuickSearchEngine.h"

#include <QAbstractTableModel>
#include <QFontMetricsF>
#include <QRect>
#include <QStyledItemDelegate>

#include <functional>

namespace quicksearch {

namespace table {

inline constexpr int rowHeight = 19;
inline constexpr int paletteRowHeight = 32;
inline constexpr int intercellSpacing = 2;
inline constexpr int extraHeight = 20;
inline constexpr int gapBelowField = 3;
inline constexpr int lowestBottom = 10;
inline constexpr int paletteFontSize = 24;
inline constexpr int leftMinimumWidth = 50;
inline constexpr int leftMaximumWidth = 300;
inline constexpr int measuringStopsAt = 292;
inline constexpr int leftExtraWidth = 8;
inline constexpr int paletteLeftWidth = 80;
inline constexpr int rightMinimumWidth = 200;

inline constexpr QChar recentMarker(0x25CF);
inline constexpr QChar calculationMarker(0x25A0);

// 32 when the results are palette characters, else 19.
int tableRowHeight(int paletteMatches);
// One row's height: the row height, or the scaled picture when higher.
int heightOfRow(const QuickSearchMatch &match, int paletteMatches);
// The rows, the spacing between and around them, and 20 more.
int tableHeight(const QList<QuickSearchMatch> &matches, int paletteMatches);
// The marker column's text for a relevance.
QString markerForRelevance(double relevance);
// "no match" (only for a non-empty search), "1 match", "%1 matches"; empty
// when the line is hidden.
QString matchesLine(qsizetype total, bool searchTextEmpty);

// Where the table goes inside a window `windowHeight` high, its top 3 below
// the field's bottom edge and its bottom never closer than 10 to the
// window's bottom (y grows downwards).
QRect tableFrame(int fieldBottom, int x, int width, int height, int windowHeight);

// The left column's width: 80 for palette rows, `fixedWidth` ("qsaw") when
// 50 or more, else measured with `measure` over the rows (every row when
// `fixedWidth` is 1, else those at least as long as the last measured one),
// stopping at 292; at least 50; then 8 wider and at most 300.
int leftColumnWidth(const QList<QuickSearchMatch> &matches, int paletteMatches, int fixedWidth,
                    const std::function<double(const QString &)> &measure);

// A right-column text needs a tooltip when it has a line feed or is drawn
// wider than its cell.
bool needsTooltip(const QString &text, double drawnWidth, double cellWidth);

// The right column's text of a palette row: visible blanks become blanks,
// and the code point follows in hexadecimal and decimal.
QString paletteRightColumn(const QString &name, char32_t code);

} // namespace table

// The results as the table shows them.
class QuickSearchTableModel final : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { MarkerColumn = 0, LeftColumn = 1, RightColumn = 2 };
    // The row's rule (Abbreviation*) for the delegates.
    static constexpr int RuleRole = Qt::UserRole + 1;

    explicit QuickSearchTableModel(QObject *parent = nullptr);

    void setResults(QList<QuickSearchMatch> matches, int paletteMatches);
    const QList<QuickSearchMatch> &matches() const { return matches_; }
    int paletteMatches() const { return paletteMatches_; }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    QList<QuickSearchMatch> matches_;
    int paletteMatches_ = 0;
};

// Draws the left and right columns in the set editor's display forms: a
// set's fixed prefix and suffix coloured, a commented rule's text grey, line
// breaks shown; pictures for picture rules.
class QuickSearchDelegate final : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override;
};

} // namespace quicksearch
