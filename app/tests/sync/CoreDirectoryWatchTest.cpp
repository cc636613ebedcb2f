#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "foundation/LWDirWatcher.h"
#include "model/sync/CoreDirectoryWatch.h"
#include "platform/IdleTime.h"
#include "platform/sim/FakeClock.h"
#include "common/LogCapture.h"

namespace {

constexpr const char* kHost = "aaaaaaaa-0000-4000-8000-000000000001";

struct FixedIdle : platform::IdleTime {
    double seconds = 100;
    double idleSeconds() override { return seconds; }
};

struct RecordingSetList : SetListReloading {
    QStringList calls;
    std::function<void()> onFlush;
    void flushPendingSaves() override {
        calls.append("flush");
        if (onFlush) {
            onFlush();
        }
    }
    void reloadSetsAfterChange() override { calls.append("reload"); }
};

bool waitUntil(const std::function<bool()>& done, int ms = 5000) {
    QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return done();
}

class CoreDirectoryWatchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        local = QDir(base.path()).filePath("local");
        synced = QDir(base.path()).filePath("synced");
        QDir().mkpath(local + "/AppData/hosts/" + QString(kHost).toUpper());
        QDir().mkpath(local + "/AppData/hosts/bbbbbbbb-0000-4000-8000-000000000002");
        QDir().mkpath(synced + "/QuillmateSync/hosts/cccccccc-0000-4000-8000-000000000003");
        services.localCoreDirectory = [this] { return local; };
        services.syncedDirectoryPaths = [this] { return QStringList{synced, base.path() + "/gone"}; };
        services.localHostUUID = [] { return QString(kHost); };
        services.isModelUpdateAvailable = [this] { return updateAvailable; };
        services.updateCore = [this] {
            setList.calls.append("updateCore");
            return coreChanged;
        };
        services.interactionInProgress = [this] { return interaction; };
        services.idle = idle;
        services.clock = &clock;
        services.setList = &setList;
        services.watcher = ownWatcher.get();
    }

    QTemporaryDir base;
    QString local, synced;
    platform::sim::FakeClock clock;
    std::shared_ptr<FixedIdle> idle = std::make_shared<FixedIdle>();
    RecordingSetList setList;
    std::unique_ptr<LWDirWatcher> ownWatcher = LWDirWatcher::watcher();
    CoreDirectoryWatch::Services services;
    bool updateAvailable = true, coreChanged = true;
    std::optional<QString> interaction;
};

TEST_F(CoreDirectoryWatchTest, WatchesOtherHostsButNeverItsOwnFolder) {
    CoreDirectoryWatch watch(services);
    watch.watchCoreDirectories();
    QStringList watched = watch.watchedDirectories().values();
    watched.sort();
    EXPECT_EQ(watched, (QStringList{local + "/AppData/hosts", local + "/AppData/hosts/bbbbbbbb-0000-4000-8000-000000000002",
                                    synced + "/QuillmateSync/hosts",
                                    synced + "/QuillmateSync/hosts/cccccccc-0000-4000-8000-000000000003"}));

    // A new host folder is watched once the change of its "hosts" folder is reported.
    QDir().mkpath(synced + "/QuillmateSync/hosts/dddddddd-0000-4000-8000-000000000004");
    EXPECT_TRUE(waitUntil([&] {
        return watch.watchedDirectories().contains(synced + "/QuillmateSync/hosts/dddddddd-0000-4000-8000-000000000004");
    }));
    EXPECT_TRUE(watch.isUpdateTimerActive());

    // A sync tool writing another host's database counts as a change.
    watch.stopUpdateTimer();
    QFile db(synced + "/QuillmateSync/hosts/cccccccc-0000-4000-8000-000000000003/sets.qmdb");
    ASSERT_TRUE(db.open(QIODevice::WriteOnly));
    db.write("x");
    db.close();
    EXPECT_TRUE(waitUntil([&] { return watch.isUpdateTimerActive(); }));
}

TEST_F(CoreDirectoryWatchTest, NothingToWatch) {
    services.localCoreDirectory = [this] { return base.path() + "/none"; };
    services.syncedDirectoryPaths = [] { return QStringList(); };
    CoreDirectoryWatch watch(services);
    watch.watchCoreDirectories();
    EXPECT_TRUE(watch.watchedDirectories().isEmpty());
}

TEST_F(CoreDirectoryWatchTest, OwnEchoIsDeferredNotDropped) {
    CoreDirectoryWatch watch(services);
    watch.willChange("doSave");
    clock.advance(std::chrono::milliseconds(500));
    watch.directoryChanged(local + "/AppData/hosts/bbbbbbbb-0000-4000-8000-000000000002");
    ASSERT_TRUE(watch.isUpdateTimerActive()) << "a foreign change inside the window is checked later";
    EXPECT_EQ(watch.updateTimerInterval(), 2500);
    clock.advance(std::chrono::milliseconds(1000));
    watch.directoryChanged(local + "/AppData/hosts/bbbbbbbb-0000-4000-8000-000000000002");
    EXPECT_EQ(watch.updateTimerInterval(), 2000);
    watch.willChange("doSave");
    EXPECT_FALSE(watch.isUpdateTimerActive());
}

TEST_F(CoreDirectoryWatchTest, ReloadWaitsForTheUserAndFlushesSavesFirst) {
    CoreDirectoryWatch watch(services);
    app_test::LogCapture log;
    interaction = QStringLiteral("directory change while sheet is open");
    watch.updateStorage();
    watch.updateStorage();
    EXPECT_TRUE(watch.isUpdateTimerActive());
    EXPECT_EQ(log.count("Set update postponed (directory change while sheet is open)"), 1);
    EXPECT_TRUE(setList.calls.isEmpty());

    interaction.reset();
    idle->seconds = 3;
    watch.updateStorage();
    EXPECT_EQ(watch.postponementReason(), "busy");
    EXPECT_TRUE(setList.calls.isEmpty());

    idle->seconds = 12;
    watch.updateStorage();
    EXPECT_FALSE(watch.isUpdateTimerActive());
    EXPECT_EQ(setList.calls, (QStringList{"flush", "updateCore", "reload"}));
    EXPECT_EQ(log.count("Performing set update after delay (busy)"), 1);

    setList.calls.clear();
    coreChanged = false;
    EXPECT_FALSE(watch.updateStorageImmediately());
    EXPECT_EQ(setList.calls, (QStringList{"flush", "updateCore"}));
    setList.calls.clear();
    updateAvailable = false;
    EXPECT_FALSE(watch.updateStorageImmediately());
    EXPECT_TRUE(setList.calls.isEmpty());
}

// Another synced folder was chosen: the sets are shown at once, unless the
// user works in a window that holds sets; then the reload is owed and comes
// with the update timer once the window has closed.
TEST_F(CoreDirectoryWatchTest, AChangedSyncedFolderReloadsOnlyOnceTheUserIsDone) {
    CoreDirectoryWatch watch(services);
    watch.syncedDirectoriesChanged();
    EXPECT_EQ(setList.calls, QStringList{"reload"});

    setList.calls.clear();
    updateAvailable = false;
    coreChanged = false;
    interaction = QStringLiteral("directory change while searching");
    watch.syncedDirectoriesChanged();
    EXPECT_TRUE(setList.calls.isEmpty());
    EXPECT_TRUE(watch.isReloadOwed());
    EXPECT_TRUE(watch.isUpdateTimerActive());
    watch.updateStorage();
    EXPECT_TRUE(setList.calls.isEmpty());

    interaction.reset();
    watch.updateStorage();
    EXPECT_EQ(setList.calls, (QStringList{"flush", "updateCore", "reload"}));
    EXPECT_FALSE(watch.isReloadOwed());

    // So does a change of our own settings that the core takes in (the
    // assets folder).
    setList.calls.clear();
    updateAvailable = true;
    coreChanged = true;
    interaction = QStringLiteral("directory change while a form is open");
    watch.updateStorageUnlessHeld();
    EXPECT_TRUE(setList.calls.isEmpty());
    EXPECT_TRUE(watch.isUpdateTimerActive());
    interaction.reset();
    watch.updateStorageUnlessHeld();
    EXPECT_EQ(setList.calls, (QStringList{"flush", "updateCore", "reload"}));
    EXPECT_FALSE(watch.isUpdateTimerActive());
}

// A save asks the core to take other writers' changes in; when it did, the
// core finds nothing new at the next check, yet the set list still owes the
// user a reload: through the save's own echo window and a refused check.
TEST_F(CoreDirectoryWatchTest, AChangeTakenInByASaveIsReloadedThoughTheCoreThenFindsNothingNew) {
    updateAvailable = false;
    coreChanged = false;
    CoreDirectoryWatch watch(services);
    watch.othersChangesTakenIn();
    EXPECT_TRUE(watch.isUpdateTimerActive());
    watch.willChange("doSave");
    EXPECT_FALSE(watch.isUpdateTimerActive());
    clock.advance(std::chrono::milliseconds(500));
    watch.pollForChanges();
    EXPECT_FALSE(watch.isUpdateTimerActive()) << "still the save's echo";
    clock.advance(std::chrono::milliseconds(1000));
    watch.pollForChanges();
    ASSERT_TRUE(watch.isUpdateTimerActive());

    idle->seconds = 3;
    watch.updateStorage();
    EXPECT_TRUE(setList.calls.isEmpty()) << "it waits for the user as any other check";
    idle->seconds = 12;
    watch.updateStorage();
    EXPECT_EQ(setList.calls, (QStringList{"flush", "updateCore", "reload"}));
    EXPECT_FALSE(watch.isReloadOwed());
    watch.pollForChanges();
    EXPECT_FALSE(watch.isUpdateTimerActive()) << "one reload is owed, not more";

    // The check's own flush of a pending save is what took the change in.
    setList.calls.clear();
    updateAvailable = true;
    setList.onFlush = [&watch] { watch.othersChangesTakenIn(); };
    EXPECT_TRUE(watch.updateStorageImmediately());
    EXPECT_EQ(setList.calls, (QStringList{"flush", "updateCore", "reload"}));
    EXPECT_FALSE(watch.isUpdateTimerActive());
}

}  // namespace
