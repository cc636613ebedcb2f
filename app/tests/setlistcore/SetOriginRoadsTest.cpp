// Where sets come from, over the real core: every road a foreign set takes
// into the list (the application's import, an import through the core by
// another program such as the command-line expander, a set of another host
// arriving through a synced folder, a subscription) leaves a set whose
// scripts are refused until the user allows the set, and run after, also
// after a new start; sets made in the editor, and sets that were here
// before origins were recorded, run theirs. Set IDs stay the same over new
// starts for every kind of set, and expansion counts add up in one file. A
// first start installs the demo set and "DOuble CAps".
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include <QDir>
#include <QFile>
#include <QSemaphore>
#include <QTemporaryDir>

#include <quillmate/QuillmateCoreWrapper.h>

#include "exchange/SetListImport.h"
#include "expansion/AbbreviationExpansionRule.h"
#include "expansion/ExpansionProcessor.h"
#include "model/RuleModelServices.h"
#include "model/SetTrust.h"
#include "model/setlist/DoubleCapsSet.h"
#include "model/setlist/SetExpansionCounts.h"
#include "model/setlist/SetListStartup.h"
#include "model/storage/QMCore.h"
#include "model/subscriptions/SetListSubscriptionServices.h"
#include "model/subscriptions/SubscriptionTrust.h"

namespace {

const QString kScript = QStringLiteral("{/Shell printf ran}");

// A run of a test in a process of its own: the folder its core wrote, removed
// when that process ends.
QString& folderOfTheEndingProcess() {
    static auto* folder = new QString();
    return *folder;
}

AbbreviationSetPtr originsShippedSet(const QString& name) {
    if (name == DoubleCapsSet::name) {
        return DoubleCapsSet::make();
    }
    if (name != QLatin1String("Demo Set")) {
        return nullptr;
    }
    auto set = std::make_shared<AbbreviationSet>();
    set->setVisibleName(name);
    AbbreviationPtr rule = Abbreviation::abbreviationWithExpansion(QStringLiteral("xdemo"), kScript);
    set->addAbbreviation(rule);
    return set;
}

class SetOriginRoadsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(base.isValid());
        hooks.localCoreDirectory = base.path();
        QMCore::setHooks(hooks);
        SetExpansionCounts::setCountsFolder(QDir(base.path()).filePath(QStringLiteral("counts")));
        SetListSubscriptions::installTrustHooks();
        SetTrust::forgetCachedOrigins();
    }
    void TearDown() override {
        SetListStartup::quit();
        SubscriptionTrust::installHooks({});
        QMCore::setHooks({});
        QMCore::forgetSetUpForTesting();
        RuleModelServices::install({});
        SetExpansionCounts::setCountsFolder(QString());
        SetTrust::forgetCachedOrigins();
    }

    // A start as the application makes it: the set list, then what the
    // synced-folder joins do after every load.
    void start(bool createDefaults = false) {
        SetListStartup::quit();
        QMCore::forgetSetUpForTesting();
        QMCore::setHooks(hooks);
        clock = std::make_shared<ManualSetListScheduler>(QDateTime::currentDateTimeUtc());
        SetListStartup::Options options;
        options.scheduler = clock;
        options.predefinedSets = originsShippedSet;
        options.createDefaults = createDefaults;
        SetListStartup::start(options);
        SetListSubscriptions::afterSetsLoaded(list());
    }
    // Another program changed the store: the list reloads.
    void reload() {
        list().loadSets(false);
        SetListSubscriptions::afterSetsLoaded(list());
    }
    SetStorage& list() { return *SetListStartup::storage(); }

    AbbreviationSetPtr madeInEditor(const QString& name) {
        AbbreviationSetPtr set = list().addEmptySetWithRegexOption(false);
        set->setVisibleName(name);
        AbbreviationPtr rule = set->addNewAbbreviation();
        rule->setAbbreviation(QStringLiteral("xown"));
        rule->setExpansionWithSavingBlob(kScript, true);
        rule->setExpansionMimeType(QStringLiteral("text/plain"));
        set->saveChangedAbbreviation(QStringLiteral("edit"), rule.get());
        clock->advance(SetStorage::emptyAbbreviationSaveDelayMs);
        return set;
    }
    QString write(const QString& name, const QByteArray& bytes) {
        const QString path = QDir(files.path()).filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }
    // Whether the set's first rule may run its scripts, as the expansion
    // road decides for the rule it expands.
    bool scriptsRun(const QString& setName) {
        const AbbreviationSetPtr set = list().setWithName(setName);
        EXPECT_NE(set, nullptr) << setName.toStdString();
        if (!set || set->list().isEmpty()) {
            return false;
        }
        const AbbreviationPtr& rule = set->list().first();
        const ExpansionRule expanded = AbbreviationExpansionRule::fromAbbreviation(*rule);
        // The processor runs the script exactly when the gate let the rule through.
        ExpansionProcessor processor(expanded, rule->abbreviation());
        EXPECT_EQ(processor.processExpansion().string(), expanded.trusted ? "ran" : "");
        return expanded.trusted;
    }

    QTemporaryDir base;
    QTemporaryDir files;
    QMCore::Hooks hooks;
    std::shared_ptr<ManualSetListScheduler> clock;
};

TEST_F(SetOriginRoadsTest, EveryImportRoadRefusesScriptsUntilTheSetIsAllowed) {
    start();
    // Here before: a set of another host already in the list at the first
    // look keeps working.
    AbbreviationSetPtr earlier = madeInEditor(QStringLiteral("Earlier"));
    start();

    struct Road {
        const char* name;
        std::function<QString()> bringSet;  // the name of the set it brought
    };
    const std::vector<Road> roads = {
        {"application import",
         [this] {
             exchange::SetListImportServices services;
             services.showAlert = [](const QString&, const QString&) {};
             services.reloadAndSelect = [](AbbreviationSet*) {};
             exchange::SetListImport import(list(), services);
             const QString path = write(QStringLiteral("AppRoad.txt"), "xapp\t{/Shell printf ran}\n");
             EXPECT_TRUE(import.importFiles({path}, 9999).succeeded());
             return QStringLiteral("AppRoad");
         }},
        {"command-line import",
         [this] {
             // As quillmate-expand does it: the core's import, no application code.
             const QString path = write(QStringLiteral("CliRoad.csv"), "xcli,\"{/Shell printf ran}\"\n");
             EXPECT_TRUE(
                 quillmate::QuillmateCoreWrapper::importCSVFileOptions(path.toStdString(), std::nullopt).has_value());
             reload();
             return QStringLiteral("CliRoad");
         }},
        {"synced peer",
         [this] {
             // A set that another host wrote arrives with the next load.
             AbbreviationSetPtr set = madeInEditor(QStringLiteral("PeerRoad"));
             set->setHostUuid(QStringLiteral("0a1b2c3d-0000-4000-8000-00000000beef"));
             set->save(QStringLiteral("written by a peer"));
             clock->advance(SetStorage::emptyAbbreviationSaveDelayMs);
             reload();
             return QStringLiteral("PeerRoad");
         }},
        {"subscription",
         [this] {
             AbbreviationSetPtr set = madeInEditor(QStringLiteral("SubscribedRoad"));
             SubscriptionTrust::recordSetOrigin(set->uuid(), SubscriptionTrust::SetOrigin::Subscribed);
             return QStringLiteral("SubscribedRoad");
         }},
    };
    QStringList brought;
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        const QString name = road.bringSet();
        brought.append(name);
        EXPECT_FALSE(scriptsRun(name));
        // Sets made here are not touched by the arrival of another.
        EXPECT_TRUE(scriptsRun(QStringLiteral("Earlier")));
    }

    // What the roads recorded holds over a new start; so does the user's permission.
    start();
    for (const QString& name : brought) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_FALSE(scriptsRun(name));
        const AbbreviationSetPtr set = list().setWithName(name);
        ASSERT_NE(set, nullptr);
        SetTrust::allowSet(set->uuid(), {kScript});
        EXPECT_TRUE(scriptsRun(name));
    }
    start();
    for (const QString& name : brought) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_TRUE(scriptsRun(name));
    }
    // A set made in the editor now runs its scripts as well.
    madeInEditor(QStringLiteral("Mine"));
    reload();
    EXPECT_TRUE(scriptsRun(QStringLiteral("Mine")));
    EXPECT_TRUE(scriptsRun(QStringLiteral("Earlier")));
}

// The origins a load finds are written beside the start, since the first
// write after a start can wait for the core's check of the whole file: the
// start does not wait for it, a set of another host is foreign from the
// moment it loads (also over a fresh read before the write landed), and the
// record is in the core's store after, for every later start.
TEST_F(SetOriginRoadsTest, TheOriginsOfALoadAreWrittenBesideTheStart) {
    start();
    madeInEditor(QStringLiteral("Earlier"));
    start();
    AbbreviationSetPtr peer = madeInEditor(QStringLiteral("PeerRoad"));
    peer->setHostUuid(QStringLiteral("0a1b2c3d-0000-4000-8000-00000000beef"));
    peer->save(QStringLiteral("written by a peer"));
    clock->advance(SetStorage::emptyAbbreviationSaveDelayMs);
    const QString peerUUID = peer->uuid().toUpper();
    peer.reset();

    // The core's store, with its write held until the test lets it go.
    QSemaphore entered;
    QSemaphore letGo;
    std::atomic<int> written = 0;
    SetOriginStore held = SetOriginStore::core();
    held.write = [&, write = held.write](const QHash<QString, QString>& origins, bool baseline) {
        entered.release();
        EXPECT_TRUE(letGo.tryAcquire(1, 60000));
        const bool stored = write(origins, baseline);
        ++written;
        return stored;
    };
    SetTrust::setOriginStore(held);
    start();
    ASSERT_TRUE(entered.tryAcquire(1, 60000));
    EXPECT_EQ(written, 0);
    EXPECT_FALSE(scriptsRun(QStringLiteral("PeerRoad")));
    EXPECT_TRUE(scriptsRun(QStringLiteral("Earlier")));
    // Not in the store yet, and still foreign after a fresh read.
    EXPECT_FALSE(SetOriginStore::core().read()->origins.contains(peerUUID));
    SetTrust::forgetCachedOrigins();
    EXPECT_FALSE(scriptsRun(QStringLiteral("PeerRoad")));

    // A quit finishes the write.
    letGo.release();
    SetListStartup::quit();
    EXPECT_EQ(written, 1);
    EXPECT_EQ(SetOriginStore::core().read()->origins.value(peerUUID), QStringLiteral("synced"));
    SetTrust::setOriginStore(std::nullopt);
    start();
    EXPECT_FALSE(scriptsRun(QStringLiteral("PeerRoad")));
    EXPECT_TRUE(scriptsRun(QStringLiteral("Earlier")));
}

TEST_F(SetOriginRoadsTest, AProcessEndingWhileTheOriginsAreWrittenWaitsForTheWrite) {
    // The process below runs this test again from its start: the marker it
    // leaves goes where this run looks for it.
    const char* const markerVariable = "QM_TEST_ORIGINS_WRITTEN_MARKER";
    if (!qEnvironmentVariableIsSet(markerVariable)) {
        qputenv(markerVariable, QDir(files.path()).filePath(QStringLiteral("written")).toUtf8());
    }
    const QString marker = qEnvironmentVariable(markerVariable);
    const auto endWhileTheOriginsAreWritten = [&] {
        folderOfTheEndingProcess() = base.path();
        std::atexit([] { QDir(folderOfTheEndingProcess()).removeRecursively(); });
        SetOriginStore slow = SetOriginStore::core();
        slow.write = [write = slow.write, marker](const QHash<QString, QString>& origins, bool baseline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            const bool stored = write(origins, baseline);
            QFile written(marker);
            written.open(QIODevice::WriteOnly);
            return stored;
        };
        SetTrust::setOriginStore(slow);
        start();
        // Ends without quitting the list, the core's statics going with it.
        std::exit(0);
    };
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(endWhileTheOriginsAreWritten(), ::testing::ExitedWithCode(0), "");
    qunsetenv(markerVariable);
    EXPECT_TRUE(QFile::exists(marker));
}

TEST_F(SetOriginRoadsTest, RulesImportedIntoASetMadeHereStopItsScriptsUntilAllowed) {
    start();
    madeInEditor(QStringLiteral("Shared"));
    EXPECT_TRUE(scriptsRun(QStringLiteral("Shared")));
    const QString path = write(QStringLiteral("Shared.csv"), "xmore,\"{/Shell printf more}\"\n");
    ASSERT_TRUE(quillmate::QuillmateCoreWrapper::importCSVFileOptions(path.toStdString(), std::nullopt).has_value());
    reload();
    EXPECT_FALSE(scriptsRun(QStringLiteral("Shared")));
}

TEST_F(SetOriginRoadsTest, SetIDsStayOverNewStartsAndCountsAddUpInOneFile) {
    start(true);
    const QString path = write(QStringLiteral("Imported.csv"), "xone,one\n");
    ASSERT_TRUE(quillmate::QuillmateCoreWrapper::importCSVFileOptions(path.toStdString(), std::nullopt).has_value());
    reload();
    madeInEditor(QStringLiteral("Edited"));
    clock->advance(SetStorage::emptyAbbreviationSaveDelayMs);

    const QStringList kinds = {QStringLiteral("Demo Set"), DoubleCapsSet::name, QStringLiteral("Imported"),
                               QStringLiteral("Edited")};
    QHash<QString, QString> ids;
    for (const QString& name : kinds) {
        const AbbreviationSetPtr set = list().setWithName(name);
        ASSERT_NE(set, nullptr) << name.toStdString();
        ids.insert(name, set->uniqueIDIfPresent());
        EXPECT_FALSE(ids.value(name).isEmpty()) << name.toStdString();
        // The ID a listing shows finds the set.
        EXPECT_EQ(list().setWithUniqueID(ids.value(name)), set);
        SetExpansionCounts::forSet(*set).recordExpansionOfAbbreviation(set->list().first()->abbreviation());
    }
    SetExpansionCounts::flushAllWrites();

    for (int restart = 0; restart < 2; ++restart) {
        start(true);
        for (const QString& name : kinds) {
            SCOPED_TRACE(name.toStdString());
            const AbbreviationSetPtr set = list().setWithName(name);
            ASSERT_NE(set, nullptr);
            EXPECT_EQ(set->uniqueIDIfPresent(), ids.value(name));
            EXPECT_EQ(list().setWithUniqueID(ids.value(name)), set);
            SetExpansionCounts& counts = SetExpansionCounts::forSet(*set);
            counts.recordExpansionOfAbbreviation(set->list().first()->abbreviation());
            EXPECT_EQ(counts.totalExpansionCount(), std::uint64_t(restart + 2));
        }
        SetExpansionCounts::flushAllWrites();
    }
    // One file per set, however often the program started.
    const QStringList files = QDir(SetExpansionCounts::countsFolder()).entryList(QDir::Files);
    EXPECT_EQ(files.size(), kinds.size()) << files.join(u',').toStdString();
}

TEST_F(SetOriginRoadsTest, AFirstStartInstallsTheDemoSetAndDoubleCaps) {
    start(true);
    const AbbreviationSetPtr caps = list().setWithName(DoubleCapsSet::name);
    ASSERT_NE(caps, nullptr);
    EXPECT_TRUE(caps->setIsEnabled());
    EXPECT_NE(list().setWithName(QStringLiteral("Demo Set")), nullptr);
    bool found = false;
    for (const AbbreviationPtr& rule : caps->list()) {
        if (rule->abbreviation() == QLatin1String("THe")) {
            found = true;
            EXPECT_EQ(rule->expansionString(), "The");
            EXPECT_TRUE(rule->matchesPattern(QStringLiteral("THe")));
            EXPECT_FALSE(rule->matchesPattern(QStringLiteral("THE")));
        }
    }
    EXPECT_TRUE(found);
    // The same identities on every host: the set's, and each rule's.
    EXPECT_EQ(caps->uuid(), DoubleCapsSet::setUuid);
    QHash<QString, QString> shipped;
    const auto made = DoubleCapsSet::make();
    for (const AbbreviationPtr& rule : made->list()) {
        shipped.insert(rule->abbreviation(), rule->uuid());
    }
    ASSERT_EQ(caps->list().size(), shipped.size());
    for (const AbbreviationPtr& rule : caps->list()) {
        EXPECT_EQ(rule->uuid(), shipped.value(rule->abbreviation())) << rule->abbreviation().toStdString();
    }
}

TEST_F(SetOriginRoadsTest, TwoHomesInstallDoubleCapsUnderTheSameIdentities) {
    // As the application installs it on a first start, in two profiles.
    const auto installed = [this](const QString& folder) {
        SetListStartup::quit();
        QMCore::forgetSetUpForTesting();
        QDir().mkpath(folder);
        QMCore::Hooks own = hooks;
        own.localCoreDirectory = folder;
        QMCore::setHooks(own);
        EXPECT_TRUE(QMCore::setupCoreDirectories());
        EXPECT_TRUE(DoubleCapsSet::installInCore());
        QStringList identities;
        for (const AbbreviationSetPtr& set : QMCore::loadSets()) {
            if (set->visibleName() == DoubleCapsSet::name) {
                identities << set->uuid();
                for (const AbbreviationPtr& rule : set->list()) {
                    identities << rule->abbreviation() + "=" + rule->uuid();
                }
            }
        }
        identities.sort();
        return identities;
    };
    QTemporaryDir otherHome;
    const QStringList first = installed(QDir(base.path()).filePath("home-one"));
    const QStringList second = installed(otherHome.path());
    EXPECT_EQ(first.size(), DoubleCapsSet::make()->list().size() + 1);
    EXPECT_EQ(first, second);
}

}  // namespace
