#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTest>
#include <QThread>

#include <future>

#include "EditingTestSupport.h"

using namespace editing_test;

TEST(SearchStepping, WrapsBothWays) {
    // Rows: header, A (2 matches), B (0), header, C (1).
    const QList<qsizetype> matches = {0, 2, 0, 0, 1};
    struct Case {
        int setRow;
        int ruleRow;
        bool single;
        bool backwards;
        std::optional<SearchStep> expected;
    };
    const QList<Case> cases = {
        {1, 0, true, false, SearchStep{1, 1}},   // next match in the same set
        {1, 1, true, false, SearchStep{4, 0}},   // on to the next set with matches
        {4, 0, true, false, SearchStep{1, 0}},   // last match: wraps to the first
        {2, -1, false, false, SearchStep{1, 0}}, // no single rule: from the top
        {1, 1, true, true, SearchStep{1, 0}},    // previous in the same set
        {4, 0, true, true, SearchStep{1, 1}},    // back to the last match of the set before
        {1, 0, true, true, SearchStep{4, 0}},    // first match: wraps to the last
        {2, -1, false, true, SearchStep{4, 0}},  // no single rule: from the bottom
    };
    for (const Case& c : cases) {
        EXPECT_EQ(nextSearchMatch(matches, c.setRow, c.ruleRow, c.single, c.backwards), c.expected)
            << c.setRow << "/" << c.ruleRow << (c.backwards ? " back" : "");
    }
    EXPECT_EQ(nextSearchMatch({0, 0, 0}, 1, 0, true, false), std::nullopt);
}

class SearchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        e.f.store->addStoredSet("Mail", {{"sig", "best regards, Anna"}, {"addr", "main street 1"}});
        e.f.store->addStoredSet("Code", {{"fn", "function regards"}, {"cls", "class main"}});
        e.start();
        field = e.controller->toolbar()->searchField();
        ASSERT_NE(field, nullptr);
    }
    void type(const QString& text) {
        field->setFocus();
        field->selectAll();
        QTest::keyClicks(field, text);
    }
    void press(Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(field, Qt::Key_Return, modifiers);
    }
    EditorFixture e;
    QLineEdit* field = nullptr;
};

TEST_F(SearchTest, TypingFiltersEverySetAndReturnStepsThroughTheMatches) {
    type("regards");
    EXPECT_EQ(e.tables().setModel().data(e.tables().setModel().index(e.rowOf("Mail"), 2),
                                         Qt::DisplayRole),
              "1");
    EXPECT_EQ(e.tables().setModel().totalCount(), 2);
    press();  // the first Return after typing filters once more
    EXPECT_EQ(e.tables().setModel().totalCount(), 2);
    e.tables().selectSetAtRowAbbreviationAtRow(e.rowOf("Mail"), 0);
    ASSERT_EQ(e.selectedAbbreviationText(), "sig");
    press();
    EXPECT_EQ(e.tables().selectedSet()->visibleName(), "Code");
    EXPECT_EQ(e.selectedAbbreviationText(), "fn");
    press();  // the last match wraps to the first
    EXPECT_EQ(e.selectedAbbreviationText(), "sig");
    press(Qt::ShiftModifier);  // and back the other way
    EXPECT_EQ(e.selectedAbbreviationText(), "fn");

    // Return after the text changed filters again instead of stepping.
    type("main");
    const QString before = e.selectedAbbreviationText();
    press();
    EXPECT_EQ(e.selectedAbbreviationText(), before);
    EXPECT_EQ(e.controller->editing().search().previousSearchString(), "main");
    press();  // now it steps
    EXPECT_NE(e.selectedAbbreviationText(), before);

    // Clearing shows every rule again.
    e.controller->editing().search().resetSearch("test");
    EXPECT_TRUE(field->text().isEmpty());
    EXPECT_EQ(e.tables().setModel().totalCount(), 4);
    EXPECT_EQ(e.shownAbbreviations().size(), 2);
}

TEST_F(SearchTest, WordsMatchAnywherePhrasesOnlyAsTyped) {
    type("regards best");
    EXPECT_EQ(e.tables().setModel().totalCount(), 1);  // both words in one rule
    type("\"best regards\"");
    EXPECT_EQ(e.tables().setModel().totalCount(), 1);
    type("\"regards best\"");
    EXPECT_EQ(e.tables().setModel().totalCount(), 0);
    EXPECT_EQ(e.tables().setModel().data(e.tables().setModel().index(e.rowOf("Code"), 2),
                                         Qt::DisplayRole),
              "--");
    press();  // nothing matches: stepping changes nothing
    EXPECT_TRUE(e.shownAbbreviations().isEmpty());
}

// A set too large to read every text at once while the window waits: the
// editor reads the texts in slices from its opening, a search typed before
// they are held shows no rule (never the results of an older text), then
// exactly the rules that searching them at once finds.
TEST(LargeSetSearch, ResultsWaitForTheTextsAndFollowTheNewestText) {
    EditorFixture e;
    const int rules = static_cast<int>(RuleSearch::readAtOnceLimit) + 500;
    e.f.store->addStoredSet("Big", setlist_test::numbered(rules));
    e.f.store->addStoredSet("Small", {{"sig", "expansion 249 and more"}});
    e.start();
    QLineEdit* field = e.controller->toolbar()->searchField();
    ASSERT_NE(field, nullptr);
    RuleSearch& search = e.controller->editing().search();
    e.tables().selectSet(e.rowOf("Big"));

    field->setText("\"expansion 1\"");
    ASSERT_TRUE(search.awaitingTexts());
    EXPECT_TRUE(e.shownAbbreviations().isEmpty());
    EXPECT_EQ(e.tables().setModel().totalCount(), 0);
    // A newer text while the texts are read: only its results follow.
    field->setText("\"expansion 249\"");
    ASSERT_TRUE(search.awaitingTexts());
    EXPECT_TRUE(e.shownAbbreviations().isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(!search.awaitingTexts(), 20000);

    EXPECT_EQ(e.shownAbbreviations(), (QStringList{"r249", "r2490", "r2491", "r2492", "r2493",
                                                   "r2494", "r2495", "r2496", "r2497", "r2498",
                                                   "r2499"}));
    EXPECT_EQ(e.tables().setModel().totalCount(), 12);  // the small set's rule too
    // Held now: later searches filter at once.
    field->setText("\"expansion 2\"");
    EXPECT_FALSE(search.awaitingTexts());
    EXPECT_EQ(e.shownAbbreviations().size(), 1 + 10 + 100 + 500);  // 2, 2x, 2xx, 2xxx
}

// The texts are prepared from the moment the editor is shown (a hidden
// editor prepares none): a search typed once they are ready filters at once.
TEST(LargeSetSearch, ShowingTheEditorPreparesTheTexts) {
    EditorFixture e;
    e.f.store->addStoredSet("Big", setlist_test::numbered(static_cast<int>(RuleSearch::readAtOnceLimit) + 500));
    e.start();
    const AbbreviationPtr last = e.f.set(0).list().last();
    QCoreApplication::processEvents();
    EXPECT_FALSE(last->hasLoadedContent());
    e.controller->open();
    QTRY_VERIFY_WITH_TIMEOUT(e.controller->editing().search().textsReady(), 20000);
    EXPECT_TRUE(last->hasLoadedContent());
    e.controller->toolbar()->searchField()->setText("\"expansion 2499\"");
    EXPECT_FALSE(e.controller->editing().search().awaitingTexts());
    EXPECT_EQ(e.tables().setModel().totalCount(), 1);
}

// Where the store can be read from another thread, the editor reads the
// texts there: while the store takes its time, the window's thread goes on
// and the texts are not ready; they are once the store answers.
TEST(LargeSetSearch, TheTextsAreReadBesideTheWindowWhereTheStoreAllowsIt) {
    // Made before the fixture: the store's readers may still ask while it ends.
    std::promise<void> answer;
    const std::shared_future<void> answered = answer.get_future().share();
    EditorFixture e;
    e.f.store->addStoredSet("Big", setlist_test::numbered(static_cast<int>(RuleSearch::readAtOnceLimit) + 500));
    e.f.store->blobsFromAnyThread = true;
    const QThread* windowThread = QThread::currentThread();
    // Only the window's own reads (a selected rule's details) answer at once.
    e.f.store->beforeBlobFetch = [answered, windowThread] {
        if (QThread::currentThread() != windowThread) {
            answered.wait();
        }
    };
    e.start();
    const AbbreviationPtr last = e.f.set(0).list().last();
    e.controller->open();
    QElapsedTimer waiting;
    waiting.start();
    while (waiting.elapsed() < 300) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    EXPECT_FALSE(e.controller->editing().search().textsReady());
    EXPECT_FALSE(last->hasLoadedContent());
    answer.set_value();
    QTRY_VERIFY_WITH_TIMEOUT(e.controller->editing().search().textsReady(), 20000);
    EXPECT_TRUE(last->hasLoadedContent());
    e.controller->toolbar()->searchField()->setText("\"expansion 2499\"");
    EXPECT_FALSE(e.controller->editing().search().awaitingTexts());
    EXPECT_EQ(e.tables().setModel().totalCount(), 1);
}
