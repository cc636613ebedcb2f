// A legacy folder read at start may hold set bundles and lists shaped to
// crash, freeze or flood a reader: the migration still completes, carries the
// sound sets over, names each bad bundle with its reason and leaves it where
// it is, so the next start does not meet it again.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>

#include "common/HostilePlists.h"
#include "model/RuleModelTestSupport.h"
#include "model/migration/LegacySetMigration.h"
#include "model/setfiles/KeyedArchive.h"
#include "model/setfiles/SetFiles.h"
#include "model/setlist/InMemorySetListStore.h"

namespace {

void writeHostileFile(const QString& path, QByteArray bytes, bool scramble) {
    QDir().mkpath(QFileInfo(path).path());
    if (scramble) {
        ArchiveScrambler::prepareArchiveData(bytes);
    }
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

TEST(LegacyHostileFiles, BadBundlesAndListsAreSkippedWithTheirReason) {
    app_test::RecordingRuleServices services;
    QTemporaryDir root;
    const QString legacy = root.path() + "/Sets";
    LegacySetMigration::Environment environment;
    environment.legacyFolder = legacy;
    environment.coreDirectory = root.path() + "/core";
    QDir().mkpath(legacy);
    QDir().mkpath(environment.coreDirectory);
    InMemorySetListStore core;

    AbbreviationSetPtr good = app_test::makeSet("Good");
    good->setUniqueID("501-1");
    good->setUuid(QUuid::createUuid().toString(QUuid::WithoutBraces));
    app_test::addRule(*good, "gd", "good text");
    ASSERT_TRUE(SetFiles::exportQmset(*good, legacy + "/Good.qmset", {}));
    const std::vector<std::pair<QString, QByteArray>> bundles = {
        {"Shared.qmset", hostile_plist::archiveOfSharedArrays(40)},
        {"Deep.qmset", hostile_plist::nestedArrays(100'000)},
        {"DeepXml.qmset", hostile_plist::xmlNestedArrays(1'000'000)},
        {"SharedPlist.qmset", hostile_plist::sharedArrays(40)},
    };
    for (const auto& [name, bytes] : bundles) {
        // Both forms a bundle's index may take: scrambled, and the older plain one.
        writeHostileFile(legacy + "/" + name + "/Index", bytes, true);
        writeHostileFile(legacy + "/Plain" + name + "/Index", bytes, false);
    }
    writeHostileFile(legacy + "/Set Order", hostile_plist::nestedArrays(100'000), false);
    writeHostileFile(legacy + "/Set Assignment", hostile_plist::sharedArrays(40), false);

    const LegacySetMigration::Outcome outcome =
        LegacySetMigration::migrateIfNecessary(environment, core);
    ASSERT_EQ(outcome.status, LegacySetMigration::Outcome::Status::Migrated)
        << outcome.error.toStdString();
    ASSERT_EQ(outcome.sets.size(), 1);
    EXPECT_EQ(outcome.sets.front()->visibleName(), "Good");
    ASSERT_EQ(outcome.unreadable.size(), 2 * bundles.size());
    for (const LegacySetMigration::UnreadableSet& bad : outcome.unreadable) {
        EXPECT_FALSE(bad.reason.isEmpty()) << bad.path.toStdString();
        EXPECT_TRUE(QFileInfo::exists(bad.path + "/Index"))
            << "left where it is: " << bad.path.toStdString();
    }
}

}  // namespace
