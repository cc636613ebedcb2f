#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QUuid>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <tuple>

#include "foundation/LWDefaults.h"
#include "foundation/LWPropertyList.h"
#include "model/RuleModelTestSupport.h"
#include "model/migration/LegacySetMigration.h"
#include "model/setfiles/SetFiles.h"
#include "model/setlist/InMemorySetListStore.h"
#include "model/setlist/SetStorage.h"
#include "model/subscriptions/SubscriptionSchedule.h"

namespace {

using Migration = LegacySetMigration::Outcome::Status;

// Forwards to the in-memory core and refuses every save after the first few.
class FailingStore final : public SetListStore {
  public:
    explicit FailingStore(InMemorySetListStore& core, int savesBeforeFailure)
        : core_(core), left_(savesBeforeFailure) {}
    bool setupCoreDirectories() override { return core_.setupCoreDirectories(); }
    SetListFetch fetchSets() override { return core_.fetchSets(); }
    std::optional<QList<AbbreviationPtr>> fetchRules(const AbbreviationSet& set) override {
        return core_.fetchRules(set);
    }
    SetSaveAnswer saveSet(const AbbreviationSet& set, const QList<AbbreviationPtr>& rules) override {
        if (left_-- <= 0) {
            return SetSaveAnswer::refuse(QStringLiteral("disk full"));
        }
        return core_.saveSet(set, rules);
    }
    SetSaveAnswer writeTombstones(const QList<RuleTombstone>& t) override { return core_.writeTombstones(t); }
    SetSaveAnswer deleteSets(const QList<AbbreviationSetPtr>& s, bool a, bool b) override {
        return core_.deleteSets(s, a, b);
    }
    void updateCore() override { core_.updateCore(); }
    QHash<QString, QByteArray> fetchBlobs(const QStringList& shas) override { return core_.fetchBlobs(shas); }
    std::optional<QString> exportQsetFile(const QStringList& u, qint64 c, const QString& p) override {
        return core_.exportQsetFile(u, c, p);
    }
    AbbreviationSetPtr predefinedSet(const QString& name) override { return core_.predefinedSet(name); }
    AbbreviationSetPtr firstVersionSet() override { return core_.firstVersionSet(); }

  private:
    InMemorySetListStore& core_;
    int left_;
};

class LegacyMigrationTest : public ::testing::Test {
  protected:
    LegacyMigrationTest() {
        QDir().mkpath(legacy());
        QDir().mkpath(coreDir());
        environment.legacyFolder = legacy();
        environment.coreDirectory = coreDir();
    }
    QString legacy() const { return root.path() + "/Sets"; }
    QString coreDir() const { return root.path() + "/core"; }

    // Writes a bundle with our own writer; answers the set.
    AbbreviationSetPtr writeBundle(const QString& fileName, const QString& uniqueID, int rules,
                                   bool regex = false, const QString& source = {}, bool ruleIdentities = true) {
        AbbreviationSetPtr set = app_test::makeSet(fileName.section('.', 0, 0));
        set->setUniqueID(uniqueID);
        set->setUuid(QUuid::createUuid().toString(QUuid::WithoutBraces));
        set->setRegExSet(regex);
        if (!source.isEmpty()) {
            SubscriptionState::setSubscriptionSource(*set, source);
        }
        for (int i = 0; i < rules; ++i) {
            app_test::addRule(*set, QStringLiteral("%1r%2").arg(uniqueID).arg(i), QStringLiteral("text %1").arg(i));
        }
        if (!ruleIdentities) {
            // Archives of older versions carry none.
            for (const AbbreviationPtr& rule : set->list()) {
                rule->setUuid({});
            }
        }
        EXPECT_TRUE(SetFiles::exportQmset(*set, legacy() + "/" + fileName, {}));
        return set;
    }
    void writePlist(const QString& name, const QVariant& value) {
        QFile file(legacy() + "/" + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(LWPropertyList::oldStyleText(value).toUtf8());
    }
    void writeFile(const QString& path, const QByteArray& bytes) {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    static QByteArray contents(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }
    // A listing of every file below the folder with its contents.
    static QStringList snapshot(const QString& folder) {
        QStringList lines;
        QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            lines.append(path + "=" + (QFileInfo(path).isFile() ? QString::fromLatin1(contents(path).toHex()) : "dir"));
        }
        lines.sort();
        return lines;
    }
    static QStringList names(const QList<AbbreviationSetPtr>& sets) {
        QStringList result;
        for (const AbbreviationSetPtr& set : sets) {
            result.append(set->visibleName() + "@" + QString::number(set->rank()));
        }
        return result;
    }

    app_test::RecordingRuleServices services;
    QTemporaryDir root;
    LegacySetMigration::Environment environment;
    InMemorySetListStore core;
};

TEST_F(LegacyMigrationTest, FixtureFolderMigratesInOrderWithAssignmentsAndMarker) {
    writeBundle("Alpha.qmset", "501-1", 2);
    writeBundle("Alpha conflicted copy.qmset", "501-1", 7);
    writeBundle("Beta.qmset", "501-2", 1);
    writeBundle("Gamma.qmset", "501-3", 3, true);
    writeBundle("Delta.qmset", "501-4", 1);
    writeBundle("Echo.qmset", "501-5", 0);
    writeBundle("Sub1.qmset", "501-6", 1, false, "https://example.org/team.qmpubset");
    writeBundle("Sub2.qmset", "501-7", 1, false, "https://example.org/team.qmpubset");
    writeFile(legacy() + "/notes.txt", "not a set");
    // The order names three of the sets (one regular-expression set).
    writePlist("Set Order", QVariantList{"501-4", "501-3", "501-2"});
    writePlist("Set Assignment", QVariantMap{{"Mail", QVariantList{"501-2"}}, {"", QVariantList{"501-2", "501-4"}}});
    const QStringList legacyBefore = snapshot(legacy());

    const LegacySetMigration::Outcome outcome = LegacySetMigration::migrateIfNecessary(environment, core);
    ASSERT_EQ(outcome.status, Migration::Migrated) << outcome.error.toStdString();

    // Ordered ones first with their ranks, the rest in listing order; of the
    // two copies of one subscription the first listed wins.
    EXPECT_EQ(names(outcome.sets),
              (QStringList{"Delta@1", "Gamma@1001", "Beta@2", "Alpha@3", "Echo@4", "Sub1@5"}));
    EXPECT_EQ(outcome.ruleCount, 1 + 3 + 1 + 2 + 0 + 1);
    EXPECT_EQ(outcome.sets[3]->count(), 2) << "the conflicted copy must be ignored";
    EXPECT_EQ(outcome.skipped, (QStringList{"Alpha conflicted copy.qmset", "Sub2.qmset"}));
    const QVariantMap beta = outcome.sets[2]->applications();
    const QVariantMap delta = outcome.sets[0]->applications();
    EXPECT_EQ(beta, (QVariantMap{{"Mail", true}, {"*", true}}));
    EXPECT_EQ(delta, (QVariantMap{{"Mail", false}, {"*", true}}));

    // Everything is in the core, and the marker is written.
    for (const AbbreviationSetPtr& set : outcome.sets) {
        ASSERT_NE(core.storedSet(set->uuid()), nullptr) << set->visibleName().toStdString();
        EXPECT_EQ(core.liveRules(set->uuid()).size(), set->count());
    }
    EXPECT_TRUE(LegacySetMigration::isDone(environment));
    EXPECT_EQ(snapshot(legacy()), legacyBefore) << "the legacy folder is only read";

    // A second run does nothing.
    const int saves = core.calls.saveSet;
    EXPECT_EQ(LegacySetMigration::migrateIfNecessary(environment, core).status, Migration::AlreadyDone);
    EXPECT_EQ(core.calls.saveSet, saves);
}

TEST_F(LegacyMigrationTest, FailureHalfWayLeavesLegacyAloneAndRunsAgain) {
    writeBundle("A.qmset", "501-1", 2);
    writeBundle("B.qmset", "501-2", 3);
    writeBundle("C.qmset", "501-3", 1);
    writeFile(legacy() + "/Includes/sig.txt", "signature");
    const QStringList legacyBefore = snapshot(legacy());

    FailingStore failing(core, 1);
    const LegacySetMigration::Outcome failed = LegacySetMigration::migrateIfNecessary(environment, failing);
    EXPECT_EQ(failed.status, Migration::Failed);
    EXPECT_TRUE(failed.error.contains("disk full")) << failed.error.toStdString();
    EXPECT_FALSE(LegacySetMigration::isDone(environment));
    EXPECT_EQ(snapshot(legacy()), legacyBefore);

    // The next start migrates everything, once, without duplicates; the set
    // stored completely by the failed run is not written again.
    ASSERT_EQ(core.fetchSets().sets.size(), 1);
    const int savesBefore = core.calls.saveSet;
    const LegacySetMigration::Outcome again = LegacySetMigration::migrateIfNecessary(environment, core);
    EXPECT_EQ(core.calls.saveSet - savesBefore, 2);
    ASSERT_EQ(again.status, Migration::Migrated) << again.error.toStdString();
    const SetListFetch fetch = core.fetchSets();
    EXPECT_EQ(fetch.sets.size(), 3);
    EXPECT_TRUE(LegacySetMigration::isDone(environment));
    EXPECT_EQ(contents(coreDir() + "/Assets/sig.txt"), "signature");
}

// Legacy rules without identities, a run refused half-way, an edit of what
// that run stored, more refused runs and then restarts: every legacy rule is
// in the core exactly once, the user's edit stays, and the marker is written.
TEST_F(LegacyMigrationTest, RetriedRunsStoreEachLegacyRuleOnceAndFinish) {
    for (const auto& [name, id, rules] : {std::tuple{"A.qmset", "501-1", 5}, std::tuple{"B.qmset", "501-2", 4},
                                          std::tuple{"C.qmset", "501-3", 3}}) {
        writeBundle(name, id, rules, false, {}, false);
    }
    const auto liveAbbreviations = [&](const QString& setUuid) {
        QStringList result;
        for (const auto& rule : core.liveRules(setUuid)) {
            result.append(rule.abbreviation);
        }
        result.sort();
        return result;
    };

    FailingStore firstRun(core, 1);
    ASSERT_EQ(LegacySetMigration::migrateIfNecessary(environment, firstRun).status, Migration::Failed);
    ASSERT_EQ(core.fetchSets().sets.size(), 1);
    // The user changes a stored rule and adds one of their own.
    const QString setA = core.fetchSets().sets.front()->uuid();
    {
        AbbreviationSetPtr stored = core.fetchSets().sets.front();
        QList<AbbreviationPtr> rules = *core.fetchRules(*stored);
        for (const AbbreviationPtr& rule : rules) {
            stored->addAbbreviation(rule);
        }
        rules.front()->setAbbreviation(QStringLiteral("edited"));
        const AbbreviationPtr added = app_test::addRule(*stored, QStringLiteral("mine"));
        ASSERT_TRUE(core.saveSet(*stored, {rules.front(), added}).confirmed);
    }
    // Two more refused runs (the first at once, the second after one more
    // set), then one that completes, then three restarts.
    for (const int savesBeforeRefusal : {0, 1}) {
        FailingStore again(core, savesBeforeRefusal);
        ASSERT_EQ(LegacySetMigration::migrateIfNecessary(environment, again).status, Migration::Failed);
    }
    const LegacySetMigration::Outcome done = LegacySetMigration::migrateIfNecessary(environment, core);
    ASSERT_EQ(done.status, Migration::Migrated) << done.error.toStdString();
    for (int restart = 0; restart < 3; ++restart) {
        const int saves = core.calls.saveSet;
        EXPECT_EQ(LegacySetMigration::migrateIfNecessary(environment, core).status, Migration::AlreadyDone);
        EXPECT_EQ(core.calls.saveSet, saves);
    }

    ASSERT_EQ(core.fetchSets().sets.size(), 3);
    EXPECT_EQ(liveAbbreviations(setA),
              (QStringList{"501-1r1", "501-1r2", "501-1r3", "501-1r4", "edited", "mine"}));
    for (const AbbreviationSetPtr& set : done.sets) {
        if (set->uuid() == setA) {
            continue;
        }
        QStringList legacyRules = app_test::abbreviations(*set);
        legacyRules.sort();
        EXPECT_EQ(liveAbbreviations(set->uuid()), legacyRules) << set->visibleName().toStdString();
    }
    EXPECT_TRUE(LegacySetMigration::isDone(environment));
}

// A bundle that cannot be read does not hold the others back, and the user
// is told which one stayed behind and why.
TEST_F(LegacyMigrationTest, UnreadableBundleIsNamedWithItsReason) {
    writeBundle("Good.qmset", "501-1", 2);
    writeFile(legacy() + "/Broken.qmset/garbage", "not a set");
    const LegacySetMigration::Outcome outcome = LegacySetMigration::migrateIfNecessary(environment, core);
    ASSERT_EQ(outcome.status, Migration::Migrated) << outcome.error.toStdString();
    EXPECT_EQ(names(outcome.sets), QStringList{"Good@1"});
    EXPECT_EQ(outcome.skipped, QStringList{"Broken.qmset"});
    ASSERT_EQ(outcome.unreadable.size(), 1);
    EXPECT_EQ(outcome.unreadable.front().path, legacy() + "/Broken.qmset");
    EXPECT_FALSE(outcome.unreadable.front().reason.isEmpty());
    const QString message = LegacySetMigration::unreadableSetsMessage(outcome.unreadable);
    EXPECT_TRUE(message.contains(legacy() + "/Broken.qmset")) << message.toStdString();
    EXPECT_TRUE(message.contains(outcome.unreadable.front().reason)) << message.toStdString();
    EXPECT_TRUE(LegacySetMigration::unreadableSetsMessage({{"a", "x"}, {"b", "y"}}).startsWith("2 sets"));
}

TEST_F(LegacyMigrationTest, CountMismatchWritesNoMarker) {
    const AbbreviationSetPtr written = writeBundle("A.qmset", "501-1", 2);
    // The core confirms the save but cannot give the rules back.
    core.unreadableRuleSets = {written->uuid()};
    const LegacySetMigration::Outcome outcome = LegacySetMigration::migrateIfNecessary(environment, core);
    EXPECT_EQ(outcome.status, Migration::Failed);
    EXPECT_FALSE(LegacySetMigration::isDone(environment));
}

TEST_F(LegacyMigrationTest, IncludesAreCopiedWithoutOverwritingOrFollowingLinks) {
    writeFile(legacy() + "/Includes/new.txt", "from legacy");
    writeFile(legacy() + "/Includes/same.txt", "legacy version");
    writeFile(legacy() + "/Includes/nested/deep.txt", "deep");
    writeFile(root.path() + "/outside/secret.txt", "secret");
    ASSERT_TRUE(QFile::link(root.path() + "/outside/secret.txt", legacy() + "/Includes/link.txt"));
    ASSERT_TRUE(QFile::link(root.path() + "/outside", legacy() + "/Includes/linkdir"));
    writeFile(coreDir() + "/Assets/same.txt", "user's newer version");

    const LegacySetMigration::IncludesCopy copy = LegacySetMigration::copyIncludesFolder(environment);
    EXPECT_EQ(contents(coreDir() + "/Assets/new.txt"), "from legacy");
    EXPECT_EQ(contents(coreDir() + "/Assets/nested/deep.txt"), "deep");
    EXPECT_EQ(contents(coreDir() + "/Assets/same.txt"), "user's newer version");
    EXPECT_FALSE(QFileInfo(coreDir() + "/Assets/link.txt").exists());
    EXPECT_FALSE(QFileInfo(coreDir() + "/Assets/linkdir").exists());
    EXPECT_EQ(copy.kept, QStringList{"same.txt"});
    EXPECT_EQ(copy.skipped.size(), 2);
    EXPECT_TRUE(copy.failed.isEmpty());
}

TEST_F(LegacyMigrationTest, WithoutLegacyFolderOnlyAssetsAreMade) {
    environment.legacyFolder.clear();
    const LegacySetMigration::Outcome outcome = LegacySetMigration::migrateIfNecessary(environment, core);
    EXPECT_EQ(outcome.status, Migration::Migrated);
    EXPECT_EQ(outcome.setCount, 0);
    EXPECT_TRUE(QFileInfo(coreDir() + "/Assets").isDir());
    // Nothing to move: the core's sets are left to the set list's first load.
    EXPECT_EQ(core.calls.fetchSets, 0);
    EXPECT_EQ(core.calls.fetchRules, 0);
    EXPECT_TRUE(LegacySetMigration::isDone(environment));
}

TEST_F(LegacyMigrationTest, CoreIncludesFolderIsRenamedOnlyWhenAssetsIsFree) {
    writeFile(coreDir() + "/Includes/a.txt", "a");
    EXPECT_TRUE(LegacySetMigration::migrateIncludesFolderToNewName(coreDir(), nullptr));
    EXPECT_EQ(contents(coreDir() + "/Assets/a.txt"), "a");
    writeFile(coreDir() + "/Includes/b.txt", "b");
    EXPECT_FALSE(LegacySetMigration::migrateIncludesFolderToNewName(coreDir(), nullptr));
    EXPECT_TRUE(QFileInfo(coreDir() + "/Includes/b.txt").isFile());
}

}  // namespace

namespace {

// The set list runs the migration before it loads: the legacy sets are in
// the first list the user sees, with their order and assignments.
TEST_F(LegacyMigrationTest, SetListShowsMigratedSetsOnItsFirstLoad) {
    writeBundle("One.qmset", "501-1", 2);
    writeBundle("Two.qmset", "501-2", 1);
    writePlist("Set Order", QVariantList{"501-2", "501-1"});
    auto store = std::make_shared<InMemorySetListStore>();
    auto clock = std::make_shared<ManualSetListScheduler>();
    SetStorage::setBeforeLoadHook(
        [this](SetListStore& target) { LegacySetMigration::migrateIfNecessary(environment, target); });
    {
        SetStorage storage(store, clock);
        storage.loadSets(false);
        QStringList listed;
        for (AbbreviationSet* set : storage.setsWithoutHeaders()) {
            listed.append(set->visibleName() + ":" + QString::number(set->count()));
        }
        EXPECT_EQ(listed, (QStringList{"Two:1", "One:2"}));
    }
    SetStorage::setBeforeLoadHook({});
    EXPECT_TRUE(LegacySetMigration::isDone(environment));
}

}  // namespace

namespace {

// Older versions kept the order and the assignments in the user defaults:
// used when the files are missing, and the order is removed once migrated.
TEST_F(LegacyMigrationTest, OrderAndAssignmentsFromTheUserDefaults) {
    writeBundle("A.qmset", "501-1", 1);
    writeBundle("B.qmset", "501-2", 1);
    QTemporaryDir settings;
    LWDefaults::Options options;
    options.directory = settings.path();
    options.bundleReader = []() -> std::optional<QVariantMap> { return QVariantMap(); };
    LWDefaults defaults(options);
    defaults.loadInitialValues();
    defaults.setObjectForKey(QVariantList{"501-2", "501-1"}, "Set Order");
    defaults.setObjectForKey(QVariantMap{{"Mail", QVariantList{"501-1"}}}, "Application Sets");
    environment.defaults = &defaults;

    const LegacySetMigration::Outcome outcome = LegacySetMigration::migrateIfNecessary(environment, core);
    ASSERT_EQ(outcome.status, Migration::Migrated) << outcome.error.toStdString();
    EXPECT_EQ(names(outcome.sets), (QStringList{"B@1", "A@2"}));
    EXPECT_EQ(outcome.sets[1]->applications(), (QVariantMap{{"Mail", true}}));
    EXPECT_EQ(outcome.sets[0]->applications(), (QVariantMap{{"Mail", false}}));
    EXPECT_FALSE(defaults.objectForKey("Set Order").isValid());
    EXPECT_TRUE(defaults.objectForKey("Application Sets").isValid()) << "the assignments stay";
}

}  // namespace
