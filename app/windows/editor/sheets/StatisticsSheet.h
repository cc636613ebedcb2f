#pragma once
// The statistics in a sheet of the set editor, 780 points wide and nine
// tenths of the editor window high (at most 900), around the statistics
// window's own view; and the statistics columns of the rule table, which
// the "statisticsMode" setting shows in place of the options symbol.
#include <QDialog>

#include <functional>

class QHeaderView;
class LWDefaults;

namespace editor::sheets {

// round(0.9 × the window's height), at most 900; 0 without a window.
int statisticsSheetHeight(int windowHeight);

// The rule table's columns in statistics mode: the options symbol hidden,
// last use and use count shown, last use first (a count column left of the
// last-use column is moved behind it, once). Out of the mode the other way
// round. Logical column indices; -1 for a column the table lacks. True
// when the columns were swapped.
bool setUpColumnsForStatisticsMode(QHeaderView& header, bool statisticsMode, int optionsSymbol,
                                   int lastUsed, int useCount);

class StatisticsSheet final : public QDialog {
    Q_OBJECT
  public:
    // The view from the statistics window; its Done ends the sheet. Tests
    // hand in a plain widget maker.
    using ViewMaker = std::function<QWidget*(std::function<void()> done, QWidget* parent)>;

    StatisticsSheet(int windowHeight, ViewMaker maker, QWidget* parent = nullptr);
    static ViewMaker statisticsWindowView();
};

}  // namespace editor::sheets
