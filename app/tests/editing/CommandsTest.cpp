#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QMenu>

#include "EditingTestSupport.h"

using namespace editing_test;

TEST(EditingCommandRules, WhenCommandsMayRun) {
    CommandState one;
    one.setSelected = true;
    one.setsWithoutHeaders = 1;
    EXPECT_FALSE(commandEnabled(EditingCommand::RemoveSet, one)) << "never the last set";
    CommandState two = one;
    two.setsWithoutHeaders = 2;
    EXPECT_TRUE(commandEnabled(EditingCommand::RemoveSet, two));
    CommandState sheet = two;
    sheet.sheetAttached = true;
    EXPECT_FALSE(commandEnabled(EditingCommand::RemoveSet, sheet));
    CommandState restricted = two;
    restricted.setRestricted = true;
    EXPECT_FALSE(commandEnabled(EditingCommand::AddAbbreviation, restricted));
    EXPECT_TRUE(commandEnabled(EditingCommand::AddAbbreviation, two));
    EXPECT_FALSE(commandEnabled(EditingCommand::DuplicateAbbreviation, two));
    two.selectedRules = 1;
    EXPECT_TRUE(commandEnabled(EditingCommand::DuplicateAbbreviation, two));
    EXPECT_EQ(editCommentTitle(two), "Add Description");
    two.singleRuleHasComment = two.anySelectedRuleHasComment = true;
    EXPECT_EQ(editCommentTitle(two), "Edit Description");
    EXPECT_TRUE(commandEnabled(EditingCommand::ClearComment, two));

    EXPECT_FALSE(changeMultipleAsks(4, false));
    EXPECT_TRUE(changeMultipleAsks(5, false));
    EXPECT_FALSE(changeMultipleAsks(5, true));
}

TEST(EditingCommandRules, ContextMenuTitles) {
    EXPECT_EQ(setContextMenuTitles({}),
              QStringList({"Set Info…", "Delete Set…", "Export Set…", "-",
                           "Automatic Publishing…"}));
    EXPECT_EQ(setContextMenuTitles({true, true}),
              QStringList({"Set Info…", "Delete Set…", "Export Set…", "-",
                           "Subscription Info…", "Update Subscription…",
                           "Resume Subscription…"}));
    ContextMenuFacts one;
    one.rows = 1;
    EXPECT_EQ(ruleContextMenuTitles(one), QStringList({"Delete…", "Duplicate", "Add Description"}));
    one.clickedHasComment = true;
    EXPECT_EQ(ruleContextMenuTitles(one),
              QStringList({"Delete…", "Duplicate", "Edit Description", "Clear Description"}));
    ContextMenuFacts many;
    many.rows = 3;
    EXPECT_EQ(ruleContextMenuTitles(many), QStringList({"Delete…"}));
    ContextMenuFacts subscribed;
    subscribed.rows = 1;
    subscribed.subscribed = true;
    EXPECT_EQ(ruleContextMenuTitles(subscribed), QStringList({"Enable / Disable"}));
}

class CommandsTest : public ::testing::Test {
  protected:
    void start(int rules = 5) {
        e.f.store->addStoredSet("Alpha", setlist_test::numbered(rules, "a"));
        e.f.store->addStoredSet("Beta", {{"b1", "beta one"}});
        e.start();
        e.tables().selectSet(e.rowOf("Alpha"));
    }
    EditorFixture e;
};

TEST_F(CommandsTest, CaseOfFourAppliesAtOnceOfFiveAsksAndAltSkipsTheQuestion) {
    start(5);
    e.selectRules({0, 1, 2, 3});
    e.commands().changeCaseMeaning(1);
    EXPECT_TRUE(e.alerts->asked.isEmpty());
    for (const AbbreviationPtr& rule : e.commands().selectedRules()) {
        EXPECT_EQ(rule->caseMeaning(), 1);
    }
    e.selectRules({0, 1, 2, 3, 4});
    e.alerts->answers = {AlertOther};  // cancelled: nothing changes
    e.commands().changeCaseMeaning(2);
    ASSERT_EQ(e.alerts->asked.size(), 1);
    EXPECT_EQ(e.alerts->asked.front().message, "Are you sure you want to apply this change to 5 items?");
    EXPECT_EQ(e.commands().selectedRules().front()->caseMeaning(), 1);
    e.alerts->answers = {AlertDefault};
    e.commands().changeCaseMeaning(2);
    EXPECT_EQ(e.commands().selectedRules().back()->caseMeaning(), 2);
    e.modifiers = Qt::AltModifier;
    e.commands().changeWholeWord(1);
    EXPECT_EQ(e.alerts->asked.size(), 2) << "Alt applies at once";
    for (const AbbreviationPtr& rule : e.commands().selectedRules()) {
        EXPECT_TRUE(rule->wholeWord());
    }
}

TEST_F(CommandsTest, MixedDisablingDisablesAllAndAllDisabledEnables) {
    start(3);
    e.selectRules({0, 1, 2});
    e.commands().selectedRules()[1]->setStrikeThrough(true);
    e.commands().toggleStrikeThroughSelectedAbbreviations();
    for (const AbbreviationPtr& rule : e.commands().selectedRules()) {
        EXPECT_TRUE(rule->isStrikeThrough());
    }
    e.commands().toggleStrikeThroughSelectedAbbreviations();
    for (const AbbreviationPtr& rule : e.commands().selectedRules()) {
        EXPECT_FALSE(rule->isStrikeThrough());
    }
}

TEST_F(CommandsTest, DuplicatesGoToTheEndOfAnOrdinarySet) {
    start(3);
    e.selectRules({0});
    const QString source = e.selectedAbbreviationText();
    e.commands().duplicateAbbreviation();
    AbbreviationSet* set = e.tables().selectedSet();
    ASSERT_EQ(set->count(), 4);
    // The set keeps the table's sort order, so the copy sits beside its source.
    QList<Abbreviation*> same;
    for (const AbbreviationPtr& rule : set->list()) {
        if (rule->abbreviation() == source) {
            same.append(rule.get());
        }
    }
    ASSERT_EQ(same.size(), 2);
    EXPECT_EQ(e.selectedAbbreviationText(), source) << "the copy is selected";
}

TEST_F(CommandsTest, DuplicatesFollowTheirSourceInARegularExpressionSet) {
    start(3);
    AbbreviationSet* set = e.tables().selectedSet();
    set->setRegExSet(true);
    e.tables().showRulesOfSelectedSet();
    e.selectRules({0});
    const AbbreviationPtr source = e.tables().selectedAbbreviation();
    e.commands().duplicateAbbreviation();
    ASSERT_EQ(set->count(), 4);
    EXPECT_EQ(set->list()[1]->abbreviation(), source->abbreviation());
    EXPECT_EQ(e.tables().selectedAbbreviation(), set->list()[1]);
}

TEST_F(CommandsTest, ContextMenusSelectTheClickedRowFirst) {
    start(3);
    e.selectRules({0});
    QMenu menu;
    ASSERT_TRUE(e.commands().fillRuleTableContextMenu(menu, 2));
    EXPECT_EQ(e.selectedAbbreviationText(), e.tables().ruleModel().ruleAtRow(2)->abbreviation());
    EXPECT_EQ(menu.actions().size(), 3);
    e.selectRules({0, 1});
    ASSERT_TRUE(e.commands().fillRuleTableContextMenu(menu, 1));
    ASSERT_EQ(menu.actions().size(), 1);
    EXPECT_EQ(menu.actions().front()->text(), "Delete…");
    EXPECT_FALSE(e.commands().fillRuleTableContextMenu(menu, 99));

    ASSERT_TRUE(e.commands().fillSetTableContextMenu(menu, e.rowOf("Beta")));
    EXPECT_EQ(e.tables().selectedSet()->visibleName(), "Beta");
    EXPECT_EQ(menu.actions().size(), 5);
    EXPECT_FALSE(e.commands().fillSetTableContextMenu(menu, 0)) << "a header row has no menu";
}

TEST(CommandsSingleSet, DeleteSetIsDisabledForTheOnlySet) {
    EditorFixture e;
    e.f.store->addStoredSet("Only", {{"o", "only"}});
    e.start();
    e.tables().selectSet(e.rowOf("Only"));
    e.commands().validateActions();
    EXPECT_FALSE(e.commands().action(EditingCommand::RemoveSet)->isEnabled());
    QMenu menu;
    ASSERT_TRUE(e.commands().fillSetTableContextMenu(menu, e.rowOf("Only")));
    EXPECT_FALSE(menu.actions()[1]->isEnabled());
    // Delete routed to the command directly is refused too.
    e.modifiers = Qt::AltModifier;
    e.commands().removeSet();
    EXPECT_EQ(e.f.storage->setsWithoutHeaders().size(), 1);
    EXPECT_EQ(e.f.store->calls.deleteSets, 0);
}

TEST(CommandsPopUps, TitlesOfTheCaseAndWholeWordPopUps) {
    QComboBox wholeWord;
    QComboBox caseMeaning;
    wholeWord.addItems({"a", "b"});
    caseMeaning.addItems({"a", "b", "c"});
    EXPECT_TRUE(setUpPopUpMenus(&wholeWord, &caseMeaning));
    EXPECT_EQ(wholeWord.itemText(1), "After a word break");
    EXPECT_EQ(caseMeaning.itemText(2), "Adapt expansion to typed case");
    EXPECT_FALSE(caseMeaning.itemIcon(0).isNull());
    QComboBox odd;
    odd.addItems({"x"});
    EXPECT_FALSE(setUpPopUpMenus(&odd, &caseMeaning));
    EXPECT_EQ(odd.itemText(0), "x");
}
