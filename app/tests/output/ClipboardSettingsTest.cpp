// The user's clipboard settings reach the save and restore around a pasted
// expansion: the time limits of the save (per type and in all), whether the
// clipboard is saved at all, the restore's extra delay and its sound.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cmath>
#include <limits>

#include "OutputHarness.h"
#include "foundation/LWDefaults.h"
#include "keystroke/OutputSettings.h"

using namespace output_test;
using keystroke::LWPasteboardManager;
using keystroke::OutputSettings;

namespace {

QString clipboardSettingsText(platform::sim::ClipboardSim& clipboard) {
    return QString::fromUtf8(clipboard.read(QStringLiteral("text/plain")));
}

// The keeper as the keystroke road starts it: the user's settings in a
// store of their own, the clipboard simulated, time on a fake clock.
struct StartedKeeper {
    QTemporaryDir dir;
    LWDefaults defaults{LWDefaults::Options{dir.path(), [] { return QVariantMap{}; }, {}}};
    platform::sim::FakeClock clock;
    Timeline timeline{clock};
    platform::sim::ClipboardSim clipboard;
    LWPasteboardManager keeper{clipboard, clock, timelineTimers(timeline)};

    StartedKeeper() {
        clipboard.copyAsOtherApplication(originalClipboard(), QStringLiteral("editor"));
    }
};

}  // namespace

TEST(ClipboardSettings, TheUsersClipboardSettingsAreRead) {
    QTemporaryDir dir;
    LWDefaults defaults(LWDefaults::Options{dir.path(), [] { return QVariantMap{}; }, {}});
    const OutputSettings absent = keystroke::outputSettingsFrom(nullptr, defaults);
    EXPECT_TRUE(absent.clipboardSaving) << "saving is on when the key is absent";
    EXPECT_EQ(absent.clipboardRestoreExtraDelay, 0.0);
    EXPECT_TRUE(absent.clipboardRestoreSound.isEmpty());

    defaults.setBoolForKey(false, QStringLiteral("LWPasteboardSavingEnabled"));
    defaults.setDoubleForKey(0.75, QStringLiteral("LWPasteboardRestoreExtraDelay"));
    defaults.setStringForKey(QStringLiteral("pop"), QStringLiteral("clipRestoreSound"));
    const OutputSettings set = keystroke::outputSettingsFrom(nullptr, defaults);
    EXPECT_FALSE(set.clipboardSaving);
    EXPECT_EQ(set.clipboardRestoreExtraDelay, 0.75);
    EXPECT_EQ(set.clipboardRestoreSound, QStringLiteral("pop"));
}

TEST(ClipboardSettings, LimitsThatAreNoUsableTimeGiveTheBuiltInOnes) {
    const platform::ClipboardSaveLimits builtIn;
    struct Case {
        double perType, total;
        std::chrono::milliseconds expectedPerType, expectedTotal;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {0.2, 0.5, 200ms, 500ms},
        {0.05, 1.25, 50ms, 1250ms},
        {nan, -1, builtIn.perTarget, builtIn.total},
        {0, infinity, builtIn.perTarget, builtIn.total},
        {0.0001, 3600, 10ms, 10000ms},  // kept within reason
    };
    for (const Case& c : cases) {
        OutputSettings settings;
        settings.clipboardTargetTimeout = c.perType;
        settings.clipboardSaveTimeout = c.total;
        const auto limits = LWPasteboardManager::saveLimitsFrom(settings);
        EXPECT_EQ(limits.perTarget, c.expectedPerType) << c.perType;
        EXPECT_EQ(limits.total, c.expectedTotal) << c.total;
    }
}

TEST(ClipboardSettings, TheExpansionsTimeLimitsApplyToTheSave) {
    // The user's clipboard holds two types; its owner answers each in the
    // response time. A save within the limits lets the expansion paste; a
    // failed one (tried twice) has it typed and leaves the clipboard alone.
    struct Case {
        double perType, total;
        std::chrono::milliseconds response;
        bool pasted;
    };
    const Case cases[] = {
        {0.2, 0.5, 100ms, true},     // the built-in limits
        {0.05, 0.5, 100ms, false},   // a type over its own limit
        {0.2, 0.15, 100ms, false},   // both types over the total
        {0.3, 1.0, 250ms, true},     // a slow owner the settings allow for
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.perType << " / " << c.total << " s, answers in "
                                        << c.response.count() << " ms");
        OutputHarness h;
        h.settings.directString = 0;
        h.settings.clipboardTargetTimeout = c.perType;
        h.settings.clipboardSaveTimeout = c.total;
        h.session.clipboard().copyAsOtherApplication(originalClipboard(), QStringLiteral("slow"),
                                                     c.response);
        ASSERT_EQ(h.expand(OutputHarness::rule(QStringLiteral("ab"), QStringLiteral("text")),
                           QStringLiteral("ab"), 500ms),
                  true);
        EXPECT_EQ(h.session.document().text(), QStringLiteral("text"));
        EXPECT_EQ(h.session.clipboard().isOwner(), c.pasted);
        EXPECT_EQ(h.session.clipboard().saveCount(), c.pasted ? 1 : 2);
        h.timeline.run(3s);
        EXPECT_EQ(clipboardSettingsText(h.session.clipboard()), QStringLiteral("ORIGINAL"));
    }
}

TEST(ClipboardSettings, WithSavingOffTheExpansionPastesWithoutACopy) {
    OutputHarness h;
    h.settings.directString = 0;
    h.settings.clipboardSaving = false;
    h.session.clipboard().copyAsOtherApplication(originalClipboard(), QStringLiteral("editor"));
    ASSERT_EQ(h.expand(OutputHarness::rule(QStringLiteral("ab"), QStringLiteral("text")),
                       QStringLiteral("ab")),
              true);
    EXPECT_EQ(h.session.document().text(), QStringLiteral("text"));
    EXPECT_EQ(h.session.clipboard().saveCount(), 0);
    EXPECT_FALSE(h.pasteboard.savedContents());
    // Nothing was saved, so nothing comes back: the expansion stays.
    EXPECT_EQ(clipboardSettingsText(h.session.clipboard()), QStringLiteral("text"));

    // Turned on again, the next expansion saves and restores.
    h.settings.clipboardSaving = true;
    h.session.clipboard().copyAsOtherApplication(originalClipboard(), QStringLiteral("editor"));
    ASSERT_EQ(h.expand(OutputHarness::rule(QStringLiteral("cd"), QStringLiteral("more")),
                       QStringLiteral("cd")),
              true);
    EXPECT_EQ(h.session.clipboard().saveCount(), 1);
    EXPECT_EQ(clipboardSettingsText(h.session.clipboard()), QStringLiteral("ORIGINAL"));
}

TEST(ClipboardSettings, TheRestoreWaitsTheExtraDelayAndAClickPlaysItsSound) {
    OutputHarness h;
    h.settings.directString = 0;
    h.settings.restoreDelay = 1.5;
    h.settings.clipboardRestoreExtraDelay = 2.0;
    h.settings.clipboardRestoreSound = QStringLiteral("pop");
    h.session.clipboard().copyAsOtherApplication(originalClipboard(), QStringLiteral("editor"));
    ASSERT_EQ(h.expand(OutputHarness::rule(QStringLiteral("ab"), QStringLiteral("text")),
                       QStringLiteral("ab"), 500ms),
              true);
    h.timeline.run(2500ms);
    EXPECT_TRUE(h.pasteboard.hasPendingDelayedRestore()) << "1.5 s and the extra 2 s";
    EXPECT_EQ(clipboardSettingsText(h.session.clipboard()), QStringLiteral("text"));
    h.timeline.run(1500ms);
    EXPECT_EQ(clipboardSettingsText(h.session.clipboard()), QStringLiteral("ORIGINAL"));
    EXPECT_TRUE(h.sounds.isEmpty()) << "the timer's own restore is silent";

    // The user clicks before the restore: it happens now, with the sound.
    ASSERT_EQ(h.expand(OutputHarness::rule(QStringLiteral("cd"), QStringLiteral("more")),
                       QStringLiteral("cd"), 500ms),
              true);
    ASSERT_TRUE(h.pasteboard.hasPendingDelayedRestore());
    h.pasteboard.performDelayedRestore();
    EXPECT_EQ(clipboardSettingsText(h.session.clipboard()), QStringLiteral("ORIGINAL"));
    EXPECT_EQ(h.sounds, QStringList{QStringLiteral("pop")});
}

TEST(ClipboardSettings, TheStartTurnsThePeriodicSaveOnWithTheUsersSettings) {
    // No interval set: the copy is taken only when an expansion needs it.
    {
        StartedKeeper k;
        k.keeper.startWithUserDefaults(k.defaults);
        EXPECT_EQ(k.keeper.periodicSaveInterval(), 0.0);
        k.timeline.run(10s);
        EXPECT_EQ(k.clipboard.saveCount(), 0);
    }
    // An interval: a copy is ready before any expansion, taken again only
    // after the clipboard changed.
    {
        StartedKeeper k;
        k.defaults.setDoubleForKey(2.0, QStringLiteral("pasteboardSaveInterval"));
        k.keeper.startWithUserDefaults(k.defaults);
        EXPECT_EQ(k.keeper.periodicSaveInterval(), 2.0);
        k.timeline.run(2100ms);
        EXPECT_EQ(k.clipboard.saveCount(), 1);
        EXPECT_TRUE(k.keeper.savedContentsValid());
        k.timeline.run(2s);
        EXPECT_EQ(k.clipboard.saveCount(), 1) << "the copy is still the clipboard's";
        k.clipboard.copyAsOtherApplication({{QStringLiteral("text/plain"), "NEWER"}},
                                           QStringLiteral("browser"));
        k.timeline.run(2s);
        EXPECT_EQ(k.clipboard.saveCount(), 2);
        ASSERT_TRUE(k.keeper.savedContents());
        EXPECT_EQ(k.keeper.savedContents()->at(QStringLiteral("text/plain")), "NEWER");
    }
    // The user turned saving off: the periodic save keeps no copy at all.
    {
        StartedKeeper k;
        k.defaults.setDoubleForKey(1.0, QStringLiteral("pasteboardSaveInterval"));
        k.defaults.setBoolForKey(false, QStringLiteral("LWPasteboardSavingEnabled"));
        k.keeper.startWithUserDefaults(k.defaults);
        EXPECT_FALSE(k.keeper.options().savingEnabled);
        k.timeline.run(5s);
        EXPECT_EQ(k.clipboard.saveCount(), 0);
        EXPECT_FALSE(k.keeper.savedContents());
    }
}

TEST(ClipboardSettings, AnIntervalThatIsNoUsableTimeLeavesThePeriodicSaveOff) {
    struct Case {
        QVariant stored;
        double expected;
    };
    const Case cases[] = {
        {QVariant(-3.0), 0.0},
        {QVariant(QStringLiteral("often")), 0.0},
        {QVariant(std::numeric_limits<double>::quiet_NaN()), 0.0},
        {QVariant(std::numeric_limits<double>::infinity()), 0.0},
        {QVariant(1e300), 24.0 * 60 * 60},  // as good as once a day
        {QVariant(0.5), 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored.toString().toStdString());
        StartedKeeper k;
        k.defaults.setObjectForKey(c.stored, QStringLiteral("pasteboardSaveInterval"));
        k.keeper.startWithUserDefaults(k.defaults);
        EXPECT_EQ(k.keeper.periodicSaveInterval(), c.expected);
        // Time passes normally: no save without pause, none out of turn.
        k.timeline.run(1s);
        EXPECT_EQ(k.clipboard.saveCount(), c.expected == 0.5 ? 1 : 0);
    }
}

TEST(ClipboardSettings, ThePeriodicSaveFollowsAChangeOfTheUsersSettings) {
    StartedKeeper k;
    k.defaults.setDoubleForKey(1.0, QStringLiteral("pasteboardSaveInterval"));
    k.keeper.startWithUserDefaults(k.defaults);
    k.timeline.run(1100ms);
    ASSERT_EQ(k.clipboard.saveCount(), 1);
    ASSERT_TRUE(k.keeper.savedContents());

    // Saving turned off between expansions (the key written for the first
    // time): the next periodic save drops the copy instead of taking one.
    k.defaults.setBoolForKey(false, QStringLiteral("LWPasteboardSavingEnabled"));
    k.defaults.setDoubleForKey(0.5, QStringLiteral("LWPasteboardRestoreExtraDelay"));
    k.defaults.setStringForKey(QStringLiteral("pop"), QStringLiteral("clipRestoreSound"));
    k.clipboard.copyAsOtherApplication({{QStringLiteral("text/plain"), "SECRET"}},
                                       QStringLiteral("vault"));
    k.timeline.run(1s);
    EXPECT_EQ(k.clipboard.saveCount(), 1);
    EXPECT_FALSE(k.keeper.savedContents());
    EXPECT_FALSE(k.keeper.options().savingEnabled);
    EXPECT_EQ(k.keeper.options().restoreExtraDelay, 0.5);
    EXPECT_EQ(k.keeper.options().restoreSound, QStringLiteral("pop"));

    // On again: the periodic save takes the clipboard as it is now.
    k.defaults.setBoolForKey(true, QStringLiteral("LWPasteboardSavingEnabled"));
    k.timeline.run(1s);
    EXPECT_EQ(k.clipboard.saveCount(), 2);
    EXPECT_TRUE(k.keeper.savedContentsValid());
    // The interval itself is read once, when the road starts.
    k.defaults.setDoubleForKey(0, QStringLiteral("pasteboardSaveInterval"));
    k.timeline.run(1s);
    EXPECT_EQ(k.keeper.periodicSaveInterval(), 1.0);
}
