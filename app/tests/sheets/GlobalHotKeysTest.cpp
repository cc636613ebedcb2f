// The six global hot keys over the simulated service: clashes move to the
// replacements and are stored, taken keys are reported, menus follow, and
// the pause hot key toggles with its sound.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <memory>

#include "foundation/LWDefaults.h"
#include "keystroke/shell/GlobalHotKeys.h"
#include "platform/sim/HotKeyServiceSim.h"

using keystroke::shell::GlobalHotKeys;

namespace {

class GlobalHotKeysTest : public ::testing::Test {
  protected:
    void SetUp() override {
        LWHotKey::setService(&service);
        LWHotKey::setErrorReporter({});
    }
    void TearDown() override { LWHotKey::setService(nullptr); }

    void storeAll(const QStringList& descriptions) {
        for (int slot = 0; slot < GlobalHotKeys::kSlotCount; ++slot) {
            defaults.setStringForKey(descriptions.value(slot),
                                     QString::fromLatin1(GlobalHotKeys::slots()[slot].settingKey));
        }
    }

    QTemporaryDir folder;
    LWDefaults defaults{LWDefaults::Options{folder.path(), [] { return QVariantMap{}; }, {}}};
    platform::sim::HotKeyServiceSim service;
};

}  // namespace

TEST(GlobalHotKeyClashes, LaterRepeatsMoveToTheFirstFreeReplacement) {
    struct Case {
        const char* name;
        QStringList stored;
        QStringList resolved;
    };
    const Case cases[] = {
        {"no clash", {"262144,0", "", "262144,1", "", "", ""},
         {"262144,0", "", "262144,1", "", "", ""}},
        {"one repeat",
         {"262144,0", "262144,0", "", "", "", ""},
         {"262144,0", "786432,17", "", "", "", ""}},
        {"repeat of a replacement",
         {"786432,17", "786432,17", "", "", "", ""},
         {"786432,17", "1310720,17", "", "", "", ""}},
        {"all replacements used",
         {"786432,17", "1310720,17", "917504,17", "786432,17", "", ""},
         {"786432,17", "1310720,17", "917504,17", "", "", ""}},
        {"empty never clashes", {"", "", "", "", "", ""}, {"", "", "", "", "", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(GlobalHotKeys::resolveClashes(c.stored), c.resolved);
    }
}

TEST_F(GlobalHotKeysTest, SetupStoresMovesRegistersAndUpdatesMenus) {
    storeAll({"262144,0", "262144,0", "1048576,1", "", "0,96", "abc"});
    GlobalHotKeys hotKeys(defaults);
    QMap<int, QString> menus;
    hotKeys.setMenuUpdater([&menus](int tag, int keyCode, std::uint64_t modifiers) {
        menus[tag] = keyCode < 0 ? QString() : QStringLiteral("%1,%2").arg(modifiers).arg(keyCode);
    });
    int shown = 0;
    hotKeys.setAction(GlobalHotKeys::ShowWindow, [&shown](LWHotKey&) { ++shown; });
    hotKeys.setupMenuHotkeys();

    EXPECT_EQ(defaults.stringForKey("pauseHotkey"), "786432,17");
    EXPECT_EQ(hotKeys.storedDescriptions(),
              QStringList({"262144,0", "786432,17", "1048576,1", "", "0,96", "abc"}));
    EXPECT_EQ(service.registrationCount(), 4u);
    EXPECT_TRUE(hotKeys.hotKey(GlobalHotKeys::Pause).isEnabled());
    EXPECT_FALSE(hotKeys.hotKey(GlobalHotKeys::DefineFromClipboard).isEnabled());
    EXPECT_EQ(menus.value(-2), "262144,0");
    EXPECT_EQ(menus.value(-1), "786432,17");
    EXPECT_EQ(menus.value(-5), "");
    EXPECT_FALSE(menus.contains(0));  // the suggestion hot key has no menu item

    EXPECT_TRUE(service.press(0, 0x40000));
    EXPECT_EQ(shown, 1);
    EXPECT_TRUE(hotKeys.trigger("show window"));
    EXPECT_EQ(shown, 2);
    EXPECT_FALSE(hotKeys.trigger("no such id"));
    EXPECT_FALSE(hotKeys.trigger("quickSuggest"));  // not set

    // A field given another hot key's key is refused, and neither moves.
    const QString refusal = hotKeys.store(GlobalHotKeys::QuickSearch, "262144,0");
    EXPECT_TRUE(refusal.contains("is already the shortcut of Show the set editor"))
        << refusal.toStdString();
    EXPECT_EQ(defaults.stringForKey("quickSearchHotkey"), "1048576,1");
    EXPECT_EQ(defaults.stringForKey("showWindowHotkey"), "262144,0");

    // Clearing a field drops the hot key and its menu shortcut.
    hotKeys.store(GlobalHotKeys::ShowWindow, QString());
    EXPECT_FALSE(hotKeys.hotKey(GlobalHotKeys::ShowWindow).isEnabled());
    EXPECT_EQ(menus.value(-2), "");
    EXPECT_FALSE(service.press(0, 0x40000));
}

TEST_F(GlobalHotKeysTest, AKeyAnotherProgramHoldsIsReportedAsTaken) {
    service.takeByOtherApplication(3, 0x140000);
    storeAll({"", "", "1310720,3", "", "", ""});
    GlobalHotKeys hotKeys(defaults);
    hotKeys.setupMenuHotkeys();
    EXPECT_FALSE(hotKeys.hotKey(GlobalHotKeys::QuickSearch).isEnabled());
    EXPECT_FALSE(hotKeys.problem(GlobalHotKeys::QuickSearch).isEmpty());
    EXPECT_TRUE(hotKeys.problem(GlobalHotKeys::Pause).isEmpty());
    // The setting is kept: the key may be free at the next start.
    EXPECT_EQ(defaults.stringForKey("quickSearchHotkey"), "1310720,3");
}

// A settings file edited by hand names a plain letter: it is refused as the
// recording field refuses it, and kept for the person to change.
TEST_F(GlobalHotKeysTest, AHandEditedKeyWithoutControlIsNotTaken) {
    storeAll({"", "0,35", "131072,0", "", "", ""});
    GlobalHotKeys hotKeys(defaults);
    hotKeys.setupMenuHotkeys();
    EXPECT_EQ(service.registrationCount(), 0u);
    for (const GlobalHotKeys::Slot slot : {GlobalHotKeys::Pause, GlobalHotKeys::QuickSearch}) {
        EXPECT_FALSE(hotKeys.hotKey(slot).isEnabled());
        EXPECT_TRUE(hotKeys.problem(slot).contains(QStringLiteral("Control"))) << hotKeys.problem(slot).toStdString();
    }
    EXPECT_FALSE(service.press(35, 0));
    EXPECT_EQ(defaults.stringForKey("pauseHotkey"), "0,35");
}

TEST_F(GlobalHotKeysTest, RestorePutsBackAllSix) {
    storeAll({"262144,0", "262144,1", "262144,2", "262144,3", "262144,4", "262144,5"});
    GlobalHotKeys hotKeys(defaults);
    hotKeys.setupMenuHotkeys();
    const QStringList saved = hotKeys.storedDescriptions();
    for (int slot = 0; slot < GlobalHotKeys::kSlotCount; ++slot) {
        hotKeys.store(GlobalHotKeys::Slot(slot), QStringLiteral("1048576,%1").arg(slot + 10));
    }
    hotKeys.restore(saved);
    EXPECT_EQ(hotKeys.storedDescriptions(), saved);
    EXPECT_EQ(hotKeys.hotKey(GlobalHotKeys::DefineFromClipboard).serializedDescription(),
              "262144,5");
    EXPECT_EQ(service.registrationCount(), 6u);
}

// A field recording a key: the hot keys grabbed on the desktop let go, so the
// key pressed reaches the field; a key recorded meanwhile is applied when the
// recording ends, and a key another program holds still shows as taken.
TEST_F(GlobalHotKeysTest, SuspendedHotKeysActOnNothingUntilResumed) {
    service.takeByOtherApplication(3, 0x140000);
    storeAll({"262144,0", "262144,1", "", "", "", ""});
    GlobalHotKeys hotKeys(defaults);
    EXPECT_EQ(GlobalHotKeys::running(), &hotKeys);
    int shown = 0;
    hotKeys.setAction(GlobalHotKeys::ShowWindow, [&shown](LWHotKey&) { ++shown; });
    hotKeys.setupMenuHotkeys();
    ASSERT_EQ(service.registrationCount(), 2u);

    {
        GlobalHotKeys::Suspension recording(hotKeys);
        EXPECT_TRUE(hotKeys.isSuspended());
        EXPECT_EQ(service.registrationCount(), 0u);
        EXPECT_FALSE(service.press(0, 0x40000));
        {
            // A second field (or the assistant over the preferences) nests.
            GlobalHotKeys::Suspension nested(hotKeys);
        }
        EXPECT_EQ(service.registrationCount(), 0u);
        // Recorded while suspended: stored, checked, and still let go.
        hotKeys.store(GlobalHotKeys::QuickSearch, QStringLiteral("1310720,3"));
        EXPECT_FALSE(hotKeys.problem(GlobalHotKeys::QuickSearch).isEmpty());
        hotKeys.store(GlobalHotKeys::Suggestion, QStringLiteral("262144,2"));
        EXPECT_EQ(service.registrationCount(), 0u);
    }
    EXPECT_FALSE(hotKeys.isSuspended());
    EXPECT_EQ(service.registrationCount(), 3u);
    EXPECT_TRUE(hotKeys.hotKey(GlobalHotKeys::Suggestion).isEnabled());
    EXPECT_TRUE(service.press(0, 0x40000));
    EXPECT_EQ(shown, 1);
    // An unmatched resume changes nothing.
    hotKeys.resume();
    EXPECT_EQ(service.registrationCount(), 3u);
}

TEST_F(GlobalHotKeysTest, ASuspensionThatOutlivesTheHotKeysEndsHarmlessly) {
    auto hotKeys = std::make_unique<GlobalHotKeys>(defaults);
    auto recording = std::make_unique<GlobalHotKeys::Suspension>(*hotKeys);
    hotKeys.reset();
    EXPECT_EQ(GlobalHotKeys::running(), nullptr);
    recording.reset();
}
