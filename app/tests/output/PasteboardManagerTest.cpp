#include <gtest/gtest.h>

#include "OutputHarness.h"
#include "keystroke/LWPasteboardManager.h"

using namespace keystroke;
using namespace output_test;
using platform::ClipboardContents;

namespace {

struct ManagerFixture {
    platform::sim::FakeClock clock;
    Timeline timeline{clock};
    platform::sim::ClipboardSim clipboard;
    LWPasteboardManager manager{clipboard, clock, timelineTimers(timeline)};

    ManagerFixture() { clipboard.copyAsOtherApplication(originalClipboard(), QStringLiteral("editor")); }

    std::optional<bool> save() {
        std::optional<bool> ok;
        manager.saveContents([&ok](bool result) { ok = result; });
        timeline.run(100ms);
        return ok;
    }
    // One expansion's use of the clipboard: published, read by the paste.
    void pasteExpansion(const QString& text) {
        PieceClipboard contents;
        contents.immediate[QStringLiteral("text/plain")] = text.toUtf8();
        manager.publish(contents);
        clipboard.read(QStringLiteral("text/plain"));
    }
    QString text() { return QString::fromUtf8(clipboard.read(QStringLiteral("text/plain"))); }
    // A restore sound whose plays land in `sounds`; the options set.
    LWPasteboardManager::Options playRestoreSoundInto(QStringList& sounds) {
        LWPasteboardManager::Options options;
        options.restoreSound = QStringLiteral("pop");
        options.playSound = [&sounds](const QString& s) { sounds << s; };
        manager.setOptions(options);
        return options;
    }
};

}  // namespace

TEST(PasteboardManager, SavesPublishesAndRestoresTheUsersContents) {
    ManagerFixture f;
    ASSERT_EQ(f.save(), true);
    EXPECT_TRUE(f.manager.savedContentsValid());
    EXPECT_EQ(f.save(), true);
    EXPECT_EQ(f.clipboard.saveCount(), 1) << "a valid copy is not taken again";

    PieceClipboard contents;
    contents.immediate[QStringLiteral("text/plain")] = "expansion";
    f.manager.publish(contents);
    EXPECT_FALSE(f.manager.deliveredPromise());
    // A marker request is not the paste; a content request is.
    f.clipboard.read(QStringLiteral("x-kde-passwordManagerHint"));
    EXPECT_FALSE(f.manager.deliveredPromise());
    EXPECT_EQ(f.text(), QStringLiteral("expansion"));
    EXPECT_TRUE(f.manager.deliveredPromise());

    f.manager.restoreSavedContentWithDelay(1.5);
    f.timeline.run(1400ms);
    EXPECT_EQ(f.text(), QStringLiteral("expansion"));
    f.timeline.run(200ms);
    EXPECT_EQ(f.text(), QStringLiteral("ORIGINAL"));
    EXPECT_EQ(f.clipboard.read(QStringLiteral("application/x-extra")), QByteArray("\x01\x02 extra"));
    EXPECT_EQ(f.clipboard.read(QStringLiteral("application/x-quillmate-generated")),
              QByteArray("quillmate10 (restore)"));
    // The restored contents are still the saved copy: no new save needed.
    EXPECT_TRUE(f.manager.savedContentsValid());
}

TEST(PasteboardManager, SomeoneElsesCopyIsNeverOverwritten) {
    // During the restore window.
    {
        ManagerFixture f;
        ASSERT_EQ(f.save(), true);
        f.pasteExpansion(QStringLiteral("expansion"));
        f.manager.restoreSavedContentWithDelay(1.5);
        f.clipboard.copyAsOtherApplication({{QStringLiteral("text/plain"), "NEW"}},
                                           QStringLiteral("editor"));
        f.timeline.run(3s);
        EXPECT_EQ(f.text(), QStringLiteral("NEW"));
        EXPECT_FALSE(f.manager.savedContents());
    }
    // Between the paste and the scheduling of the restore.
    {
        ManagerFixture f;
        ASSERT_EQ(f.save(), true);
        f.pasteExpansion(QStringLiteral("expansion"));
        f.clipboard.copyAsOtherApplication({{QStringLiteral("text/plain"), "NEW"}},
                                           QStringLiteral("editor"));
        f.manager.restoreSavedContentWithDelay(1.5);
        EXPECT_FALSE(f.manager.hasPendingDelayedRestore());
        f.timeline.run(3s);
        EXPECT_EQ(f.text(), QStringLiteral("NEW"));
    }
}

TEST(PasteboardManager, ASaveRequestLeavesAPendingRestoreAlone) {
    ManagerFixture f;
    f.manager.setPeriodicSaveInterval(0.5);
    f.timeline.run(600ms);
    ASSERT_EQ(f.clipboard.saveCount(), 1);
    f.pasteExpansion(QStringLiteral("expansion"));
    f.manager.restoreSavedContentWithDelay(1.5);
    // The periodic save and a direct request both come while the expansion
    // is on the clipboard: neither takes it for the user's copy, and the
    // restore still happens.
    EXPECT_EQ(f.save(), true);
    f.timeline.run(1s);
    EXPECT_TRUE(f.manager.hasPendingDelayedRestore());
    f.timeline.run(1s);
    EXPECT_EQ(f.text(), QStringLiteral("ORIGINAL"));
    EXPECT_EQ(f.clipboard.saveCount(), 1);
    f.manager.setPeriodicSaveInterval(0);
    EXPECT_FALSE(f.manager.savedContents());
}

TEST(PasteboardManager, ASecondFailureRefusesThePasteAndATimedOutTypeIsAFailure) {
    ManagerFixture f;
    LWPasteboardManager::Options options;
    options.limits = {std::chrono::milliseconds(200), std::chrono::milliseconds(500)};
    f.manager.setOptions(options);
    // Each type answers in 300 ms: one type over its limit fails the save.
    f.clipboard.copyAsOtherApplication(originalClipboard(), QStringLiteral("slow"),
                                       std::chrono::milliseconds(300));
    EXPECT_EQ(f.save(), false);
    EXPECT_EQ(f.clipboard.saveCount(), 2);
    EXPECT_EQ(f.manager.savedChangeCount(), 0);
    EXPECT_FALSE(f.manager.savedContents());
    // Two types of 150 ms each fit their own limit but not the total.
    options.limits = {std::chrono::milliseconds(200), std::chrono::milliseconds(200)};
    f.manager.setOptions(options);
    f.clipboard.copyAsOtherApplication(originalClipboard(), QStringLiteral("slow"),
                                       std::chrono::milliseconds(150));
    EXPECT_EQ(f.save(), false);
    // A quick owner: the retry after a first failure succeeds.
    f.clipboard.copyAsOtherApplication(originalClipboard(), QStringLiteral("fast"));
    EXPECT_EQ(f.save(), true);
}

TEST(PasteboardManager, AClickCarriesOutThePendingRestoreWithItsSound) {
    ManagerFixture f;
    QStringList sounds;
    LWPasteboardManager::Options options = f.playRestoreSoundInto(sounds);
    ASSERT_EQ(f.save(), true);
    f.pasteExpansion(QStringLiteral("expansion"));
    f.manager.restoreSavedContentWithDelay(1.5);
    f.timeline.run(300ms);
    f.manager.performDelayedRestore();
    EXPECT_EQ(f.text(), QStringLiteral("ORIGINAL"));
    EXPECT_EQ(sounds, QStringList{QStringLiteral("pop")});
    f.timeline.run(3s);
    EXPECT_EQ(sounds.size(), 1);
    // With saving off, a save forgets the copy.
    options.savingEnabled = false;
    f.manager.setOptions(options);
    EXPECT_EQ(f.save(), true);
    EXPECT_FALSE(f.manager.savedContents());
}

TEST(PasteboardManager, QuittingLeavesTheUsersCopyForTheClipboardManager) {
    platform::sim::FakeClock clock;
    Timeline timeline{clock};
    platform::sim::ClipboardSim clipboard;
    clipboard.copyAsOtherApplication(originalClipboard(), QStringLiteral("editor"));
    {
        LWPasteboardManager manager(clipboard, clock, timelineTimers(timeline));
        manager.saveContents({});
        PieceClipboard contents;
        contents.immediate[QStringLiteral("text/plain")] = "expansion";
        manager.publish(contents);
        clipboard.read(QStringLiteral("text/plain"));
        manager.restoreSavedContentWithDelay(1.5);
        manager.applicationWillQuit();
        EXPECT_FALSE(manager.hasPendingDelayedRestore());
    }
    // The manager is gone; what the clipboard manager reads now is still
    // the user's copy.
    EXPECT_EQ(clipboard.read(QStringLiteral("text/plain")), QByteArray("ORIGINAL"));
    EXPECT_EQ(clipboard.read(QStringLiteral("application/x-extra")), QByteArray("\x01\x02 extra"));
}

TEST(PasteboardManager, AnExpansionLeftOnTheClipboardIsNeverSavedAsTheUsers) {
    ManagerFixture f;
    ASSERT_EQ(f.save(), true);
    // The output stopped before its restore was scheduled.
    f.pasteExpansion(QStringLiteral("expansion"));
    EXPECT_EQ(f.save(), true);
    EXPECT_EQ(f.clipboard.saveCount(), 1);
    f.manager.restoreSavedContentWithDelay(0.1);
    f.timeline.run(1s);
    EXPECT_EQ(f.text(), QStringLiteral("ORIGINAL"));
}

namespace {

// Whether the user's copy is back, seen without reading the clipboard (a
// read is what the restore waits for).
bool usersCopyIsBack(ManagerFixture& f) {
    return f.clipboard.types().contains(QStringLiteral("application/x-extra"));
}

void publishUnread(ManagerFixture& f, const char* text) {
    PieceClipboard contents;
    contents.immediate[QStringLiteral("text/plain")] = text;
    f.manager.publish(contents);
}

}  // namespace

TEST(PasteboardManager, ARestoreWaitsForTheReceiversReadThenItsOwnDelay) {
    // The receiver asks 5 s after the paste (a busy machine): it still gets
    // the expansion, and the user's copy comes back 1.5 s after its read.
    ManagerFixture f;
    ASSERT_EQ(f.save(), true);
    publishUnread(f, "expansion");
    EXPECT_TRUE(f.manager.publishedContentsUnread());
    f.manager.restoreSavedContentWithDelay(1.5);
    f.timeline.run(5s);
    EXPECT_FALSE(usersCopyIsBack(f));
    EXPECT_EQ(f.text(), QStringLiteral("expansion"));
    EXPECT_FALSE(f.manager.publishedContentsUnread());
    f.timeline.run(1400ms);
    EXPECT_FALSE(usersCopyIsBack(f));
    f.timeline.run(200ms);
    EXPECT_TRUE(usersCopyIsBack(f));
    EXPECT_EQ(f.text(), QStringLiteral("ORIGINAL"));
}

TEST(PasteboardManager, ContentsNobodyReadsComeBackAtTheCap) {
    ManagerFixture f;
    ASSERT_EQ(f.save(), true);
    publishUnread(f, "expansion");
    f.timeline.run(1s);
    f.manager.restoreSavedContentWithDelay(1.5);
    f.timeline.run(LWPasteboardManager::unreadRestoreCap - 1s - 100ms);
    EXPECT_FALSE(usersCopyIsBack(f));
    f.timeline.run(200ms);
    EXPECT_TRUE(usersCopyIsBack(f));
    EXPECT_FALSE(f.manager.hasPendingDelayedRestore());
}

TEST(PasteboardManager, AClickOrANextExpansionWhileUnreadWaitsForTheRead) {
    // A click: the restore comes right after the late read, with its sound.
    {
        ManagerFixture f;
        QStringList sounds;
        f.playRestoreSoundInto(sounds);
        ASSERT_EQ(f.save(), true);
        publishUnread(f, "expansion");
        f.manager.restoreSavedContentWithDelay(1.5);
        f.manager.performDelayedRestore();
        f.timeline.run(3s);
        EXPECT_FALSE(usersCopyIsBack(f));
        EXPECT_EQ(f.text(), QStringLiteral("expansion"));
        f.timeline.run(LWPasteboardManager::settleAfterRead + 10ms);
        EXPECT_TRUE(usersCopyIsBack(f));
        EXPECT_EQ(sounds, QStringList{QStringLiteral("pop")});
    }
    // The next expansion publishes its own contents before the late read
    // came: the copy taken before the first is the one that comes back.
    {
        ManagerFixture f;
        ASSERT_EQ(f.save(), true);
        publishUnread(f, "first");
        f.manager.restoreSavedContentWithDelay(1.5);
        f.manager.performDelayedRestore();
        EXPECT_EQ(f.save(), true);
        f.timeline.run(2s);
        f.pasteExpansion(QStringLiteral("second"));
        EXPECT_FALSE(f.manager.hasPendingDelayedRestore());
        f.manager.restoreSavedContentWithDelay(1.5);
        f.timeline.run(1600ms);
        EXPECT_EQ(f.text(), QStringLiteral("ORIGINAL"));
        EXPECT_EQ(f.clipboard.saveCount(), 1);
    }
}
