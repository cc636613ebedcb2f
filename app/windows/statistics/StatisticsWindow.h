#pragma once
// The statistics window's content: the root view (figures, rows, and the
// sample-figure bar behind the hidden option " advanced statistics") and the
// 460-wide tabbed view with its statistics-mode switch, Share and Done. The
// caller hosts the view in its sheet and closes the sheet from the handler,
// which runs on Done or Return and at no other time.
#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include "foundation/LWDefaults.h"
#include "windows/statistics/SetRows.h"
#include "windows/statistics/ShareCard.h"
#include "windows/statistics/StatisticsFigures.h"

class QScrollArea;
class QToolButton;

namespace statistics {

class StatisticsSource;

enum class ROITab { overview = 0, sets = 1, expansions = 2, corrections = 3 };

// The setting the switch writes.
extern const QString statisticsModeKey;  // "statisticsMode"
// The slot a window offers to show or hide its statistics columns.
inline constexpr const char* statisticsColumnsSlot = "setUpColumnsAccordingToStatisticsMode()";

// The sheet's height for an editor window of that height: 0.9 of it, rounded,
// at most 900.
int statisticsSheetHeight(double editorWindowHeight);
inline constexpr int statisticsSheetWidth = 780;

class QuillmateROIView : public QWidget {
    Q_OBJECT
  public:
    QuillmateROIView(const QuillmateStats& stats, QList<SetRowStat> setsData, std::function<void()> onDone,
                     const QString& presetLabel, ShareCardServices shareServices, QWidget* parent = nullptr);

    const QString& presetLabel() const { return presetLabel_; }
    const QuillmateStats& stats() const { return stats_; }
    ROITab selectedTab() const { return selectedTab_; }
    void selectTab(ROITab tab);
    bool hasTabBar() const { return tabBar_ != nullptr; }
    QWidget* tabContent() const { return content_; }
    bool statisticsMode() const { return statisticsMode_; }
    // The switch's action: stores the value and tells the window that shows
    // the statistics columns.
    void setStatisticsMode(bool on);
    void done();
    QToolButton* shareButton() const { return share_; }

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    void showSelectedTab();

    QuillmateStats stats_;
    QList<SetRowStat> setsData_;
    QList<AbbrRowStat> expansionRows_;   // ranked once from setsData_
    QList<AbbrRowStat> correctionRows_;  // ranked once from setsData_
    std::function<void()> onDone_;
    QString presetLabel_;
    ShareCardServices shareServices_;
    ROITab selectedTab_ = ROITab::overview;
    bool statisticsMode_ = false;
    QWidget* tabBar_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* content_ = nullptr;
    QToolButton* share_ = nullptr;
};

// While it is shown, an expansion or correction counted elsewhere (the
// person types on in another window with the sheet open) brings fresh
// figures, on the tab that was showing.
class StatisticsView : public QWidget, private LWDefaultObserver {
    Q_OBJECT
  public:
    StatisticsView(std::function<void()> completionHandler, const StatisticsSource& source,
                   ShareCardServices shareServices = ShareCardServices::defaults(), QWidget* parent = nullptr);

    StatisticsView(std::function<void()> completionHandler, std::shared_ptr<const StatisticsSource> source,
                   ShareCardServices shareServices = ShareCardServices::defaults(), QWidget* parent = nullptr);

    std::optional<DebugPreset> debugPreset() const { return debugPreset_; }
    // Replaces the tabbed view by a fresh one with these figures.
    void setDebugPreset(std::optional<DebugPreset> preset);
    QuillmateROIView* roiView() const { return roi_; }
    // The sample-figure bar; none without the option.
    QWidget* sampleBar() const { return sampleBar_; }
    // The sample bar's Card button: saves the share card of these figures.
    void exportCard();

  private:
    void buildContent();
    void tintSampleButtons();
    void defaultChanged(const QString& key) override;
    bool refreshPending_ = false;

    std::function<void()> completionHandler_;
    const StatisticsSource& source_;
    // Keeps an installed source alive while the window reads it.
    std::shared_ptr<const StatisticsSource> keptSource_;
    ShareCardServices shareServices_;
    std::optional<DebugPreset> debugPreset_;
    QuillmateROIView* roi_ = nullptr;
    QWidget* sampleBar_ = nullptr;
};

// The entry point: a new view whose handler runs on Done (or Return). The
// caller owns and sizes it.
class StatisticsInterface {
  public:
    static QWidget* viewWithCompletionHandler(std::function<void()> handler, QWidget* parent = nullptr);
};

QString presetLabel(std::optional<DebugPreset> preset);

}  // namespace statistics
