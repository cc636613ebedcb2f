#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTest>

#include "EditingTestSupport.h"

using namespace editing_test;

class DeletionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        e.f.store->addStoredSet("Alpha", {{"a0", "zero"}, {"a1", "one"}, {"a2", "two"}, {"a3", ""}});
        e.f.store->addStoredSet("Beta", {{"b0", "beta"}});
        e.f.store->addStoredSet("Gamma", {{"g0", "gamma"}});
        e.start();
        e.tables().selectSet(e.rowOf("Alpha"));
    }
    EditorFixture e;
};

TEST_F(DeletionTest, RuleDeletionCases) {
    // One row: the row above is selected, row 0 when it was row 0.
    e.selectRules({0});
    e.modifiers = Qt::AltModifier;
    e.commands().removeAbbreviation();
    EXPECT_EQ(e.shownAbbreviations(), QStringList({"a1", "a2", "a3"}));
    EXPECT_EQ(e.selectedAbbreviationText(), "a1");
    e.selectRules({2});
    e.commands().removeAbbreviation();
    EXPECT_EQ(e.selectedAbbreviationText(), "a2");
    // Several rows: nothing selected afterwards.
    e.selectRules({0, 1});
    e.commands().removeAbbreviation();
    EXPECT_TRUE(e.shownAbbreviations().isEmpty());
    EXPECT_TRUE(e.tables().abbreviationTableView()->selectionModel()->selectedRows().isEmpty());
    EXPECT_TRUE(e.alerts->asked.isEmpty()) << "Alt skips the question";
    EXPECT_EQ(e.tables().selectedSet()->count(), 0);
}

TEST_F(DeletionTest, TheRuleAlertDecides) {
    e.selectRules({0, 1});
    for (int code : {AlertOther, AlertAlternate}) {
        e.alerts->answers = {code};
        e.commands().removeAbbreviation();
        EXPECT_EQ(e.tables().selectedSet()->count(), 4) << code;
    }
    ASSERT_EQ(e.alerts->asked.size(), 2);
    EXPECT_EQ(e.alerts->asked.front().message, "Do you really want to delete 2 abbreviations?");
    EXPECT_EQ(e.alerts->asked.front().informative, "You cannot undo this operation.");
    e.alerts->answers = {AlertDefault};
    e.commands().removeAbbreviation();
    EXPECT_EQ(e.tables().selectedSet()->count(), 2);
    // A rule with an empty expansion goes at once.
    e.selectRules({static_cast<int>(e.shownAbbreviations().indexOf("a3"))});
    e.commands().removeAbbreviation();
    EXPECT_EQ(e.alerts->asked.size(), 3);
    EXPECT_EQ(e.shownAbbreviations(), QStringList({"a2"}));
    // One rule of a regular-expression set.
    e.tables().selectedSet()->setRegExSet(true);
    e.selectRules({0});
    e.commands().removeAbbreviation();
    EXPECT_EQ(e.alerts->asked.back().message,
              "Do you really want to delete the selected regular expression?");
}

TEST_F(DeletionTest, SetDeletionCases) {
    // Asking to delete a header row or a row out of range changes nothing.
    e.commands().deleteSetAtRow(0);
    e.commands().deleteSetAtRow(99);
    EXPECT_EQ(e.f.storage->setsWithoutHeaders().size(), 3);

    // The delete alert: only its default button deletes.
    for (int code : {AlertOther, AlertAlternate}) {
        e.alerts->answers = {code};
        e.commands().removeSet();
    }
    EXPECT_EQ(e.f.storage->setsWithoutHeaders().size(), 3);
    ASSERT_FALSE(e.alerts->asked.isEmpty());
    EXPECT_EQ(e.alerts->asked.front().message, "Do you really want to delete the selected set?");
    EXPECT_TRUE(e.alerts->asked.front().informative.contains("on this computer"));

    // A search is cleared; the first set below the top header is replaced by the next.
    QLineEdit* field = e.controller->toolbar()->searchField();
    QTest::keyClicks(field, "beta");
    ASSERT_TRUE(e.tables().selectedSet()->isFiltered());
    e.tables().selectSet(e.rowOf("Alpha"));
    e.alerts->answers = {AlertDefault};
    e.commands().removeSet();
    EXPECT_EQ(e.f.storage->setsWithoutHeaders().size(), 2);
    EXPECT_EQ(e.rowOf("Alpha"), -1);
    EXPECT_TRUE(field->text().isEmpty());
    ASSERT_NE(e.tables().selectedSet(), nullptr);
    EXPECT_EQ(e.tables().selectedSet()->visibleName(), "Beta");
    EXPECT_FALSE(e.tables().selectedSet()->isFiltered());

    // Deleting the last of the list selects the set above it.
    e.tables().selectSet(e.rowOf("Gamma"));
    e.modifiers = Qt::AltModifier;
    e.commands().removeSet();
    EXPECT_EQ(e.tables().selectedSet()->visibleName(), "Beta");
    // The last set is never deleted.
    e.commands().removeSet();
    EXPECT_EQ(e.f.storage->setsWithoutHeaders().size(), 1);
}

TEST_F(DeletionTest, AnEmptySetGoesWithoutAQuestion) {
    AbbreviationSet* beta = e.tables().setModel().setAtRow(e.rowOf("Beta"));
    beta->deleteAllAbbreviations();
    e.tables().selectSet(e.rowOf("Beta"));
    e.commands().removeSet();
    EXPECT_TRUE(e.alerts->asked.isEmpty());
    EXPECT_EQ(e.rowOf("Beta"), -1);
}

// A subscribed set: scripts delete nothing, the command disables instead,
// and its rules dropped elsewhere are copied.
TEST_F(DeletionTest, ASubscribedSetOnlyTogglesItsRules) {
    AbbreviationSet* alpha = e.tables().selectedSet();
    alpha->setOptionForKeyWithSaving(QStringLiteral("https://example.invalid/set.qmpubset"),
                                     AbbreviationSet::subscribeKey, false);
    ASSERT_TRUE(alpha->restrictedEditing());
    e.commands().deleteAbbreviationsAtIndexesFromSet({0, 1}, *alpha);
    EXPECT_EQ(alpha->count(), 4);
    e.selectRules({0});
    e.commands().removeAbbreviation();
    EXPECT_EQ(alpha->count(), 4);
    EXPECT_TRUE(e.tables().ruleModel().ruleAtRow(0)->isStrikeThrough());
    EXPECT_TRUE(e.alerts->asked.isEmpty());
    // Scripts may delete from an ordinary set, by index into its full list.
    AbbreviationSet* beta = e.tables().setModel().setAtRow(e.rowOf("Beta"));
    e.commands().deleteAbbreviationsAtIndexesFromSet({}, *beta);
    EXPECT_EQ(beta->count(), 1);
    e.commands().deleteAbbreviationsAtIndexesFromSet({0}, *beta);
    EXPECT_EQ(beta->count(), 0);
}
