// The directory watching joined to the set list: a change by another host
// reloads the sets, and what the user changed a moment before reaches the
// store first.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include "foundation/LWDirWatcher.h"
#include "model/subscriptions/SubscriptionTrust.h"
#include "model/sync/SetListSyncServices.h"
#include "model/sync/SyncedDirectories.h"
#include "platform/IdleTime.h"
#include "platform/sim/FakeClock.h"
#include "setlist/SetListTestSupport.h"

namespace {

using namespace setlist_test;

struct ReloadIdle : platform::IdleTime {
    double seconds = 100;
    double idleSeconds() override { return seconds; }
};

class SetListReloadJoinTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(base.isValid());
        QDir().mkpath(base.path() + "/AppData/hosts/bbbbbbbb-0000-4000-8000-000000000002");
        f.store->addStoredSet("Mine", {{"sig", "Regards"}});
        f.storage = std::make_unique<SetStorage>(observedSetListStore(f.store), f.clock);
        f.storage->loadSets(false);

        options.idle = idle;
        options.interactionInProgress = [this] { return interaction; };
        options.setListReloaded = [this] { ++reloads; };
        options.watch.localCoreDirectory = [this] { return base.path(); };
        options.watch.syncedDirectoryPaths = [] { return QStringList{}; };
        options.watch.localHostUUID = [] { return QStringLiteral("aaaaaaaa-0000-4000-8000-000000000001"); };
        options.watch.isModelUpdateAvailable = [] { return true; };
        options.watch.updateCore = [this] {
            // What was stored when the core took the other host's change in.
            const auto* stored = f.store->storedSet(f.set(0).uuid());
            storedNameAtUpdate = stored != nullptr ? stored->name : QString();
            return true;
        };
        options.watch.clock = &clock;
        options.watch.watcher = watcher.get();
    }
    void TearDown() override {
        joins.reset();
        f.storage.reset();
        SubscriptionTrust::installHooks({});
        SubscriptionSchedule::shared().setServices({});
    }

    QStringList names() {
        QStringList result;
        for (AbbreviationSet* set : f.storage->setsWithoutHeaders()) {
            result.append(set->visibleName());
        }
        result.sort();
        return result;
    }

    QTemporaryDir base;
    SetListFixture f;
    platform::sim::FakeClock clock;
    std::shared_ptr<ReloadIdle> idle = std::make_shared<ReloadIdle>();
    std::unique_ptr<LWDirWatcher> watcher = LWDirWatcher::watcher();
    std::optional<QString> interaction;
    SetListJoins::Options options;
    std::unique_ptr<SetListJoins> joins;
    QString storedNameAtUpdate;
    int reloads = 0;
};

TEST_F(SetListReloadJoinTest, AForeignChangeReloadsTheSetsAfterWritingThePendingSave) {
    joins = SetListJoins::install(options);
    EXPECT_FALSE(joins->directoryWatch().watchedDirectories().isEmpty());

    // The user renames the set; its save is still waiting for its timer.
    f.set(0).setVisibleName("Mine, renamed");
    f.storage->saveSet(f.set(0), "renamed", nullptr);
    ASSERT_TRUE(f.storage->anySavePending());
    // Another host added a set, which the core has taken in.
    f.store->addStoredSet("From the laptop", {{"addr", "Main Street 1"}});

    ASSERT_TRUE(joins->directoryWatch().updateStorageImmediately());
    EXPECT_EQ(storedNameAtUpdate, "Mine, renamed");
    EXPECT_FALSE(f.storage->anySavePending());
    EXPECT_EQ(names(), (QStringList{"From the laptop", "Mine, renamed"}));
    EXPECT_EQ(reloads, 1);
}

TEST_F(SetListReloadJoinTest, AReloadWaitsWhileTheUserIsBusyAndOwnWritesAreNotForeign) {
    joins = SetListJoins::install(options);
    CoreDirectoryWatch& watch = joins->directoryWatch();

    // The set list's own write is announced to the watch: its echo is only
    // looked at after the echo window.
    f.set(0).setVisibleName("Mine, renamed");
    f.storage->saveSet(f.set(0), "renamed", nullptr);
    f.clock->advance(SetStorage::saveDelayMs);
    watch.directoryChanged(base.path() + "/AppData/hosts");
    EXPECT_TRUE(watch.isUpdateTimerActive());
    EXPECT_GT(watch.updateTimerInterval(), CoreDirectoryWatch::updateDelayMs);

    // A sheet is open: the reload waits and the list stays as it is.
    clock.advance(std::chrono::seconds(5));
    f.store->addStoredSet("From the laptop", {{"addr", "Main Street 1"}});
    interaction = QStringLiteral("sheet");
    watch.updateStorage();
    EXPECT_EQ(reloads, 0);
    EXPECT_EQ(names(), QStringList{"Mine, renamed"});

    interaction.reset();
    watch.updateStorage();
    EXPECT_EQ(reloads, 1);
    EXPECT_EQ(names(), (QStringList{"From the laptop", "Mine, renamed"}));
}

// A synced folder chosen in the preferences of the running program: the
// watching takes it in at once and the list shows what the core took in
// from it, without a restart.
TEST_F(SetListReloadJoinTest, AFolderChosenWhileRunningIsWatchedAndShownAtOnce) {
    QTemporaryDir synced;
    const QString peerFolder = synced.path() + "/QuillmateSync/hosts/cccccccc-0000-4000-8000-000000000003";
    QStringList syncedPaths;
    options.watch.syncedDirectoryPaths = [&syncedPaths] { return syncedPaths; };
    joins = SetListJoins::install(options);
    ASSERT_FALSE(joins->directoryWatch().watchedDirectories().contains(peerFolder));

    // The folder is chosen; the core makes its hosts folder and takes in the peer's sets.
    ASSERT_TRUE(QDir().mkpath(peerFolder));
    syncedPaths = {synced.path()};
    f.store->addStoredSet("From the peer", {{"pp", "peer text"}});
    // Every stored change of the folder list runs the hook (switching the
    // cloud folder off here, which needs no folder of its own).
    EXPECT_TRUE(SyncedDirectories::removeSyncedICloudDirectory(nullptr));
    EXPECT_TRUE(joins->directoryWatch().watchedDirectories().contains(peerFolder));
    EXPECT_EQ(names(), (QStringList{"From the peer", "Mine"}));
    EXPECT_GE(reloads, 1);

    joins.reset();
    const int before = reloads;
    EXPECT_TRUE(SyncedDirectories::removeSyncedICloudDirectory(nullptr));
    EXPECT_EQ(reloads, before) << "the hook goes with the joins";
}

// Another process writes into this host's own database (never watched): the
// poll notices it; an update that does not go through is tried again by the
// next poll.
TEST_F(SetListReloadJoinTest, APollFindsWritesOfOtherProcessesAndRetriesAFailedUpdate) {
    bool available = false;
    bool updateGoesThrough = false;
    options.watch.isModelUpdateAvailable = [&available] { return available; };
    options.watch.updateCore = [&] {
        if (!updateGoesThrough) {
            return false;  // the store refused: the change stays available
        }
        available = false;
        return true;
    };
    joins = SetListJoins::install(options);
    CoreDirectoryWatch& watch = joins->directoryWatch();
    EXPECT_TRUE(watch.isPolling());

    watch.pollForChanges();
    EXPECT_FALSE(watch.isUpdateTimerActive()) << "nothing changed";
    available = true;
    f.store->addStoredSet("Imported", {{"imp", "imported text"}});
    watch.pollForChanges();
    ASSERT_TRUE(watch.isUpdateTimerActive());
    watch.updateStorage();
    EXPECT_EQ(reloads, 0);
    EXPECT_EQ(names(), QStringList{"Mine"});

    updateGoesThrough = true;
    watch.pollForChanges();
    ASSERT_TRUE(watch.isUpdateTimerActive()) << "the failed update is checked again";
    watch.updateStorage();
    EXPECT_EQ(reloads, 1);
    EXPECT_EQ(names(), (QStringList{"Imported", "Mine"}));
    watch.pollForChanges();
    EXPECT_FALSE(watch.isUpdateTimerActive());
}

TEST_F(SetListReloadJoinTest, EveryLoadClearsTheEditionStampsOfSubscribedSetsOnce) {
    const QString uuid = f.store->addStoredSet(
        "Team", {{"hi", "Hello"}}, 2.0,
        {{AbbreviationSet::subscribeKey, "https://example.org/team.qmpubset"},
         {AbbreviationSet::serverStampKey, "\"v1\""}});
    joins = SetListJoins::install(options);
    // A load the set list started itself (not the directory watch's).
    f.storage->loadSets(false);
    f.clock->advance(SetStorage::saveDelayMs);
    ASSERT_NE(f.store->storedSet(uuid), nullptr);
    EXPECT_FALSE(f.store->storedSet(uuid)->options.contains(AbbreviationSet::serverStampKey));
}

}  // namespace
