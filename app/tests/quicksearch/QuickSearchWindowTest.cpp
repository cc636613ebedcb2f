// The quick search window offscreen: opening and placement, the field, the
// keys, choosing (insertion after the keyboard went back to the window typed
// in, the set editor with Control), suggestion mode, the calculator's
// variables, and the result table's sizes.
#include <gtest/gtest.h>

#include "expansion/ExpansionCalculatorService.h"
#include "foundation/LWDefaults.h"
#include "model/RuleModelTestSupport.h"
#include "platform/sim/FakeClock.h"
#include "platform/sim/FocusControlSim.h"
#include "windows/quicksearch/QuickSearchController.h"
#include "windows/quicksearch/QuickSearchSuggestion.h"
#include "windows/quicksearch/QuickSearchTable.h"
#include "windows/quicksearch/QuickSearchVariables.h"
#include "windows/quicksearch/QuickSearchWindow.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest/QTest>

namespace {

using namespace quicksearch;

TEST(QuickSearchSuggestionTest, PatternAndReplacedText) {
    struct Case {
        const char *typed;
        const char *pattern;
    };
    for (const Case &c : {Case{"see yo", "yo"}, Case{"hello", "hello"}, Case{"ends with space ", ""},
                          Case{"line\u21A9", ""}, Case{"smile :-)", ":-)"}, Case{"", ""}, Case{"a1b2", "a1b2"}})
        EXPECT_EQ(suggestionPatternForTypedText(QString::fromUtf8(c.typed)), QString::fromUtf8(c.pattern)) << c.typed;

    // Choosing "see you" removes all of "see yo"; "yogurt" only "yo".
    EXPECT_EQ(suggestionMatchForAbbreviation("see yo", "yo", "see you"), "see yo");
    EXPECT_EQ(suggestionMatchForAbbreviation("see yo", "yo", "yogurt"), "yo");
    EXPECT_EQ(suggestionMatchForAbbreviation("I said Café", "Café", "cafeteria"), "Café");
    EXPECT_EQ(suggestionMatchForAbbreviation("x SEE YO", "YO", "see you"), "SEE YO");
    EXPECT_EQ(suggestionMatchForAbbreviation("see yo", "", "see you"), "") << "without a pattern nothing goes";
    EXPECT_EQ(suggestionMatchForAbbreviation("see yo", "yo", "other"), "yo") << "the pattern at least";
}

TEST(QuickSearchTableTest, SizesMarkersAndLines) {
    app_test::RecordingRuleServices services;
    QList<QuickSearchMatch> three;
    for (const char *name : {"a", "bbbbbb", "cc"})
        three << QuickSearchMatch(Abbreviation::abbreviationWithExpansion(name, "x"), 5);
    EXPECT_EQ(table::tableRowHeight(0), 19);
    EXPECT_EQ(table::tableRowHeight(2), 32);
    EXPECT_EQ(table::tableHeight(three, 0), 4 * 2 + 3 * 19 + 20);
    EXPECT_EQ(table::tableHeight(three, 3), 4 * 2 + 3 * 32 + 20);

    // The table starts 3 below the field and ends at least 10 above the
    // window's bottom, scrolling the rest.
    EXPECT_EQ(table::tableFrame(40, 6, 600, 200, 1000), QRect(6, 43, 600, 200));
    EXPECT_EQ(table::tableFrame(40, 6, 600, 2000, 1000), QRect(6, 43, 600, 1000 - 10 - 43));

    const auto byLength = [](const QString &text) { return 10.0 * text.size(); };
    EXPECT_EQ(table::leftColumnWidth({}, 0, 0, byLength), 50);
    EXPECT_EQ(table::leftColumnWidth(three, 0, 0, byLength), 68) << "the longest text, 8 wider";
    EXPECT_EQ(table::leftColumnWidth(three, 0, 120, byLength), 128) << "\"qsaw\" 120 fixes it";
    EXPECT_EQ(table::leftColumnWidth(three, 2, 0, byLength), 88) << "palette rows";
    const auto wide = [](const QString &) { return 1000.0; };
    EXPECT_EQ(table::leftColumnWidth(three, 0, 0, wide), 300);
    const auto narrow = [](const QString &) { return 3.0; };
    EXPECT_EQ(table::leftColumnWidth(three, 0, 0, narrow), 58);
    // Rows shorter than the last measured one are skipped unless "qsaw" is 1.
    QList<QuickSearchMatch> shortLast = three;
    shortLast << QuickSearchMatch(Abbreviation::abbreviationWithExpansion("d", "x"), 5);
    QStringList measured;
    table::leftColumnWidth(shortLast, 0, 0, [&](const QString &t) { measured << t; return 1.0; });
    EXPECT_EQ(measured, (QStringList{"a", "bbbbbb"}));
    measured.clear();
    table::leftColumnWidth(shortLast, 0, 1, [&](const QString &t) { measured << t; return 1.0; });
    EXPECT_EQ(measured.size(), 4);

    EXPECT_EQ(table::markerForRelevance(100000), QString(QChar(0x25A0)));
    EXPECT_EQ(table::markerForRelevance(10005), QString(QChar(0x25CF)));
    EXPECT_EQ(table::markerForRelevance(10000), QString());
    EXPECT_EQ(table::matchesLine(0, true), QString()) << "an empty field shows no line";
    EXPECT_EQ(table::matchesLine(0, false), "no match");
    EXPECT_EQ(table::matchesLine(1, false), "1 match");
    EXPECT_EQ(table::matchesLine(12, false), "12 matches");
    EXPECT_TRUE(table::needsTooltip("one\ntwo", 10, 100));
    EXPECT_TRUE(table::needsTooltip("long", 120, 100));
    EXPECT_FALSE(table::needsTooltip("short", 50, 100));
    EXPECT_EQ(table::paletteRightColumn("LATIN CAPITAL LETTER A", 0x41), "LATIN CAPITAL LETTER A (U+0041, #65)");
    EXPECT_EQ(table::paletteRightColumn("NO\u02FDBREAK", 0xA0), "NO BREAK (U+00A0, #160)");
}

TEST(QuickSearchVariablesTest, AssignmentsReachExpansionsAndComeBack) {
    QTemporaryDir dir;
    LWDefaults::Options options;
    options.directory = dir.path();
    options.bundleReader = [] { return QVariantMap{}; };
    LWDefaults defaults(options);
    defaults.setObjectForKey(QVariantMap{{"rate", 1.5}, {"bad", "text"}}, QuickSearchVariables::settingsKey);
    {
        LWExpressionCalculator calculator;
        QuickSearchVariables variables(defaults, calculator);
        EXPECT_EQ(variables.variables(), (QVariantMap{{"rate", 1.5}})) << "a stored value that is no number is left out";
        variables.addAssignments({{"x", 5}});
        // Expansions see them with the prefix, and their changes come back.
        const ExpansionVariables shown = calculator.variablesAsStringsDictionary();
        EXPECT_EQ(shown.value("calculator_x"), "5");
        EXPECT_EQ(shown.value("calculator_rate"), "1.5");
        ExpansionVariables changed = shown;
        changed["calculator_x"] = "7,25";
        changed["calculator_rate"] = "";
        changed["other"] = "1";
        EXPECT_EQ(calculator.setVariablesFromStringDictionary(changed),
                  (QStringList{"calculator_rate", "calculator_x"}));
    }
    LWExpressionCalculator later;
    QuickSearchVariables reloaded(defaults, later);
    EXPECT_EQ(reloaded.variables(), (QVariantMap{{"x", 7.25}})) << "kept in the settings";
}

struct WindowFixture : ::testing::Test {
    app_test::RecordingRuleServices ruleServices;
    QTemporaryDir settingsDir;
    std::unique_ptr<LWDefaults> defaults;
    platform::sim::FakeClock clock;
    std::shared_ptr<platform::sim::FocusControlSim> focus = std::make_shared<platform::sim::FocusControlSim>();
    LWExpressionCalculator calculator;
    std::unique_ptr<QuickSearchVariables> variables;
    QList<AbbreviationSetPtr> sets;
    QString typed;
    struct Insertion {
        QString abbreviation;
        QString expansion;
        qint64 replaced = 0;
        unsigned long focused = 0;
        QString setName;
    };
    QList<Insertion> insertions;
    QStringList editorRequests;
    QuickSearchServices services;
    std::unique_ptr<QuickSearchController> controller;

    void SetUp() override {
        LWDefaults::Options options;
        options.directory = settingsDir.path();
        options.bundleReader = [] { return QVariantMap{}; };
        defaults = std::make_unique<LWDefaults>(options);
        variables = std::make_unique<QuickSearchVariables>(*defaults, calculator);
        AbbreviationSetPtr work = app_test::makeSet("Work");
        app_test::addRule(*work, "sig", "Best regards, Ann");
        app_test::addRule(*work, "see you", "See you soon!");
        app_test::addRule(*work, "yogurt", "plain yogurt");
        app_test::addRule(*work, "signal", "a signal");
        sets = {work};
        focus->focused = 77;  // the window the user types in
        services.activeSets = [this] { return sets; };
        services.allSets = [this] { return sets; };
        services.typedText = [this] { return typed; };
        services.insertRule = [this](const AbbreviationPtr &rule, qint64 replaced) {
            const AbbreviationSet *set = rule->containingSet();
            insertions.append({rule->abbreviation(), rule->expansionString(), replaced, focus->focused,
                               set ? set->visibleName() : QString()});
            return true;
        };
        services.showRuleInEditor = [this](const AbbreviationPtr &rule) { editorRequests << rule->abbreviation(); };
        services.openListWindow = [this] { editorRequests << "(window)"; };
        services.availableArea = [] { return QRect(0, 0, 1200, 800); };
        services.focus = focus;
        services.variables = variables.get();
        makeController();
    }
    // A controller with the services as they are now.
    void makeController() {
        controller.reset();
        controller = std::make_unique<QuickSearchController>(*defaults, clock, services);
    }

    QuickSearchWindow &window() { return *controller->window(); }
    void type(const QString &text) {
        QTest::keyClicks(window().field(), text);
        controller->scheduler().finishNow();
    }
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(window().field(), key, modifiers);
    }
    QStringList rows() {
        QStringList names;
        for (const QuickSearchMatch &match : controller->model().matches())
            names << match.abbreviation()->abbreviation();
        return names;
    }
    bool waitForInsertion() {
        QSignalSpy spy(controller.get(), &QuickSearchController::inserted);
        return spy.wait(2000);
    }
};

TEST_F(WindowFixture, OpensAtTheTopTakesTheKeyboardAndGrowsWithTheResults) {
    controller->quickSearch();
    ASSERT_TRUE(controller->isSearching());
    EXPECT_TRUE(window().windowFlags() & Qt::Tool);
    EXPECT_TRUE(window().windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(window().windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(window().geometry().top(), 0);
    EXPECT_EQ(window().geometry().left(), (1200 - window().width()) / 2) << "centred";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !focus->activations.empty(); }, 2000));
    EXPECT_EQ(focus->activations.back().first, window().winId());
    const int emptyHeight = window().height();
    EXPECT_FALSE(window().table()->isVisible());
    EXPECT_FALSE(window().matchesLabel()->isVisible()) << "an empty field shows neither table nor line";
    EXPECT_TRUE(window().iconButton()->isVisible());

    type("sig");
    QStringList found = rows();
    found.sort();
    EXPECT_EQ(found, (QStringList{"sig", "signal"}));
    EXPECT_FALSE(window().iconButton()->isVisible());
    EXPECT_TRUE(window().table()->isVisible());
    EXPECT_EQ(window().matchesLabel()->text(), "2 matches");
    EXPECT_GT(window().height(), emptyHeight);
    EXPECT_EQ(window().table()->geometry().height(), table::tableHeight(controller->model().matches(), 0));
    EXPECT_EQ(controller->selectedRow(), 0);

    type("zzz");
    EXPECT_EQ(window().matchesLabel()->text(), "no match");
    EXPECT_FALSE(window().table()->isVisible());
}

TEST_F(WindowFixture, KeysMoveTheSelectionAndEscapeClearsThenCloses) {
    controller->quickSearch();
    press(Qt::Key_Up);
    press(Qt::Key_Down);
    EXPECT_TRUE(controller->isSearching()) << "arrows are consumed with an empty list";
    type("s");
    const int count = controller->model().rowCount();
    ASSERT_GE(count, 3);
    press(Qt::Key_Up);
    EXPECT_EQ(controller->selectedRow(), 0) << "Up at row 0 stays";
    press(Qt::Key_Down);
    EXPECT_EQ(controller->selectedRow(), 1);
    press(Qt::Key_End);
    EXPECT_EQ(controller->selectedRow(), count - 1);
    press(Qt::Key_Down);
    EXPECT_EQ(controller->selectedRow(), count - 1) << "Down at the last row stays";
    press(Qt::Key_Home);
    EXPECT_EQ(controller->selectedRow(), 0);
    press(Qt::Key_Tab);
    EXPECT_EQ(window().field()->text(), "s") << "Tab does nothing";
    press(Qt::Key_Escape);
    EXPECT_TRUE(controller->isSearching());
    EXPECT_EQ(window().field()->text(), "");
    press(Qt::Key_Escape);
    EXPECT_FALSE(controller->isSearching());

    // Home and End do nothing with fewer than two rows.
    controller->quickSearch();
    type("yogurt");
    ASSERT_EQ(controller->model().rowCount(), 1);
    press(Qt::Key_End);
    EXPECT_EQ(controller->selectedRow(), 0);
}

TEST_F(WindowFixture, ReturnInsertsAfterTheKeyboardWentBack) {
    controller->quickSearch();
    ASSERT_TRUE(QTest::qWaitFor([&] { return focus->focused == window().winId(); }, 2000));
    type("regards");
    press(Qt::Key_Return);
    EXPECT_FALSE(controller->isSearching());
    ASSERT_TRUE(waitForInsertion());
    ASSERT_EQ(insertions.size(), 1);
    EXPECT_EQ(insertions[0].abbreviation, "sig");
    EXPECT_EQ(insertions[0].replaced, 0) << "nothing typed is removed outside suggestion mode";
    EXPECT_EQ(insertions[0].focused, 77u) << "inserted once the user's window had the keyboard";
    EXPECT_EQ(controller->searchString(), "regards");
    EXPECT_EQ(controller->recents().recentKeys().value(0), "sig");

    // Reopening without typed text shows the previous search, selected:
    // what the user types now replaces it.
    controller->quickSearch();
    EXPECT_EQ(window().field()->text(), "regards");
    EXPECT_EQ(window().field()->selectedText(), "regards");
    type("sig");
    EXPECT_EQ(window().field()->text(), "sig");
    controller->hideQuickSearch();

    // A lone space shows the recent marker and lists recent choices.
    controller->quickSearch();
    window().field()->clear();
    type(" ");
    EXPECT_EQ(window().field()->text(), QString(QChar(0x25CF)));
    EXPECT_EQ(rows(), QStringList{"sig"});
    controller->hideQuickSearch();
}

TEST_F(WindowFixture, AChosenRuleKeepsItsSetWhileTheListIsLoadedAnew) {
    // The insertion waits for the keyboard to go back; a reload of the set
    // list in between drops the list's own hold of the chosen rule's set.
    controller->quickSearch();
    type("yogurt");
    press(Qt::Key_Return);
    ASSERT_FALSE(controller->isSearching());
    sets.clear();
    ASSERT_TRUE(waitForInsertion());
    ASSERT_EQ(insertions.size(), 1);
    EXPECT_EQ(insertions[0].abbreviation, "yogurt");
    EXPECT_EQ(insertions[0].setName, "Work");
}

TEST_F(WindowFixture, ControlReturnShowsTheRuleInTheEditor) {
    controller->quickSearch();
    press(Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(editorRequests, QStringList{"(window)"}) << "no results: the window opens";
    EXPECT_FALSE(controller->isSearching());
    controller->quickSearch();
    window().field()->clear();
    type("yogurt");
    press(Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(editorRequests, (QStringList{"(window)", "yogurt"}));
    EXPECT_FALSE(controller->isSearching());
    QTest::qWait(100);
    EXPECT_TRUE(insertions.isEmpty());
}

TEST_F(WindowFixture, SuggestionModeReplacesWhatTheAbbreviationBeginsWith) {
    typed = "I will see yo";
    controller->quickSuggestion();
    EXPECT_EQ(window().field()->text(), "yo");
    EXPECT_EQ(controller->suggestionPattern(), "yo");
    controller->scheduler().finishNow();
    ASSERT_GE(rows().size(), 2);
    EXPECT_EQ(rows().mid(0, 2), (QStringList{"yogurt", "see you"})) << "the suggestion bonus puts yogurt first";
    press(Qt::Key_Down);
    press(Qt::Key_Return);
    ASSERT_TRUE(waitForInsertion());
    EXPECT_EQ(insertions.back().abbreviation, "see you");
    EXPECT_EQ(insertions.back().replaced, 6) << "\"see yo\" goes";

    controller->quickSuggestion();
    controller->scheduler().finishNow();
    EXPECT_EQ(rows().value(0), "see you") << "chosen before for the same text";
    controller->selectTableRow(int(rows().indexOf("yogurt")));
    press(Qt::Key_Return);
    ASSERT_TRUE(waitForInsertion());
    EXPECT_EQ(insertions.back().abbreviation, "yogurt");
    EXPECT_EQ(insertions.back().replaced, 2) << "only \"yo\" goes";

    typed = "typed a space ";
    controller->quickSuggestion();
    EXPECT_EQ(window().field()->text(), "") << "no pattern after a space";
    type("sig");
    press(Qt::Key_Return);
    ASSERT_TRUE(waitForInsertion());
    EXPECT_EQ(insertions.back().replaced, 0);
}

TEST_F(WindowFixture, CalculationsInsertTheirRowAndKeepAssignments) {
    controller->quickSearch();
    type("2+3");
    ASSERT_GE(rows().size(), 2);
    EXPECT_EQ(rows().mid(0, 2), (QStringList{"General", "Integer"}));
    // Return before the search of the text ran still chooses from it.
    window().field()->clear();
    QTest::keyClicks(window().field(), "4*5");
    press(Qt::Key_Return);
    ASSERT_TRUE(waitForInsertion());
    EXPECT_EQ(insertions.back().expansion, "20");
    EXPECT_EQ(controller->previousCalculationResult(), 20);

    // The assignment row stores the variables and inserts nothing.
    controller->quickSearch();
    window().field()->clear();
    type("x=6");
    ASSERT_EQ(rows().back(), "Assign");
    controller->selectTableRow(int(rows().size() - 1));
    const qsizetype before = insertions.size();
    press(Qt::Key_Return);
    QTest::qWait(150);
    EXPECT_EQ(insertions.size(), before);
    EXPECT_EQ(variables->variables().value("x").toDouble(), 6);
    EXPECT_EQ(defaults->objectForKey(QuickSearchVariables::settingsKey).toMap().value("x").toDouble(), 6);
    controller->quickSearch();
    window().field()->clear();
    type("x*2");
    ASSERT_FALSE(rows().isEmpty());
    EXPECT_EQ(controller->model().matches().front().abbreviation()->expansionString(), "12");
}

TEST_F(WindowFixture, ARefusedFocusTypesNothingAndTellsTheUser) {
    QStringList told;
    services.tellUser = [&told](const QString &title, const QString &text) { told << title + ": " + text; };
    makeController();
    controller->quickSearch();
    type("sig");
    // The search window has the keyboard now, and the user's window will
    // not take it back.
    focus->focused = 0;
    focus->refusing.insert(77);
    QSignalSpy spy(controller.get(), &QuickSearchController::inserted);
    press(Qt::Key_Return);
    ASSERT_TRUE(spy.wait(20000));
    EXPECT_FALSE(spy.front().front().toBool());
    ASSERT_FALSE(focus->restores.empty());
    EXPECT_EQ(focus->restores.front(), 77u);
    // The keys would have gone to another window.
    EXPECT_TRUE(insertions.isEmpty());
    ASSERT_EQ(told.size(), 1);
    EXPECT_TRUE(told.front().contains("was not inserted")) << told.front().toStdString();
}

} // namespace

namespace {

// An expansion still finishing refuses the chosen rule for a moment: it waits
// its turn; one refused for longer than the limit is told, never lost silently.
TEST_F(WindowFixture, AChosenRuleWaitsForTheExpansionBeforeIt) {
    struct Case {
        int refusals;
        bool inserted;
    };
    for (const Case c : {Case{3, true}, Case{1000000, false}}) {
        SCOPED_TRACE(c.refusals);
        QStringList told;
        int refusals = c.refusals;
        int accepted = 0;
        services.tellUser = [&told](const QString &title, const QString &text) { told << title + ": " + text; };
        services.insertRule = [&](const AbbreviationPtr &, qint64) {
            if (refusals > 0) {
                --refusals;
                clock.advance(std::chrono::milliseconds(500));
                return false;
            }
            ++accepted;
            return true;
        };
        makeController();
        controller->quickSearch();
        type("sig");
        QSignalSpy spy(controller.get(), &QuickSearchController::inserted);
        press(Qt::Key_Return);
        ASSERT_TRUE(spy.wait(20000));
        EXPECT_EQ(spy.front().front().toBool(), c.inserted);
        EXPECT_EQ(accepted, c.inserted ? 1 : 0);
        EXPECT_EQ(told.size(), c.inserted ? 0 : 1);
    }
}

} // namespace
