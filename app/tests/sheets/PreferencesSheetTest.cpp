// The preferences sheet offscreen: what OK stores, what Cancel puts back
// (all six hot keys), the sound pop-ups, the palette example and the sync
// folder's switch.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <QTemporaryDir>

#include "foundation/LWDefaults.h"
#include "keystroke/shell/GlobalHotKeys.h"
#include "platform/sim/HotKeyServiceSim.h"
#include "windows/editor/sheets/LWHotkeyField.h"
#include "windows/editor/sheets/PreferencesSettings.h"
#include "windows/editor/sheets/PreferencesSheet.h"

using editor::sheets::PreferencesSheet;
using keystroke::shell::GlobalHotKeys;
namespace preferences = editor::sheets::preferences;

namespace {

class PreferencesSheetTest : public ::testing::Test {
  protected:
    void SetUp() override { LWHotKey::setService(&service); }
    void TearDown() override { LWHotKey::setService(nullptr); }

    PreferencesSheet::Services services() {
        PreferencesSheet::Services s;
        s.hotKeys = &hotKeys;
        s.sounds = {"Tick High", "Buzz", "Pop"};
        s.playSound = [this](const QString& name) { played << name; };
        s.updateLoginItem = [this](bool start) { loginItem = int(start); };
        s.customSyncPath = [this] { return syncPath; };
        s.setCustomSyncPath = [this](const QString& path, QString*) {
            syncPath = path;
            return true;
        };
        s.removeCustomSync = [this](QString*) {
            syncPath.clear();
            ++removals;
            return true;
        };
        s.chooseFolder = [this] { return chosenFolder; };
        s.confirm = [this](const QString& message, const QString& detail, const QString&) {
            questions << message + " " + detail;
            return agree;
        };
        return s;
    }

    QTemporaryDir folder;
    LWDefaults defaults{LWDefaults::Options{folder.path(), [] { return QVariantMap{}; }, {}}};
    platform::sim::HotKeyServiceSim service;
    GlobalHotKeys hotKeys{defaults};
    QStringList played;
    int loginItem = -1;
    QString syncPath;
    QString chosenFolder;
    QStringList questions;
    bool agree = true;
    int removals = 0;
};

}  // namespace

TEST_F(PreferencesSheetTest, OkStoresTheFirstGroup) {
    PreferencesSheet sheet(defaults, services());
    sheet.expansionSoundPopUp()->setCurrentIndex(3);  // Pop
    sheet.correctionSoundPopUp()->setCurrentIndex(0);  // No Sound
    sheet.openWindowAtStart()->setChecked(true);
    sheet.startAtLogin()->setChecked(true);
    sheet.quickExpansion()->setChecked(false);
    sheet.palettePrefix()->setText("g:");
    sheet.updateInterval()->setCurrentIndex(1);
    sheet.includeBeta()->setChecked(true);
    sheet.accept();
    EXPECT_EQ(defaults.stringForKey("Expansion Sound"), "Pop");
    EXPECT_EQ(defaults.stringForKey("Correction Sound"), "");
    EXPECT_TRUE(defaults.boolForKey("Open Window at Start"));
    EXPECT_TRUE(defaults.boolForKey("Start at Login"));
    EXPECT_FALSE(defaults.boolForKeyDefaultValue("QuickExpansion", true));
    EXPECT_EQ(defaults.stringForKey("GlyphixQuickSearchPrefix"), "g:");
    EXPECT_EQ(defaults.integerForKey("updateInterval"), 1);
    EXPECT_EQ(defaults.integerForKey("checkForBetaVersions"), 1);
    EXPECT_EQ(loginItem, 1);
}

// The store as the program has it (its built-in defaults, a file written by
// earlier starts): OK on a sheet nobody touched leaves the file as it was.
TEST_F(PreferencesSheetTest, OkWithoutChangesLeavesTheSettingsFileByteForByte) {
    const QByteArray files[] = {
        "{}",
        "{\n\"launch count\": \"3\",\n\"updateInterval\": \"2\"\n}\n",
        "{\n\"Expansion Sound\": \"Pop\",\n\"QuickExpansion\": 0,\n\"Start at Login\": 1,\n"
        "\"checkForBetaVersions\": \"1\",\n\"updateInterval\": \"0\"\n}\n",
    };
    for (const QByteArray& initial : files) {
        QTemporaryDir home;
        QFile file(home.filePath("settings.json"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(initial);
        file.close();
        LWDefaults store(LWDefaults::Options{home.path(), {}, {}});
        store.loadInitialValues();
        ASSERT_TRUE(store.synchronize());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray before = file.readAll();
        file.close();
        const bool quickBefore = store.boolForKey("QuickExpansion");
        const int intervalBefore = store.integerForKey("updateInterval");

        PreferencesSheet sheet(store, services());
        EXPECT_EQ(sheet.quickExpansion()->isChecked(), quickBefore) << initial.constData();
        EXPECT_EQ(sheet.updateInterval()->currentData().toInt(), intervalBefore);
        sheet.accept();
        ASSERT_TRUE(store.synchronize());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), before) << initial.constData();
        file.close();
        EXPECT_EQ(store.boolForKey("QuickExpansion"), quickBefore);
    }
}

TEST_F(PreferencesSheetTest, CancelPutsBackAllSixHotKeysAndTheSecondGroup) {
    defaults.setStringForKey("262144,0", "showWindowHotkey");
    defaults.setStringForKey("262144,4", "defineSelectionHotkey");
    defaults.setStringForKey("gly:", "GlyphixQuickSearchPrefix");
    defaults.setIntegerForKey(0, "checkForBetaVersions");
    defaults.setBoolForKey(true, "showStatusItem");
    hotKeys.setupMenuHotkeys();
    {
        PreferencesSheet sheet(defaults, services());
        // The fields change the settings at once, as the user records keys.
        for (int slot = 0; slot < GlobalHotKeys::kSlotCount; ++slot) {
            ASSERT_TRUE(sheet.hotKeyField(slot)->setKeyFromInput({slot + 20, 0x100000, 0}));
        }
        EXPECT_EQ(defaults.stringForKey("defineClipboardHotkey"), "1048576,25");
        sheet.palettePrefix()->setText("x");
        defaults.setBoolForKey(false, "showStatusItem");
        defaults.setIntegerForKey(1, "checkForBetaVersions");
        sheet.reject();
    }
    EXPECT_EQ(defaults.stringForKey("showWindowHotkey"), "262144,0");
    EXPECT_EQ(defaults.stringForKey("defineSelectionHotkey"), "262144,4");
    for (const char* key : {"pauseHotkey", "quickSearchHotkey", "suggestionHotkey",
                            "defineClipboardHotkey"}) {
        EXPECT_FALSE(defaults.objectForKey(key).isValid()) << key;
    }
    EXPECT_EQ(defaults.stringForKey("GlyphixQuickSearchPrefix"), "gly:");
    EXPECT_TRUE(defaults.boolForKey("showStatusItem"));
    EXPECT_EQ(defaults.integerForKey("checkForBetaVersions"), 0);
    // Registered again as restored.
    EXPECT_EQ(hotKeys.hotKey(GlobalHotKeys::DefineFromSelection).serializedDescription(),
              "262144,4");
    EXPECT_FALSE(hotKeys.hotKey(GlobalHotKeys::DefineFromClipboard).isEnabled());
    EXPECT_EQ(service.registrationCount(), 2u);
}

TEST_F(PreferencesSheetTest, SoundPopUpsAndThePaletteExample) {
    const QStringList items = {"No Sound", "Tick High", "Buzz", "Pop"};
    struct Case {
        const char* stored;
        int index;
        bool storeFallback;
    };
    const Case cases[] = {{"Pop", 3, false}, {"", 0, false}, {"Gone", 1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        const auto choice = preferences::chooseSound(items, c.stored, "Tick High");
        EXPECT_EQ(choice.index, c.index);
        EXPECT_EQ(choice.storeFallback, c.storeFallback);
    }
    EXPECT_EQ(preferences::soundForIndex(items, 0), "");
    EXPECT_EQ(preferences::soundForIndex(items, 2), "Buzz");

    // A sound that is not installed shows the fallback; opening and Cancel
    // store nothing, OK stores what was shown.
    defaults.setStringForKey("Gone", "Correction Sound");
    for (const bool confirm : {false, true}) {
        SCOPED_TRACE(confirm ? "OK" : "Cancel");
        PreferencesSheet shown(defaults, services());
        EXPECT_EQ(defaults.stringForKey("Correction Sound"), "Gone");
        EXPECT_EQ(shown.correctionSoundPopUp()->currentText(), "Buzz");
        confirm ? shown.accept() : shown.reject();
        EXPECT_EQ(defaults.stringForKey("Correction Sound"), confirm ? "Buzz" : "Gone");
    }
    PreferencesSheet sheet(defaults, services());
    sheet.expansionSoundPopUp()->activated(0);
    sheet.expansionSoundPopUp()->activated(2);
    EXPECT_EQ(played, QStringList{"Buzz"});

    EXPECT_TRUE(preferences::paletteExample("").isEmpty());
    EXPECT_TRUE(preferences::paletteExample("g").contains("\"g arrow\""));
    EXPECT_TRUE(preferences::paletteExample("gly:").contains("\"gly:169\""));
    sheet.palettePrefix()->setText("");
    EXPECT_TRUE(sheet.paletteExample()->isHidden());
}

TEST_F(PreferencesSheetTest, TheSyncFolderSwitchAddsAndHarmlesslyStops) {
    PreferencesSheet sheet(defaults, services());
    EXPECT_FALSE(sheet.customSync()->isChecked());
    // The folder panel is cancelled: stays off.
    sheet.customSync()->click();
    EXPECT_FALSE(sheet.customSync()->isChecked());
    chosenFolder = folder.path() + "/sync";
    sheet.customSync()->click();
    EXPECT_TRUE(sheet.customSync()->isChecked());
    EXPECT_EQ(sheet.customSyncPath()->text(), chosenFolder);

    agree = false;
    sheet.customSync()->click();
    EXPECT_TRUE(sheet.customSync()->isChecked());
    EXPECT_EQ(removals, 0);
    agree = true;
    sheet.customSync()->click();
    EXPECT_FALSE(sheet.customSync()->isChecked());
    EXPECT_EQ(removals, 1);
    EXPECT_TRUE(sheet.customSyncPath()->text().isEmpty());
    ASSERT_EQ(questions.size(), 2);
    EXPECT_FALSE(questions.first().contains("delete", Qt::CaseInsensitive));
    EXPECT_TRUE(questions.first().contains("stay"));
    // Cancel keeps the sync change.
    sheet.reject();
    EXPECT_TRUE(syncPath.isEmpty());
}

// A key another field holds is not taken: neither shortcut moves, and the
// field says why until the focus leaves it.
TEST_F(PreferencesSheetTest, AKeyAnotherFieldHoldsIsRefusedWhereItWasPressed) {
    defaults.setStringForKey("262144,0", "showWindowHotkey");
    defaults.setStringForKey("262144,1", "pauseHotkey");
    hotKeys.setupMenuHotkeys();
    PreferencesSheet sheet(defaults, services());
    editor::sheets::LWHotkeyField* field = sheet.hotKeyField(GlobalHotKeys::Pause);
    ASSERT_TRUE(field->setKeyFromInput({0, 0x40000, 0}));
    EXPECT_EQ(defaults.stringForKey("pauseHotkey"), "262144,1");
    EXPECT_EQ(defaults.stringForKey("showWindowHotkey"), "262144,0");
    EXPECT_EQ(field->serializedDescription(), "262144,1");
    EXPECT_EQ(field->refusalNote(), "Ctrl+A is in use");
    EXPECT_TRUE(field->toolTip().contains("already the shortcut of Show the set editor")) << field->toolTip().toStdString();
    ASSERT_TRUE(field->setKeyFromInput({2, 0x40000, 0}));
    EXPECT_EQ(defaults.stringForKey("pauseHotkey"), "262144,2");
    EXPECT_TRUE(field->refusalNote().isEmpty());
}

// A hot-key field with the focus lets the hot keys go, so that pressing one
// records it; a key recorded there is in place once the focus leaves.
TEST_F(PreferencesSheetTest, AHotKeyFieldWithTheFocusLetsTheHotKeysGo) {
    defaults.setStringForKey("262144,0", "showWindowHotkey");
    hotKeys.setupMenuHotkeys();
    ASSERT_EQ(service.registrationCount(), 1u);
    {
        PreferencesSheet sheet(defaults, services());
        editor::sheets::LWHotkeyField* field = sheet.hotKeyField(GlobalHotKeys::QuickSearch);
        Q_EMIT field->focusChanged(field, true);
        EXPECT_TRUE(hotKeys.isSuspended());
        EXPECT_FALSE(service.press(0, 0x40000));
        ASSERT_TRUE(field->setKeyFromInput({3, 0x100000, 0}));
        EXPECT_EQ(service.registrationCount(), 0u);
        Q_EMIT field->focusChanged(field, false);
        EXPECT_FALSE(hotKeys.isSuspended());
        EXPECT_EQ(service.registrationCount(), 2u);
        // The sheet closed while a field has the focus gives them back too.
        Q_EMIT field->focusChanged(field, true);
        EXPECT_TRUE(hotKeys.isSuspended());
    }
    EXPECT_FALSE(hotKeys.isSuspended());
    EXPECT_EQ(service.registrationCount(), 2u);
}
