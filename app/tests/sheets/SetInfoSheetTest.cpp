// The set info sheet offscreen: values from the set, OK stores them (Cancel
// nothing), the sound items, prefix changes re-file the rules, and the raw
// option text with its refusals.
#include <gtest/gtest.h>

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTextEdit>

#include "foundation/LWDefaults.h"
#include "model/Abbreviation.h"
#include "windows/editor/sheets/SetInfoSheet.h"

using editor::sheets::SetInfoSheet;

namespace {

class SetInfoSheetTest : public ::testing::Test {
  protected:
    SetInfoSheetTest() {
        set = std::make_shared<AbbreviationSet>();
        set->setUniqueID("S");
        set->setVisibleName("Mail");
        set->addAbbreviation(Abbreviation::abbreviationWithExpansion("sig", "Best regards"));
        set->setOptionForKeyWithSaving("keep me", "custom", false);
    }
    SetInfoSheet::Services services() {
        SetInfoSheet::Services s;
        s.sounds = {"Tick High", "Buzz", "Pop"};
        s.beep = [this] { ++beeps; };
        s.refile = [this](AbbreviationSet&) { ++refiles; };
        s.reload = [this](AbbreviationSet&, bool regexChanged) { regexReloads += regexChanged; };
        return s;
    }

    QTemporaryDir folder;
    LWDefaults defaults{LWDefaults::Options{folder.path(), [] { return QVariantMap{}; }, {}}};
    AbbreviationSetPtr set;
    int beeps = 0;
    int refiles = 0;
    int regexReloads = 0;
};

}  // namespace

TEST_F(SetInfoSheetTest, OkStoresTheValuesAndCancelNothing) {
    {
        SetInfoSheet sheet(set, defaults, services());
        EXPECT_EQ(sheet.nameField()->text(), "Mail");
        sheet.nameField()->setText("Letters");
        sheet.reject();
    }
    EXPECT_EQ(set->visibleName(), "Mail");

    SetInfoSheet sheet(set, defaults, services());
    EXPECT_EQ(sheet.notesLabel()->text(), "Notes:");
    EXPECT_TRUE(sheet.notesLabel()->isVisibleTo(&sheet));
    sheet.nameField()->setText("Letters");
    sheet.prefixField()->setText("x˽");
    sheet.kindRadios()->button(1)->click();
    sheet.searchAbbreviations()->setChecked(false);
    sheet.searchExpansions()->setChecked(true);
    sheet.keywordField()->setText("  mail  ");
    sheet.wholeWordPopUp()->setCurrentIndex(0);
    sheet.casePopUp()->setCurrentIndex(1);
    sheet.soundPopUp()->setCurrentIndex(sheet.soundPopUp()->findText("Pop"));
    sheet.notesView()->setPlainText("Signed mail");
    sheet.accept();
    EXPECT_EQ(sheet.result(), QDialog::Accepted);
    EXPECT_EQ(set->visibleName(), "Letters");
    EXPECT_EQ(set->prefixString(), "x ");
    EXPECT_TRUE(set->containsCorrections());
    EXPECT_EQ(set->quickSearchMask(), 2);
    EXPECT_EQ(set->quickSearchKeyword(), "mail");
    EXPECT_EQ(set->defaultWholeWordOption(), 0);
    EXPECT_EQ(set->defaultCaseOptionTag(), 2);
    EXPECT_EQ(set->optionForKey("expansionSound").toString(), "Pop");
    EXPECT_EQ(set->notesAsString().trimmed(), "Signed mail");
    EXPECT_EQ(refiles, 1);
}

TEST_F(SetInfoSheetTest, SoundItemsFollowTheKindOfSet) {
    defaults.setStringForKey("", "Correction Sound");
    defaults.setStringForKey("Tick High", "Expansion Sound");
    set->setContainsCorrections(true);
    set->setOptionForKeyWithSaving("Gone", "expansionSound", false);
    SetInfoSheet sheet(set, defaults, services());
    // A sound that no longer exists gives way to the default.
    EXPECT_FALSE(set->optionForKey("expansionSound").isValid());
    EXPECT_EQ(sheet.soundPopUp()->currentIndex(), SetInfoSheet::kDefaultSoundIndex);
    EXPECT_EQ(sheet.soundPopUp()->itemText(2), "Default Sound (No Sound)");
    sheet.kindRadios()->button(0)->click();
    EXPECT_EQ(sheet.soundPopUp()->itemText(2), "Default Sound (Tick High)");

    EXPECT_EQ(sheet.selectedSoundName(), std::nullopt);
    sheet.soundPopUp()->setCurrentIndex(0);
    EXPECT_EQ(sheet.selectedSoundName(), QString(""));
    sheet.accept();
    EXPECT_EQ(set->optionForKey("expansionSound"), QVariant(QString("")));
    EXPECT_EQ(refiles, 0);  // notes and sound only: nothing is filed again
}

TEST_F(SetInfoSheetTest, OptionTextEditsTheRawOptionsAndRefusesWhatIsNoDictionary) {
    auto s = services();
    s.optionEditing = true;
    set->setPrefixString("p");
    SetInfoSheet sheet(set, defaults, s);
    const QString shown = sheet.notesView()->toPlainText();
    // The box's label says what it holds now.
    EXPECT_EQ(sheet.notesLabel()->text(), "Set options (property list):");
    EXPECT_EQ(sheet.notesLabel()->buddy(), sheet.notesView());
    EXPECT_TRUE(shown.contains("custom"));
    EXPECT_FALSE(shown.contains("prefix"));

    for (const char* bad : {"( a, b )", "{ broken = ;"}) {
        SCOPED_TRACE(bad);
        sheet.notesView()->setPlainText(bad);
        sheet.accept();
        EXPECT_EQ(set->optionForKey("custom").toString(), "keep me");
        EXPECT_TRUE(sheet.problemLine()->isVisibleTo(&sheet));
        EXPECT_NE(sheet.result(), QDialog::Accepted);
    }
    EXPECT_EQ(beeps, 2);

    // Removing a key drops it; an excluded key the set has keeps its value;
    // one it lacks comes from the text.
    sheet.notesView()->setPlainText("{ prefix = \"zz\"; regex = 1; other = \"new\"; }");
    sheet.accept();
    EXPECT_EQ(sheet.result(), QDialog::Accepted);
    EXPECT_FALSE(set->optionForKey("custom").isValid());
    EXPECT_EQ(set->optionForKey("other").toString(), "new");
    EXPECT_EQ(set->prefixString(), "p");
    EXPECT_TRUE(set->isRegExSet());
    EXPECT_EQ(regexReloads, 1);
}
