#pragma once
// The overview: hero banner, keystrokes and firing counts, typing speed and
// multiplier, average saving, and the split of the savings. Each view is
// built from the figures record and keeps nothing.
#include <QWidget>

#include "windows/statistics/StatisticsFigures.h"

namespace statistics {

// The banner paints its own gradient in the light or dark variant.
class HeroBanner : public QWidget {
    Q_OBJECT
  public:
    explicit HeroBanner(const QuillmateStats& stats, QWidget* parent = nullptr);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
};

QWidget* makeStatGrid(const QuillmateStats& stats, QWidget* parent = nullptr);
QWidget* makeCardSpeedAndMultiplier(const QuillmateStats& stats, QWidget* parent = nullptr);
QWidget* makeCardAvgSaving(const QuillmateStats& stats, QWidget* parent = nullptr);
QWidget* makeCardSavingsBreakdown(const QuillmateStats& stats, QWidget* parent = nullptr);

// The five views in order, in one column.
void addOverviewViews(QLayout& column, const QuillmateStats& stats);

}  // namespace statistics
