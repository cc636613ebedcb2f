#include <gtest/gtest.h>

#include <QComboBox>
#include <QHeaderView>
#include <QIcon>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

#include "foundation/LWDefaults.h"
#include "windows/editor/ListController.h"
#include "windows/editor/editing/EditingCommands.h"
#include "windows/editor/editing/EditingSupport.h"

using namespace editor;

namespace {

class ListControllerFixture : public ::testing::Test {
  protected:
    ListControllerFixture() {
        mail = std::make_shared<AbbreviationSet>();
        mail->setUniqueID("M");
        mail->setVisibleName("Mail");
        mail->addAbbreviation(Abbreviation::abbreviationWithExpansion("sig", "Best regards"));
        mail->addAbbreviation(Abbreviation::abbreviationWithExpansion("addr", "1 Main St"));
        feed = std::make_shared<AbbreviationSet>();
        feed->setUniqueID("F");
        feed->setVisibleName("Feed");
        feed->setOptionForKeyWithSaving("https://example.org/feed", AbbreviationSet::subscribeKey,
                                        false);
        AbbreviationPtr subscribed = Abbreviation::abbreviationWithExpansion("xx!", "shared");
        feed->addAbbreviation(subscribed);
        subscribed->setWholeWord(true);
        subscribed->setMustSave(false);
        sets.setSets({mail, feed});
        defaults = std::make_unique<LWDefaults>(
            LWDefaults::Options{dir.path(), [] { return QVariantMap{}; }, {}});
    }
    QTemporaryDir dir;
    SimulatedSetList sets;
    AbbreviationSetPtr mail;
    AbbreviationSetPtr feed;
    std::unique_ptr<LWDefaults> defaults;
};

}  // namespace

TEST_F(ListControllerFixture, DetailsFollowTheSelectionAndEditsReachTheRule) {
    ListController controller(sets, *defaults);
    EXPECT_EQ(ListController::controller(), &controller);
    controller.open();
    EXPECT_TRUE(controller.isWindowVisible());
    EXPECT_EQ(controller.tables().selectedSet(), mail.get());
    // Sorted: addr before sig; the first rule is selected and shown.
    EXPECT_EQ(controller.abbrField()->text(), "addr");
    EXPECT_EQ(controller.expField()->toPlainText(), "1 Main St");
    EXPECT_TRUE(controller.expField()->isReadOnly() == false);

    controller.expField()->selectAll();
    QTest::keyClicks(controller.expField(), "2 High St");
    const AbbreviationPtr rule = controller.selectedAbbreviation();
    ASSERT_TRUE(rule);
    EXPECT_EQ(rule->expansion(), "2 High St");
    EXPECT_TRUE(rule->isMustSaveSet());

    controller.abbrField()->setFocus();
    controller.abbrField()->selectAll();
    QTest::keyClicks(controller.abbrField(), "ad");
    EXPECT_EQ(rule->abbreviation(), "ad");
    controller.abbrField()->undo();
    EXPECT_EQ(rule->abbreviation(), "addr");

    // Closing hides the window instead of destroying it.
    controller.window()->close();
    EXPECT_FALSE(controller.isWindowVisible());
}

TEST_F(ListControllerFixture, BrowsingASubscribedSetChangesNothing) {
    ListController controller(sets, *defaults);
    controller.open();
    controller.tables().selectSet(2);
    ASSERT_EQ(controller.tables().selectedSet(), feed.get());
    const AbbreviationPtr rule = controller.selectedAbbreviation();
    ASSERT_TRUE(rule);
    EXPECT_FALSE(rule->isMustSaveSet());
    EXPECT_TRUE(rule->manualWholeWord());
    EXPECT_FALSE(controller.abbrField()->isEnabled());
    EXPECT_TRUE(controller.expField()->isReadOnly());
    EXPECT_FALSE(controller.casePopUp()->isEnabled());
    QTest::keyClicks(controller.expField(), "more");
    EXPECT_EQ(rule->expansion(), "shared");
    EXPECT_FALSE(rule->isMustSaveSet());
}

TEST_F(ListControllerFixture, StatusLineFontAndSmartSettings) {
    defaults->setStringForKey("No Such Font Family 123", "expFont");
    defaults->setIntegerForKey(30, "expFontSize");
    defaults->setBoolForKey(true, "smartQuotesPlain");
    ListController controller(sets, *defaults);
    EXPECT_EQ(controller.expField()->document()->defaultFont().pointSizeF(), 24 * 1.0);
    EXPECT_TRUE(controller.expField()->toggleEnabled(ExpansionToggle::QuoteSubstitution));
    controller.expField()->setToggleEnabled(ExpansionToggle::DashSubstitution, true);
    EXPECT_TRUE(defaults->boolForKey("smartDashesPlain"));

    mail->list().front()->setAbbreviation("");
    mail->list().front()->updateConflictStatusCheaply();
    controller.tables().selectSetAtRowAbbreviationAtRow(1, 0);
    EXPECT_FALSE(controller.errorField()->text().isEmpty());
}

TEST_F(ListControllerFixture, TypeSelectInTheSetTable) {
    ListController controller(sets, *defaults);
    EXPECT_TRUE(controller.typeSelect(controller.tables().setTableView(), "f", 1.0));
    EXPECT_EQ(controller.tables().selectedSet(), feed.get());
    EXPECT_FALSE(controller.typeSelect(controller.tables().setTableView(), "z", 1.2));
    EXPECT_EQ(controller.tables().selectedSet(), feed.get());
}

TEST_F(ListControllerFixture, TypingInATableSelectsByPrefix) {
    ListController controller(sets, *defaults);
    controller.open();
    QTableView* rules = controller.tables().abbreviationTableView();
    QTest::keyClick(rules, Qt::Key_S);
    ASSERT_TRUE(controller.selectedAbbreviation());
    EXPECT_EQ(controller.selectedAbbreviation()->abbreviation(), "sig");
    // Keys within a second build one prefix: "sf" names nothing, nothing moves.
    QTest::keyClick(controller.tables().setTableView(), Qt::Key_F);
    EXPECT_EQ(controller.tables().selectedSet(), mail.get());

    ListController fresh(sets, *defaults);
    fresh.open();
    QTest::keyClick(fresh.tables().setTableView(), Qt::Key_F);
    EXPECT_EQ(fresh.tables().selectedSet(), feed.get());
}

TEST_F(ListControllerFixture, ANewRulesEmptyAbbreviationIsReportedOnlyOnceItStaysEmpty) {
    ListController controller(sets, *defaults);
    controller.open();
    // As the command that adds a rule does: the new rule selected, then
    // shown as a new item.
    const AbbreviationPtr rule = mail->addNewAbbreviation();
    ASSERT_TRUE(rule);
    controller.tables().showRulesOfSelectedSet();
    controller.tables().selectSetAtRowAbbreviationAtRow(controller.tables().rowOfSelectedSet(),
                                                        controller.tables().ruleModel().rowOfRule(rule.get()));
    controller.setEditingNewItem(true);
    controller.updateDetails();
    ASSERT_EQ(controller.selectedAbbreviation(), rule);
    EXPECT_EQ(controller.errorField()->text(), "");
    // Typed and taken back: now the empty abbreviation is a fault.
    controller.abbrField()->setFocus();
    QTest::keyClicks(controller.abbrField(), "x");
    EXPECT_EQ(controller.errorField()->text(), "");
    QTest::keyClick(controller.abbrField(), Qt::Key_Backspace);
    EXPECT_EQ(controller.errorField()->text(), "Abbreviation must not be empty.");
}

TEST_F(ListControllerFixture, TheWindowFollowsTheStatisticsSwitchAtOnce) {
    ListController controller(sets, *defaults);
    controller.open();
    QHeaderView* header = controller.tables().abbreviationTableView()->horizontalHeader();
    EXPECT_FALSE(header->isSectionHidden(RuleTableModel::OptionsColumn));
    // The statistics window finds the editor by this method and calls it
    // after storing the switch.
    QMainWindow* window = controller.window();
    ASSERT_GE(window->metaObject()->indexOfMethod("setUpColumnsAccordingToStatisticsMode()"), 0);
    defaults->setBoolForKey(true, "statisticsMode");
    ASSERT_TRUE(QMetaObject::invokeMethod(window, "setUpColumnsAccordingToStatisticsMode"));
    EXPECT_TRUE(header->isSectionHidden(RuleTableModel::OptionsColumn));
    EXPECT_FALSE(header->isSectionHidden(RuleTableModel::UseCountColumn));
    defaults->setBoolForKey(false, "statisticsMode");
    ASSERT_TRUE(QMetaObject::invokeMethod(window, "setUpColumnsAccordingToStatisticsMode"));
    EXPECT_FALSE(header->isSectionHidden(RuleTableModel::OptionsColumn));
    EXPECT_TRUE(header->isSectionHidden(RuleTableModel::UseCountColumn));
}

// Two rules made by hand, one found at the start of the other, each switched
// to "Immediately after match" right after it is made: the longer can never
// fire, whichever was made first, and both rules say so at once, each with
// its status icon and its conflict line naming the other. Back to a word
// break, the marks go away from both.
TEST_F(ListControllerFixture, TwoImmediateRulesMadeByHandAreBothMarkedAtOnce) {
    ListController controller(sets, *defaults);
    controller.open();
    controller.window()->resize(900, 560);
    SetEditorTables& tables = controller.tables();
    const auto choose = [](QComboBox* popUp, int tag) {
        const int index = popUp->findData(tag);
        ASSERT_GE(index, 0);
        popUp->setCurrentIndex(index);
        Q_EMIT popUp->activated(index);
    };
    const auto make = [&](const char* abbreviation) {
        controller.editing().commands().addAbbreviation();
        const AbbreviationPtr rule = controller.selectedAbbreviation();
        QTest::keyClicks(controller.abbrField(), abbreviation);
        Q_EMIT controller.abbrField()->editingFinished();
        QTest::keyClicks(controller.expField(), QStringLiteral("%1 typed").arg(abbreviation));
        // Made as a whole word (as a new rule is by default), then switched.
        choose(controller.wholeWordPopUp(), 1);
        choose(controller.wholeWordPopUp(), 0);
        EXPECT_FALSE(rule->wholeWord());
        return rule;
    };
    const auto select = [&](const AbbreviationPtr& rule) {
        tables.selectSetAtRowAbbreviationAtRow(tables.rowOfSelectedSet(),
                                               tables.ruleModel().rowOfRule(rule.get()));
        controller.updateDetails();
    };
    // Whether the rule's row shows a status icon (a row without one keeps an
    // empty place of its size).
    const auto marked = [&](const AbbreviationPtr& rule) {
        const QModelIndex cell = tables.ruleModel().index(tables.ruleModel().rowOfRule(rule.get()),
                                                          RuleTableModel::AbbreviationColumn);
        const QImage drawn = tables.ruleModel()
                                 .data(cell, Qt::DecorationRole)
                                 .value<QIcon>()
                                 .pixmap(16, 16)
                                 .toImage();
        for (int y = 0; y < drawn.height(); ++y) {
            for (int x = 0; x < drawn.width(); ++x) {
                if (qAlpha(drawn.pixel(x, y)) > 0) {
                    return true;
                }
            }
        }
        return false;
    };
    for (const bool longerFirst : {true, false}) {
        SCOPED_TRACE(longerFirst ? "zzdc made first" : "zzd made first");
        const AbbreviationPtr first = make(longerFirst ? "zzdc" : "zzd");
        const AbbreviationPtr second = make(longerFirst ? "zzd" : "zzdc");
        const AbbreviationPtr longer = longerFirst ? first : second;
        const AbbreviationPtr shorter = longerFirst ? second : first;
        EXPECT_TRUE(marked(longer));
        EXPECT_TRUE(marked(shorter));
        select(longer);
        EXPECT_EQ(controller.errorField()->text(),
                  "Abbreviation conflicts with \"zzd (zzd typed)\".");
        select(shorter);
        EXPECT_EQ(controller.errorField()->text(),
                  "Abbreviation conflicts with \"zzdc (zzdc typed)\".");
        if (const QString folder = qEnvironmentVariable("QM_TEST_SCREENSHOTS"); !folder.isEmpty()) {
            controller.window()->grab().save(
                QStringLiteral("%1/editor-conflict-%2.png")
                    .arg(folder, longerFirst ? "longer-first" : "shorter-first"));
        }
        // The shorter waits for a word break again: nothing is marked.
        choose(controller.wholeWordPopUp(), 1);
        EXPECT_FALSE(marked(longer));
        EXPECT_FALSE(marked(shorter));
        EXPECT_EQ(controller.errorField()->text(), "");
        select(longer);
        EXPECT_EQ(controller.errorField()->text(), "");
        mail->deleteAbbreviations({first, second});
        tables.showRulesOfSelectedSet();
    }
}
