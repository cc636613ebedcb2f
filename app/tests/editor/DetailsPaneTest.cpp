// The details pane's fixed prefix, chain boxes, date-language pop-up and
// picture tab, and the window's keys (Delete, Return, Ctrl+W, help).
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

#include "foundation/LWDefaults.h"
#include "windows/editor/DetailsModel.h"
#include "windows/editor/ListController.h"

using namespace editor;

namespace {

class DetailsPane : public ::testing::Test {
  protected:
    DetailsPane() {
        fixed = std::make_shared<AbbreviationSet>();
        fixed->setUniqueID("P");
        fixed->setVisibleName("Fixed");
        fixed->setOptionForKeyWithSaving(";;", AbbreviationSet::prefixKey, false);
        fixed->addAbbreviation(Abbreviation::abbreviationWithExpansion(";;x", "ex"));
        patterns = std::make_shared<AbbreviationSet>();
        patterns->setUniqueID("R");
        patterns->setVisibleName("Patterns");
        patterns->setRegExSet(true);
        patterns->addAbbreviation(Abbreviation::abbreviationWithExpansion("a+", "many a"));
        sets.setSets({fixed}, {patterns});
        defaults = std::make_unique<LWDefaults>(
            LWDefaults::Options{dir.path(), [] { return QVariantMap{}; }, {}});
    }
    QTemporaryDir dir;
    SimulatedSetList sets;
    AbbreviationSetPtr fixed;
    AbbreviationSetPtr patterns;
    std::unique_ptr<LWDefaults> defaults;
};

}  // namespace

TEST_F(DetailsPane, TheFixedPrefixCannotBeEdited) {
    ListController controller(sets, *defaults);
    controller.open();
    const AbbreviationPtr rule = controller.selectedAbbreviation();
    ASSERT_TRUE(rule);
    AbbrTextField* field = controller.abbrField();
    EXPECT_EQ(field->text(), ";;x");
    EXPECT_EQ(field->prefix(), ";;");
    // The prefix is drawn in its blue-green colour; the rest of the text in
    // grey tones.
    auto tintedPixels = [](QWidget* widget) {
        const QImage image = widget->grab().toImage();
        int tinted = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                tinted += c.green() > c.red() + 30 && c.blue() > c.red() + 30 ? 1 : 0;
            }
        }
        return tinted;
    };
    EXPECT_GT(tintedPixels(field), 0);
    field->setDisplayRanges({});
    EXPECT_EQ(tintedPixels(field), 0);
    field->setDisplayRanges({{0, 2, DisplayKind::PrefixSuffix}});

    // Selecting everything selects only what may be edited; typing replaces it.
    field->setFocus();
    field->selectAll();
    EXPECT_EQ(field->selectedText(), "x");
    QTest::keyClicks(field, "yz");
    EXPECT_EQ(field->text(), ";;yz");
    EXPECT_EQ(rule->abbreviation(), ";;yz");

    // The caret cannot go into the prefix, and Backspace stops at it.
    field->setCursorPosition(0);
    EXPECT_EQ(field->cursorPosition(), 2);
    field->end(false);
    for (int i = 0; i < 4; ++i) {
        QTest::keyClick(field, Qt::Key_Backspace);
    }
    EXPECT_EQ(field->text(), ";;");
    EXPECT_EQ(rule->abbreviation(), ";;");
    QTest::keyClick(field, Qt::Key_Home);
    QTest::keyClicks(field, "q");
    EXPECT_EQ(rule->abbreviation(), ";;q");
}

TEST_F(DetailsPane, ChainBoxesAndLanguageOfARegularExpressionRule) {
    ListController controller(sets, *defaults);
    controller.open();
    // A set with a prefix shows no chain boxes.
    EXPECT_TRUE(controller.chainWithPreviousButton()->isHidden());
    controller.tables().selectSet(3);
    const AbbreviationPtr rule = controller.selectedAbbreviation();
    ASSERT_TRUE(rule);
    EXPECT_FALSE(controller.chainWithPreviousButton()->isHidden());
    EXPECT_FALSE(controller.chainWithNextButton()->isChecked());
    rule->setMustSave(false);
    controller.chainWithNextButton()->click();
    EXPECT_TRUE(rule->chainWithNext());
    EXPECT_TRUE(rule->isMustSaveSet());

    // The language pop-up lists the available languages with the rule's selected.
    QComboBox* languages = controller.languagePopUp();
    ASSERT_GE(languages->count(), 1);
    EXPECT_EQ(languages->currentData().toString(), rule->dateLanguage().value_or(QString()));
}

TEST(DetailsModelRules, LanguagePopUp) {
    struct Case {
        QString active;
        bool needsDefined;
        QStringList codes;
        int selected;
    };
    const QStringList available = {"en", "de", "fr"};
    const QList<Case> cases = {
        {"de", false, available, 1},
        {"it", false, available, 0},                    // not needed: the first
        {"it", true, {"en", "de", "fr", "it"}, 3},      // needed: appended and selected
        {"fr", true, available, 2},                     // already listed: not added again
        {"", true, available, 0},
    };
    for (const Case& c : cases) {
        const LanguagePopUpState state = languagePopUp(available, c.active, c.needsDefined);
        EXPECT_EQ(state.codes, c.codes) << c.active.toStdString();
        EXPECT_EQ(state.selectedIndex, c.selected) << c.active.toStdString();
    }
}

TEST_F(DetailsPane, ThePictureTab) {
    ListController controller(sets, *defaults);
    controller.open();
    const AbbreviationPtr rule = controller.selectedAbbreviation();
    ASSERT_TRUE(rule);
    EXPECT_EQ(controller.tabView()->currentIndex(), 0);
    QImage image(8, 6, QImage::Format_RGB32);
    image.fill(Qt::red);
    QApplication::clipboard()->setImage(image);
    controller.pictPasteButton()->click();
    EXPECT_EQ(rule->expansionType(), Abbreviation::PictureType);
    EXPECT_EQ(controller.tabView()->currentIndex(), 1);
    EXPECT_EQ(controller.pictField()->pixmap().size(), QSize(8, 6));
    EXPECT_TRUE(controller.imageEmptyStateBox()->isHidden());
    EXPECT_TRUE(rule->isMustSaveSet());
}

TEST_F(DetailsPane, DeleteKeysCallTheRemovalCommandsButNeverForTheLastSet) {
    ListController controller(sets, *defaults);
    controller.open();
    int removedRules = 0;
    int removedSets = 0;
    controller.editingCommands().removeAbbreviation = [&removedRules] { ++removedRules; };
    controller.editingCommands().removeSet = [&removedSets] { ++removedSets; };
    QTableView* rules = controller.tables().abbreviationTableView();
    QTableView* setTable = controller.tables().setTableView();
    QTest::keyClick(rules, Qt::Key_Backspace);
    QTest::keyClick(rules, Qt::Key_Delete);
    EXPECT_EQ(removedRules, 2);
    // Two sets: one may go.
    QTest::keyClick(setTable, Qt::Key_Delete);
    EXPECT_EQ(removedSets, 1);

    SimulatedSetList single;
    single.setSets({fixed});
    ListController lonely(single, *defaults);
    lonely.open();
    lonely.editingCommands().removeSet = [&removedSets] { ++removedSets; };
    QTest::keyClick(lonely.tables().setTableView(), Qt::Key_Delete);
    EXPECT_EQ(removedSets, 1);  // the last set stays
}

TEST_F(DetailsPane, ReturnClicksAFocusedButtonAndCtrlWCloses) {
    ListController controller(sets, *defaults);
    controller.open();
    controller.tables().selectSet(3);
    QCheckBox* chain = controller.chainWithPreviousButton();
    chain->setFocus();
    QTest::keyClick(chain, Qt::Key_Return);
    EXPECT_TRUE(chain->isChecked());
    EXPECT_TRUE(controller.selectedAbbreviation()->chainWithPrevious());

    QTest::keyClick(controller.tables().abbreviationTableView(), Qt::Key_W, Qt::ControlModifier);
    EXPECT_FALSE(controller.isWindowVisible());
}

TEST_F(DetailsPane, HelpOpensTheHelpCentreOfTheSetting) {
    ListController controller(sets, *defaults);
    QList<QUrl> opened;
    controller.setUrlOpener([&opened](const QUrl& url) {
        opened.append(url);
        return true;
    });
    controller.showHelp();
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.last().toString(), "https://help.quillmate.app/hc");

    defaults->setStringForKey("docs.example.net", "helpCenterHost");
    controller.openHelpCenter();
    EXPECT_EQ(opened.last().toString(), "https://docs.example.net/hc");
    // Only the host of the setting counts; a value that is no https host
    // without credentials gives the default address.
    defaults->setStringForKey("https://docs.example.net/x?y=", "helpCenterHost");
    EXPECT_EQ(controller.helpCenterUrl().toString(), "https://docs.example.net/hc");
    for (const QString bad : {"http://plain.example", "user@host", "", "a b"}) {
        defaults->setStringForKey(bad, "helpCenterHost");
        EXPECT_EQ(controller.helpCenterUrl().toString(), "https://help.quillmate.app/hc")
            << bad.toStdString();
    }

    bool reported = false;
    controller.editingCommands().reportAnIssue = [&reported] { reported = true; };
    controller.showHelp();
    EXPECT_TRUE(reported);
    EXPECT_EQ(opened.size(), 2);
}

TEST_F(DetailsPane, TypingFollowsWithTheWholeWordPopUpAndLeavingResorts) {
    fixed->addAbbreviation(Abbreviation::abbreviationWithExpansion(";;m", "em"));
    ListController controller(sets, *defaults);
    controller.open();
    const AbbreviationPtr rule = controller.selectedAbbreviation();
    ASSERT_EQ(rule->abbreviation(), ";;m");  // sorted before ";;x"
    rule->setWholeWord(true);
    controller.updateDetails();
    ASSERT_TRUE(controller.wholeWordPopUp()->isEnabled());
    AbbrTextField* field = controller.abbrField();
    field->setFocus();
    field->end(false);
    QTest::keyClicks(field, "!");
    EXPECT_FALSE(rule->wholeWord());
    EXPECT_FALSE(controller.wholeWordPopUp()->isEnabled());
    field->selectAll();
    QTest::keyClicks(field, "yz");
    EXPECT_TRUE(controller.wholeWordPopUp()->isEnabled());
    EXPECT_EQ(rule->abbreviation(), ";;yz");

    // Leaving the field puts the rule at its sorted place, still selected.
    Q_EMIT field->editingFinished();
    EXPECT_EQ(controller.tables().ruleModel().ruleAtRow(1), rule);
    EXPECT_EQ(controller.selectedAbbreviation(), rule);
}

// The expansion-type pop-up converts the selected rule and shows its type.
TEST_F(DetailsPane, TheTypePopUpConvertsTheSelectedRule) {
    ListController controller(sets, *defaults);
    controller.open();
    const AbbreviationPtr rule = controller.selectedAbbreviation();
    ASSERT_TRUE(rule);
    QComboBox* types = controller.expansionTypePopUp();
    EXPECT_EQ(types->currentData().toInt(), 0) << "a plain rule";
    EXPECT_TRUE(types->isEnabled());

    controller.changeExpansionType(types->findData(2));
    EXPECT_EQ(rule->expansionType(), Abbreviation::FormattedType);
    EXPECT_EQ(controller.selectedAbbreviation(), rule) << "the rule stays selected";
    EXPECT_EQ(types->currentData().toInt(), 2);

    controller.changeExpansionType(types->findData(3));
    EXPECT_EQ(rule->expansionType(), Abbreviation::PlainType);
    EXPECT_TRUE(rule->isHTML());
    EXPECT_EQ(types->currentData().toInt(), 3);
    EXPECT_TRUE(rule->expansionString().contains("ex")) << "the text survives the conversions";

    controller.changeExpansionType(types->findData(0));
    EXPECT_FALSE(rule->isHTML());
    EXPECT_EQ(rule->expansionString(), "ex");
}
