// Two application instances share a synced folder: this program is
// instance A (its core lives in the run's private data folder), and it
// starts itself again as instance B with other private folders and the peer
// role in its environment; B's only test then writes a set through its own
// core into the shared folder.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "common/LogCapture.h"
#include "model/storage/QMCore.h"
#include "model/storage/StorageBridgeServices.h"
#include "model/sync/CoreDirectoryWatch.h"
#include "model/sync/SyncedDirectories.h"
#include "platform/IdleTime.h"
#include "platform/sim/FakeClock.h"

namespace {

namespace SD = SyncedDirectories;

const QByteArray peerRole = qgetenv("QM_SYNC_PEER_ROLE");
const QString peerFolder = QString::fromLocal8Bit(qgetenv("QM_SYNC_PEER_FOLDER"));
const QString peerSetName = qEnvironmentVariableIsSet("QM_SYNC_PEER_SET")
                                ? qEnvironmentVariable("QM_SYNC_PEER_SET")
                                : QStringLiteral("Written by B");

// How long instance B, this program started again for one test, may take:
// it does 4-5 s of CPU work (most of it the sanitizer build's start), which
// took 33-41 s of the clock at load 33 and over 60 s at load 40.
constexpr int kPeerRunMs = 240000;

bool waitForPeer(const std::function<bool()>& done, int ms) {
    QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return done();
}

struct PeerIdle : platform::IdleTime {
    double seconds = 100;
    double idleSeconds() override { return seconds; }
};

struct Reloads : SetListReloading {
    int flushes = 0;
    QStringList namesAfterReload;
    void flushPendingSaves() override { ++flushes; }
    void reloadSetsAfterChange() override {
        namesAfterReload.clear();
        for (const AbbreviationSetPtr& set : QMCore::loadSets()) {
            namesAfterReload.append(set->visibleName());
        }
    }
};

class SyncTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(QMCore::setupCoreDirectories());
        StorageBridgeServices::installStorageBridge();
    }
};

// Instance B's work; skipped in an ordinary run.
TEST_F(SyncTest, PeerWritesASet) {
    if (peerRole != "write") {
        GTEST_SKIP() << "runs only as the second instance";
    }
    SD::Error error;
    ASSERT_TRUE(SD::addOrReplaceCustomSyncDirectoryWithPath(peerFolder, &error)) << error.reason.toStdString();
    auto set = std::make_shared<AbbreviationSet>();
    set->setVisibleName(peerSetName);
    set->setSetIsEnabled(true);
    AbbreviationPtr rule = Abbreviation::create();
    rule->setAbbreviation(QStringLiteral("bb"));
    rule->setExpansionWithSavingBlob(QStringLiteral("from B"), true);
    set->addAbbreviation(rule);
    ASSERT_TRUE(QMCore::saveChangedSet(*set).stored);
    QMCore::forceUpdateCore();
}

// Instance B's check that a set of A arrived; skipped in an ordinary run.
TEST_F(SyncTest, PeerFindsASet) {
    if (peerRole != "expect") {
        GTEST_SKIP() << "runs only as the second instance";
    }
    SD::Error error;
    ASSERT_TRUE(SD::addOrReplaceCustomSyncDirectoryWithPath(peerFolder, &error)) << error.reason.toStdString();
    QStringList names;
    for (const AbbreviationSetPtr& set : QMCore::loadSets()) {
        names.append(set->visibleName());
    }
    EXPECT_TRUE(names.contains(peerSetName)) << names.join(", ").toStdString();
}

TEST_F(SyncTest, CustomFolderIsAddedReplacedAndRemovedThroughTheCore) {
    if (!peerRole.isEmpty()) {
        GTEST_SKIP();
    }
    QTemporaryDir folder;
    SD::Error error;
    EXPECT_FALSE(SD::addOrReplaceCustomSyncDirectoryWithPath(QString(), &error));
    EXPECT_EQ(error.code, 1);
    EXPECT_EQ(error.description, "No sync folder path was provided.");
    EXPECT_FALSE(SD::addOrReplaceCustomSyncDirectoryWithPath(folder.path() + "/missing", &error));
    EXPECT_EQ(error.code, 3);
    EXPECT_EQ(error.reason, "No folder was found at: " + folder.path() + "/missing");
    EXPECT_FALSE(SD::addSyncedICloudDirectory(&error));
    EXPECT_EQ(error.code, 1) << "no cloud drive on Linux";

    ASSERT_TRUE(SD::addOrReplaceCustomSyncDirectoryWithPath(folder.path(), &error)) << error.reason.toStdString();
    EXPECT_EQ(SD::currentCustomSyncedPath(), folder.path());
    const QString first = SD::syncedDirectories().value(0)->identifier();
    ASSERT_TRUE(SD::addOrReplaceCustomSyncDirectoryWithPath(folder.path(), &error));
    ASSERT_EQ(SD::syncedDirectories().size(), 1);
    EXPECT_NE(SD::syncedDirectories().front()->identifier(), first) << "replaced with a new identity";

    // A file passes the existence test and the core refuses it.
    QFile file(folder.path() + "/plain-file");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    EXPECT_FALSE(SD::addOrReplaceCustomSyncDirectoryWithPath(file.fileName(), &error));
    EXPECT_EQ(error.code, 4);
    EXPECT_EQ(error.description, "Saving custom sync folder failed");
    EXPECT_FALSE(error.reason.isEmpty());

    ASSERT_TRUE(SD::removeCustomSyncedDirectory(&error));
    EXPECT_TRUE(SD::currentCustomSyncedPath().isEmpty());
    EXPECT_TRUE(SD::removeCustomSyncedDirectory(&error));
    EXPECT_TRUE(SD::removeSyncedICloudDirectory(&error));
    EXPECT_TRUE(SD::isICloudSyncOptedOut());
}

// Runs this program again as instance B with its own homes; true when its
// one test passed.
bool runPeer(const QTemporaryDir& home, const QString& folder, const char* role, const QString& setName) {
    QProcess peer;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"}) {
        environment.insert(name, home.path() + "/" + name);
    }
    environment.insert("QM_SYNC_PEER_ROLE", role);
    environment.insert("QM_SYNC_PEER_FOLDER", folder);
    environment.insert("QM_SYNC_PEER_SET", setName);
    peer.setProcessEnvironment(environment);
    peer.setProcessChannelMode(QProcess::MergedChannels);
    const QString test = QByteArray(role) == "write" ? "SyncTest.PeerWritesASet" : "SyncTest.PeerFindsASet";
    peer.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=" + test});
    if (!peer.waitForFinished(kPeerRunMs)) {
        return false;
    }
    const QByteArray output = peer.readAll();
    const bool passed = peer.exitCode() == 0 && output.contains("[  PASSED  ] 1 test");
    EXPECT_TRUE(passed) << output.right(2000).toStdString();
    return passed;
}

// Two instances with homes of their own; A chooses the shared folder while
// it runs: B's sets are shown at once, A's reach B, and B's next edit
// reaches A without a restart.
TEST_F(SyncTest, AFolderChosenWhileRunningConvergesBothWays) {
    if (!peerRole.isEmpty()) {
        GTEST_SKIP();
    }
    QTemporaryDir shared;
    QTemporaryDir homeB;
    ASSERT_TRUE(runPeer(homeB, shared.path(), "write", QStringLiteral("First from B")));

    auto idle = std::make_shared<PeerIdle>();
    Reloads reloads;
    CoreDirectoryWatch::Services services;
    services.idle = idle;
    services.setList = &reloads;
    CoreDirectoryWatch watch(services);
    // As the set list's joins install it in the running program.
    SD::setWatchCoreDirectoriesHook([&watch] { watch.syncedDirectoriesChanged(); });
    watch.watchCoreDirectories();
    watch.startPolling();

    SD::Error error;
    ASSERT_TRUE(SD::addOrReplaceCustomSyncDirectoryWithPath(shared.path(), &error)) << error.reason.toStdString();
    EXPECT_TRUE(reloads.namesAfterReload.contains("First from B")) << reloads.namesAfterReload.join(", ").toStdString();

    auto own = std::make_shared<AbbreviationSet>();
    own->setVisibleName("From A");
    watch.willChange("doSave");
    ASSERT_TRUE(QMCore::saveChangedSet(*own).stored);
    QMCore::forceUpdateCore();
    EXPECT_TRUE(runPeer(homeB, shared.path(), "expect", QStringLiteral("From A")));

    ASSERT_TRUE(runPeer(homeB, shared.path(), "write", QStringLiteral("Second from B")));
    EXPECT_TRUE(waitForPeer([&] { return reloads.namesAfterReload.contains("Second from B"); }, 20000))
        << reloads.namesAfterReload.join(", ").toStdString();
    SD::setWatchCoreDirectoriesHook({});
    ASSERT_TRUE(SD::removeCustomSyncedDirectory(&error));
}

TEST_F(SyncTest, AnEditOfAnotherInstanceArrivesAfterTheIdleWait) {
    if (!peerRole.isEmpty()) {
        GTEST_SKIP();
    }
    QTemporaryDir shared;
    SD::Error error;
    ASSERT_TRUE(SD::addOrReplaceCustomSyncDirectoryWithPath(shared.path(), &error)) << error.reason.toStdString();
    // A third host left a damaged database in the folder.
    const QString damaged = shared.path() + "/QuillmateSync/hosts/dddddddd-0000-4000-8000-00000000dead";
    QDir().mkpath(damaged);
    QFile junk(damaged + "/sets.qmdb");
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("this is no database");
    junk.close();

    auto idle = std::make_shared<PeerIdle>();
    Reloads reloads;
    CoreDirectoryWatch::Services services;
    services.idle = idle;
    services.setList = &reloads;
    CoreDirectoryWatch watch(services);
    QMCore::forceUpdateCore();
    watch.watchCoreDirectories();
    ASSERT_FALSE(watch.watchedDirectories().isEmpty());

    // Instance B, with homes of its own, writes into the shared folder.
    QTemporaryDir homeB;
    QProcess peer;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"}) {
        environment.insert(name, homeB.path() + "/" + name);
    }
    environment.insert("QM_SYNC_PEER_ROLE", "write");
    environment.insert("QM_SYNC_PEER_FOLDER", shared.path());
    peer.setProcessEnvironment(environment);
    peer.setProcessChannelMode(QProcess::MergedChannels);
    peer.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=SyncTest.PeerWritesASet"});
    ASSERT_TRUE(peer.waitForFinished(kPeerRunMs));
    const QByteArray peerOutput = peer.readAll();
    ASSERT_EQ(peer.exitCode(), 0) << peerOutput.right(3000).toStdString();
    ASSERT_TRUE(peerOutput.contains("[  PASSED  ] 1 test")) << peerOutput.right(2000).toStdString();

    // The user is busy: the change waits.
    idle->seconds = 2;
    ASSERT_TRUE(waitForPeer([&] { return watch.isUpdateTimerActive(); }, 10000))
        << "B's folder change was noticed";
    ASSERT_TRUE(waitForPeer([&] { return watch.postponementReason() == "busy"; }, 10000));
    EXPECT_EQ(reloads.flushes, 0);
    // Idle: the reload runs, pending saves first.
    idle->seconds = 30;
    ASSERT_TRUE(waitForPeer([&] { return reloads.namesAfterReload.contains(peerSetName); }, 15000))
        << reloads.namesAfterReload.join(", ").toStdString();
    EXPECT_GE(reloads.flushes, 1);
    EXPECT_TRUE(QFile::exists(damaged + "/sets.qmdb")) << "the damaged database is left alone";

    // A's own write does not come back as a change.
    reloads.namesAfterReload.clear();
    watch.willChange("doSave");
    auto own = std::make_shared<AbbreviationSet>();
    own->setVisibleName("Written by A");
    ASSERT_TRUE(QMCore::saveChangedSet(*own).stored);
    QMCore::forceUpdateCore();
    waitForPeer([] { return false; }, 3500);
    EXPECT_TRUE(reloads.namesAfterReload.isEmpty());
    ASSERT_TRUE(SD::removeCustomSyncedDirectory(&error));
}

}  // namespace
