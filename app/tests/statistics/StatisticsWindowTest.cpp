#include <gtest/gtest.h>

#include <QApplication>
#include <QLayout>
#include <QCheckBox>
#include <QClipboard>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QMenu>
#include <QPalette>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "foundation/LWDefaults.h"
#include "windows/statistics/OverviewViews.h"
#include "windows/statistics/StatisticsComponents.h"
#include "windows/statistics/StatisticsPalette.h"
#include "windows/statistics/StatisticsWindow.h"
#include "windows/statistics/TabViews.h"
#include "StatisticsTestSupport.h"

namespace statistics {
namespace {

using testing::AdvancedStatistics;
using testing::SetFixture;

// Stands in for the list window: shows its statistics columns on request.
class ColumnsWindow : public QWidget {
    Q_OBJECT
  public:
    int calls = 0;
  public Q_SLOTS:
    void setUpColumnsAccordingToStatisticsMode() { ++calls; }
};

ShareCardServices noDesktop() {
    ShareCardServices services;
    services.chooseSavePath = [](QWidget*, const QString&) { return QString(); };
    return services;
}

class StatisticsWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fixture_.source.setUsageCounters({12, 5, 36, 180, 25});
        fixture_.source.setKeystrokesPerMinute(280);
        fixture_.addSet("Mail", {{"sig", "Best regards", 9}, {"addr", "Street 1", 3}});
        fixture_.addSet("Typos", {{"teh", "the", 4}}, true);
    }

    std::unique_ptr<StatisticsView> makeView() {
        auto view = std::make_unique<StatisticsView>([this] { ++doneCalls_; }, fixture_.source, noDesktop());
        view->resize(780, 700);
        return view;
    }

    SetFixture fixture_;
    int doneCalls_ = 0;
};

TEST_F(StatisticsWindowTest, WithoutTheOptionOnlyTheOverviewShows) {
    AdvancedStatistics option(false);
    auto view = makeView();
    view->show();
    ASSERT_NE(view->roiView(), nullptr);
    EXPECT_FALSE(view->roiView()->hasTabBar());
    EXPECT_EQ(view->sampleBar(), nullptr);
    EXPECT_EQ(view->roiView()->width(), 460);
    EXPECT_EQ(view->roiView()->presetLabel(), "real");
    QWidget* content = view->roiView()->tabContent();
    for (const char* name : {"HeroBanner", "StatGrid", "CardSpeedAndMultiplier", "CardAvgSaving", "CardSavingsBreakdown"}) {
        EXPECT_NE(content->findChild<QWidget*>(name), nullptr) << name;
    }
}

TEST_F(StatisticsWindowTest, TheOptionAddsTabsAndSampleFiguresAndAPresetReturnsToTheOverview) {
    AdvancedStatistics option(true);
    auto view = makeView();
    view->show();
    ASSERT_TRUE(view->roiView()->hasTabBar());
    ASSERT_NE(view->sampleBar(), nullptr);
    auto* real = view->sampleBar()->findChild<QPushButton*>("preset-real");
    ASSERT_NE(real, nullptr);
    EXPECT_TRUE(real->property("tinted").toBool());
    EXPECT_FALSE(view->sampleBar()->findChild<QPushButton*>("preset-Massive")->property("tinted").toBool());
    EXPECT_FALSE(view->sampleBar()->findChild<QPushButton*>("cardButton")->property("tinted").toBool());

    view->roiView()->selectTab(ROITab::sets);
    EXPECT_NE(view->roiView()->tabContent()->findChild<TabSetsView*>(), nullptr);
    view->sampleBar()->findChild<QPushButton*>("preset-Massive")->click();
    EXPECT_EQ(view->debugPreset(), DebugPreset::massive);
    EXPECT_EQ(view->roiView()->presetLabel(), "Massive");
    EXPECT_EQ(view->roiView()->selectedTab(), ROITab::overview);
    EXPECT_EQ(view->roiView()->stats().expCount, 892450);
    EXPECT_TRUE(view->sampleBar()->findChild<QPushButton*>("preset-Massive")->property("tinted").toBool());
    view->sampleBar()->findChild<QPushButton*>("preset-real")->click();
    EXPECT_EQ(view->roiView()->stats().expCount, 12);
}

TEST_F(StatisticsWindowTest, TabsShowTheirRowsAndEmptyStates) {
    AdvancedStatistics option(true);
    auto view = makeView();
    view->show();
    view->roiView()->selectTab(ROITab::expansions);
    auto* expansions = view->roiView()->tabContent()->findChild<TabExpansionsView*>();
    ASSERT_NE(expansions, nullptr);
    EXPECT_EQ(expansions->shownAbbreviations(), QStringList({"sig", "addr"}));
    view->roiView()->selectTab(ROITab::corrections);
    auto* corrections = view->roiView()->tabContent()->findChild<TabCorrectionsView*>();
    ASSERT_NE(corrections, nullptr);
    EXPECT_NE(corrections->findChild<QWidget*>("typoList"), nullptr);
    EXPECT_NE(corrections->findChild<QWidget*>("typo"), nullptr);
    QStringList labels;
    for (auto* label : corrections->findChildren<StatsText*>("tileLabel")) {
        labels.append(label->text());
    }
    EXPECT_EQ(labels, QStringList({"Corrections", "Per day"}));

    SetFixture empty;
    empty.source.setUsageCounters({});
    empty.source.setKeystrokesPerMinute(0);
    StatisticsView nothing([] {}, empty.source, noDesktop());
    nothing.roiView()->selectTab(ROITab::sets);
    EXPECT_NE(nothing.roiView()->tabContent()->findChild<QWidget*>("emptyState"), nullptr);
    nothing.roiView()->selectTab(ROITab::corrections);
    auto* badge = nothing.roiView()->tabContent()->findChild<StatsText*>("correctionShareBadge");
    ASSERT_NE(badge, nullptr);
    EXPECT_EQ(badge->text(), QString::fromUtf8("\u2014"));
    EXPECT_EQ(nothing.roiView()->tabContent()->findChild<AnimatingBar*>("correctionShareBar")->progress(), 0);
}

TEST_F(StatisticsWindowTest, TheSwitchWritesTheSettingEachTimeAndTellsTheListWindow) {
    AdvancedStatistics option(false);
    LWDefaults::userDefaults().setBoolForKey(false, statisticsModeKey);
    ColumnsWindow list;
    list.show();
    auto view = makeView();
    view->show();
    auto* toggle = view->roiView()->findChild<QCheckBox*>("statisticsModeSwitch");
    ASSERT_NE(toggle, nullptr);
    EXPECT_FALSE(toggle->isChecked());
    toggle->click();
    EXPECT_TRUE(LWDefaults::userDefaults().boolForKey(statisticsModeKey));
    EXPECT_EQ(list.calls, 1);
    toggle->click();
    EXPECT_FALSE(LWDefaults::userDefaults().boolForKey(statisticsModeKey));
    EXPECT_EQ(list.calls, 2);
    // The next opening starts from the stored value.
    LWDefaults::userDefaults().setBoolForKey(true, statisticsModeKey);
    auto again = makeView();
    EXPECT_TRUE(again->roiView()->findChild<QCheckBox*>("statisticsModeSwitch")->isChecked());
    LWDefaults::userDefaults().setBoolForKey(false, statisticsModeKey);
}

TEST_F(StatisticsWindowTest, DoneAndReturnRunTheHandlerAndNothingElseDoes) {
    AdvancedStatistics option(true);
    auto view = makeView();
    view->show();
    view->roiView()->selectTab(ROITab::corrections);
    view->sampleBar()->findChild<QPushButton*>("preset-Low")->click();
    EXPECT_EQ(doneCalls_, 0);
    view->roiView()->findChild<QPushButton*>("doneButton")->click();
    EXPECT_EQ(doneCalls_, 1);
    view->roiView()->setFocus();
    QTest::keyClick(view->roiView(), Qt::Key_Return);
    EXPECT_EQ(doneCalls_, 2);
    QTest::keyClick(view->roiView()->findChild<QCheckBox*>("statisticsModeSwitch"), Qt::Key_Enter);
    EXPECT_EQ(doneCalls_, 3);

    bool called = false;
    std::unique_ptr<QWidget> entry(StatisticsInterface::viewWithCompletionHandler([&called] { called = true; }));
    auto* root = qobject_cast<StatisticsView*>(entry.get());
    ASSERT_NE(root, nullptr);
    root->roiView()->done();
    EXPECT_TRUE(called);
}

TEST_F(StatisticsWindowTest, SetCardsOpenOneAtATimeAndSegmentsCarryTooltips) {
    TabSetsView tab(buildSetRows(fixture_.source), palette::statsPalette());
    tab.resize(430, 600);
    tab.show();
    EXPECT_FALSE(tab.expandedIndex());
    tab.toggleCard(0);
    EXPECT_EQ(tab.expandedIndex(), 0);
    tab.toggleCard(1);
    EXPECT_EQ(tab.expandedIndex(), 1);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    int open = 0;
    for (QWidget* card : tab.findChildren<QWidget*>("SetRowCard")) {
        open += card->property("expanded").toBool() ? 1 : 0;
    }
    EXPECT_EQ(open, 1);
    tab.toggleCard(1);
    EXPECT_FALSE(tab.expandedIndex());
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    open = 0;
    for (QWidget* card : tab.findChildren<QWidget*>("SetRowCard")) {
        open += card->property("expanded").toBool() ? 1 : 0;
    }
    EXPECT_EQ(open, 0);

    auto* bar = tab.findChild<QWidget*>("distributionBar");
    ASSERT_NE(bar, nullptr);
    QHelpEvent help(QEvent::ToolTip, QPoint(bar->width() / 2 - 5, 5), bar->mapToGlobal(QPoint(bar->width() / 2 - 5, 5)));
    QApplication::sendEvent(bar, &help);
    EXPECT_EQ(bar->toolTip(), QString::fromUtf8("Mail: 2 abbreviations · 12 expansions"));
    // The segments are worked out again when the bar's width changes (not on
    // every paint): after widening, the far right is still a segment.
    const int narrow = bar->width();
    tab.resize(860, 600);
    tab.layout()->activate();
    ASSERT_GT(bar->width(), narrow + 100);
    const QPoint right(bar->width() - 2, 5);
    QHelpEvent atRight(QEvent::ToolTip, right, bar->mapToGlobal(right));
    QApplication::sendEvent(bar, &atRight);
    EXPECT_FALSE(bar->toolTip().isEmpty());
}

TEST_F(StatisticsWindowTest, CopyImagePutsTheCardOnTheClipboard) {
    AdvancedStatistics option(false);
    auto view = makeView();
    QAction* copy = view->roiView()->shareButton()->menu()->findChild<QAction*>("copyImage");
    ASSERT_NE(copy, nullptr);
    copy->trigger();
    EXPECT_EQ(QApplication::clipboard()->image().size(), QSize(2080, 1600));
    ASSERT_NE(view->roiView()->shareButton()->menu()->findChild<QAction*>("saveImage"), nullptr);
}

TEST_F(StatisticsWindowTest, SheetHeightFollowsTheListWindow) {
    EXPECT_EQ(statisticsSheetHeight(1000), 900);
    EXPECT_EQ(statisticsSheetHeight(999), 899);
    EXPECT_EQ(statisticsSheetHeight(500), 450);
    EXPECT_EQ(statisticsSheetHeight(0), 0);
}

TEST(StatisticsComponents, CountUpAndBarsAnimateOrShowFinalValuesWhenExporting) {
    QWidget exporting;
    setExporting(exporting, true);
    auto* count = new CountUp(169, 0, LWDynamicColor(Qt::black, std::nullopt), 20, countUpDelayMs, &exporting);
    auto* bar = new AnimatingBar(1.7, LWDynamicColor(Qt::black, std::nullopt), 4, &exporting);
    exporting.show();
    EXPECT_EQ(count->text(), "169");
    EXPECT_FALSE(count->isAnimating());
    EXPECT_DOUBLE_EQ(bar->shownFraction(), 1.0);

    QWidget live;
    auto* rising = new CountUp(169, 0, LWDynamicColor(Qt::black, std::nullopt), 20, 0, &live);
    auto* growing = new AnimatingBar(0.25, LWDynamicColor(Qt::black, std::nullopt), 4, &live);
    EXPECT_EQ(rising->text(), "0");
    live.show();
    EXPECT_TRUE(rising->isAnimating());
    EXPECT_TRUE(QTest::qWaitFor([&] { return rising->text() == "169"; }, 5000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !growing->isAnimating(); }, 5000));
    EXPECT_DOUBLE_EQ(growing->shownFraction(), 0.25);
    // A new progress moves a bar on screen to its new length.
    growing->setProgress(0.5);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !growing->isAnimating(); }, 5000));
    EXPECT_DOUBLE_EQ(growing->shownFraction(), 0.5);

    EXPECT_EQ(countingNumberText(12.7, 0), "12");
    EXPECT_EQ(countingNumberText(12345, 0), "12.3K");
    EXPECT_EQ(countingNumberText(5, 1), "5.0");
    EXPECT_EQ(countingNumberText(3.14159, 2), "3.14");
    EXPECT_EQ(countUpCurve().valueForProgress(1.0), 1.0);
    EXPECT_GT(countUpCurve().valueForProgress(0.3), 0.8);  // fast start, slow finish
    EXPECT_EQ(makeSectionLabel("abc")->text(), "ABC");
}

TEST(StatisticsComponents, ReorderingExpansionsMovesBarsToTheirNewLength) {
    QList<AbbrRowStat> rows;
    auto add = [&rows](const QString& a, std::int64_t uses, std::int64_t in, std::int64_t out) {
        AbbrRowStat r;
        r.id = "0-" + a;
        r.abbreviation = a;
        r.useCount = uses;
        r.inputLength = in;
        r.outputLength = out;
        rows.append(r);
    };
    add("A", 50, 2, 6);
    add("B", 5, 2, 20);
    QuillmateStats stats;
    TabExpansionsView tab(stats, rows, {LWDynamicColor(Qt::blue, std::nullopt)});
    tab.show();
    QList<AnimatingBar*> bars = tab.shownBars();
    ASSERT_EQ(bars.size(), 2);
    EXPECT_DOUBLE_EQ(bars[0]->progress(), 1.0);
    EXPECT_DOUBLE_EQ(bars[1]->progress(), 0.1);
    tab.findChild<QPushButton*>("bestRatio")->click();
    EXPECT_FALSE(tab.sortByUses());
    EXPECT_EQ(tab.shownAbbreviations(), QStringList({"B", "A"}));
    bars = tab.shownBars();
    EXPECT_DOUBLE_EQ(bars[0]->progress(), 1.0);   // B: 5 / 5
    EXPECT_DOUBLE_EQ(bars[1]->progress(), 10.0);  // A: 50 / 5, drawn full
    EXPECT_TRUE(QTest::qWaitFor([&] { return !bars[0]->isAnimating() && !bars[1]->isAnimating(); }, 5000));
    EXPECT_DOUBLE_EQ(bars[0]->shownFraction(), 1.0);
    EXPECT_DOUBLE_EQ(bars[1]->shownFraction(), 1.0);
}

TEST(StatisticsComponents, APaletteChangeRecoloursWithoutRebuilding) {
    Appearance::setDarkAppearanceOverride(false);
    QWidget window;
    auto* text = new StatsText("x", QFont(), palette::statsPrimaryText(), &window);
    auto* card = new StatsCard(std::nullopt, &window);
    window.show();
    const QColor light = text->currentColor();
    Appearance::setDarkAppearanceOverride(true);
    QPalette dark = window.palette();
    dark.setColor(QPalette::Window, Qt::black);
    window.setPalette(dark);
    EXPECT_NE(text->currentColor(), light);
    EXPECT_EQ(text->currentColor(), QColor::fromRgbF(0.9f, 0.9f, 0.9f));
    // The same widgets, repainted in the new colours.
    EXPECT_EQ(window.findChild<StatsText*>(), text);
    EXPECT_EQ(window.findChild<StatsCard*>(), card);
    const QImage grab = card->grab().toImage();
    EXPECT_FALSE(grab.isNull());
    Appearance::setDarkAppearanceOverride(std::nullopt);
}

}  // namespace
}  // namespace statistics

#include "StatisticsWindowTest.moc"

namespace statistics {
namespace {

// Every card of the overview stays inside the 460-point column, with real
// figures and with the largest sample figures; the grabbed column is as
// wide as the column.
TEST_F(StatisticsWindowTest, OverviewCardsStayInsideTheColumn) {
    AdvancedStatistics option(true);
    const char* presets[] = {"preset-real", "preset-Low", "preset-Massive"};
    auto view = makeView();
    view->show();
    for (const char* preset : presets) {
        SCOPED_TRACE(preset);
        auto* button = view->sampleBar()->findChild<QPushButton*>(preset);
        ASSERT_NE(button, nullptr);
        button->click();
        QApplication::processEvents();
        QuillmateROIView* roi = view->roiView();
        EXPECT_EQ(roi->grab().width(), 460);
        QWidget* content = roi->tabContent();
        EXPECT_LE(content->width(), 460);
        for (const char* name :
             {"HeroBanner", "StatGrid", "CardSpeedAndMultiplier", "CardAvgSaving", "CardSavingsBreakdown"}) {
            auto* card = content->findChild<QWidget*>(name);
            ASSERT_NE(card, nullptr) << name;
            const QRect inColumn(card->mapTo(roi, QPoint(0, 0)), card->size());
            EXPECT_GE(inColumn.left(), 14) << name;
            EXPECT_LE(inColumn.right(), 460 - 14) << name << " is " << card->width() << " wide, at least "
                                                  << card->minimumSizeHint().width();
        }
    }
}

}  // namespace
}  // namespace statistics

namespace statistics {
namespace {

// Every text of the overview shows whole at the window's fixed width: the
// chips of large savings go onto a second line, the narrow middle captions
// of the speed card wrap, nothing ends in an ellipsis. Counted figures are
// left out (they count up while shown).
TEST_F(StatisticsWindowTest, OverviewTextsAreNeverCutShort) {
    AdvancedStatistics option(true);
    auto view = makeView();
    view->show();
    for (const char* preset : {"preset-real", "preset-Low", "preset-Medium", "preset-High", "preset-Massive"}) {
        SCOPED_TRACE(preset);
        auto* button = view->sampleBar()->findChild<QPushButton*>(preset);
        ASSERT_NE(button, nullptr);
        button->click();
        QApplication::processEvents();
        QWidget* content = view->roiView()->tabContent();
        for (const ContextChip* chip : content->findChildren<ContextChip*>()) {
            EXPECT_GE(chip->width(), chip->sizeHint().width()) << "a chip is cut short";
        }
        for (const StatsText* text : content->findChildren<StatsText*>()) {
            if (text->inherits("statistics::CountUp") || !text->isVisible()) {
                continue;
            }
            if (text->hasHeightForWidth()) {
                EXPECT_GE(text->height(), text->heightForWidth(text->width())) << text->text().toStdString();
            } else {
                EXPECT_GE(text->width(), QFontMetrics(text->font()).horizontalAdvance(text->text()))
                    << text->text().toStdString();
            }
        }
    }
    // With the option, the high sample figures put both chips in the banner.
    view->sampleBar()->findChild<QPushButton*>("preset-High")->click();
    QApplication::processEvents();
    EXPECT_EQ(view->roiView()->tabContent()->findChildren<ContextChip*>().size(), 2);
}

}  // namespace
}  // namespace statistics

namespace statistics {
namespace {

// The sheet stays open while the person types on in another window: an
// expansion counted meanwhile brings fresh figures on the tab that shows,
// rather than the figures of the moment it opened; sample figures stay.
TEST_F(StatisticsWindowTest, AnExpansionCountedWhileOpenRefreshesTheFigures) {
    AdvancedStatistics option(true);
    auto view = makeView();
    view->show();
    view->roiView()->selectTab(ROITab::expansions);
    ASSERT_EQ(view->roiView()->stats().expCount, 12);
    LWDefaults& defaults = LWDefaults::userDefaults();
    fixture_.source.setUsageCounters({13, 5, 39, 192, 25});
    defaults.setObjectForKey(QString::number(defaults.integerForKey(expansionCountKey) + 1),
                             expansionCountKey);
    QTRY_COMPARE_WITH_TIMEOUT(view->roiView()->stats().expCount, std::int64_t(13), 4000);
    EXPECT_EQ(view->roiView()->selectedTab(), ROITab::expansions);

    view->sampleBar()->findChild<QPushButton*>("preset-Low")->click();
    const std::int64_t sample = view->roiView()->stats().expCount;
    fixture_.source.setUsageCounters({14, 5, 42, 204, 25});
    defaults.setObjectForKey(QString::number(defaults.integerForKey(expansionCountKey) + 1),
                             expansionCountKey);
    QTest::qWait(100);
    EXPECT_EQ(view->roiView()->stats().expCount, sample);
}

}  // namespace
}  // namespace statistics
