#pragma once
// The sets, expansions and corrections tabs. Each is built from the figures
// and rows handed down by the window and keeps only its own view state (the
// open set card, the list order).
#include <QList>
#include <QWidget>

#include <optional>

#include "foundation/ui/DynamicColor.h"
#include "windows/statistics/SetRows.h"
#include "windows/statistics/StatisticsFigures.h"
#include "windows/statistics/TabFigures.h"

class QVBoxLayout;

namespace statistics {

class AnimatingBar;
class StatsCard;

// A card with a centred title and hint (no data yet).
StatsCard* makeEmptyStateCard(const QString& titleKey, double titleSize, const QString& hintKey, int inset);

class TabSetsView : public QWidget {
    Q_OBJECT
  public:
    TabSetsView(QList<SetRowStat> sets, QList<LWDynamicColor> colors, QWidget* parent = nullptr);
    // The position (in sets-by-usage order) of the open card, if any.
    std::optional<int> expandedIndex() const { return expanded_; }
    // Opens or closes the card at the position; opening closes any other.
    void toggleCard(int index);

  private:
    void rebuildCards();

    QList<SetRowStat> sets_;
    SetsFigures figures_;  // of sets_, worked out once
    QList<LWDynamicColor> colors_;
    std::optional<int> expanded_;
    QVBoxLayout* cards_ = nullptr;
};

class TabExpansionsView : public QWidget {
    Q_OBJECT
  public:
    TabExpansionsView(const QuillmateStats& stats, QList<AbbrRowStat> topExpansions, QList<LWDynamicColor> colors,
                      QWidget* parent = nullptr);
    bool sortByUses() const { return sortByUses_; }
    void setSortByUses(bool byUses);
    // The shown list rows' abbreviations, in order, and their bars.
    QStringList shownAbbreviations() const;
    QList<AnimatingBar*> shownBars() const;

  private:
    void fillList();

    QuillmateStats stats_;
    QList<AbbrRowStat> rows_;
    QList<LWDynamicColor> colors_;
    bool sortByUses_ = true;
    QVBoxLayout* list_ = nullptr;
    QList<QWidget*> rowWidgets_;  // by position in topExpansions
    QList<AnimatingBar*> rowBars_;
};

class TabCorrectionsView : public QWidget {
    Q_OBJECT
  public:
    TabCorrectionsView(const QuillmateStats& stats, QList<AbbrRowStat> topCorrections, QWidget* parent = nullptr);
};

}  // namespace statistics
