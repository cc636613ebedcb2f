// Changes the store refused at the end are kept in a private file and given
// back at the next start, without undoing what the store holds newer.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include "SetListTestSupport.h"
#include "model/Abbreviation.h"
#include "model/recovery/UnsavedChanges.h"

namespace {

using namespace setlist_test;

class UnsavedChangesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        f.store->addStoredSet(QStringLiteral("Work"), {{"btw", "by the way"}, {"omw", "on my way"}});
        f.clock = std::make_shared<ManualSetListScheduler>(QDateTime::currentDateTimeUtc().addSecs(1));
        f.start();
    }
    AbbreviationSet& work() { return f.set(0); }
    // An edit of the first rule and a new rule, both refused at the end and kept.
    void endRefusedAfterTwoEdits() {
        // Edits are stamped by the wall clock: one that differs from the stored state's.
        QThread::msleep(2);
        work().abbreviationAtIndex(0)->setAbbreviation(QStringLiteral("btw!"));
        work().saveChangedAbbreviation(QStringLiteral("edit"), work().abbreviationAtIndex(0).get());
        const AbbreviationPtr added = Abbreviation::abbreviationWithExpansion(QStringLiteral("new"), QStringLiteral("x"));
        work().addAbbreviation(added);
        work().saveChangedAbbreviation(QStringLiteral("add"), added.get());
        f.store->refuseSavesWith = QStringLiteral("database is locked");
        EXPECT_FALSE(UnsavedChanges::saveEverything(*f.storage));
        const UnsavedChanges::Kept kept = UnsavedChanges::collect(*f.storage);
        EXPECT_EQ(kept.rules.size(), 2);
        EXPECT_EQ(kept.sets.size(), 1);
        QString error;
        ASSERT_TRUE(UnsavedChanges::keep(kept, path(), &error)) << error.toStdString();
        // A second refused end keeps the same changes once.
        ASSERT_TRUE(UnsavedChanges::keep(kept, path(), &error)) << error.toStdString();
        EXPECT_EQ(UnsavedChanges::read(path())->rules.size(), 2);
        EXPECT_EQ(QFile(QFileInfo(path()).path()).permissions() & (QFileDevice::ReadOther | QFileDevice::ExeOther), 0);
        // The next start, with a store that writes again.
        f.storage.reset();
        f.store->refuseSavesWith.reset();
        f.clock->advance(1000);
        f.start();
        EXPECT_EQ(abbreviationsOf(work()), (QStringList{"btw", "omw"}));
    }
    QString path() const { return folder.path() + "/Unsaved Changes/changes.json"; }

    SetListFixture f;
    QTemporaryDir folder;
};

TEST_F(UnsavedChangesTest, TheNextStartGivesBackWhatTheEndCouldNotStore) {
    ASSERT_NO_FATAL_FAILURE(endRefusedAfterTwoEdits());
    const UnsavedChanges::Restored restored = UnsavedChanges::restore(*f.storage, path());
    EXPECT_TRUE(restored.stored) << restored.error.toStdString();
    EXPECT_EQ(restored.rules, 2);
    EXPECT_EQ(abbreviationsOf(work()), (QStringList{"btw!", "omw", "new"}));
    EXPECT_FALSE(QFile::exists(path()));
}

TEST_F(UnsavedChangesTest, ARuleChangedSinceStaysAsTheStoreHasIt) {
    ASSERT_NO_FATAL_FAILURE(endRefusedAfterTwoEdits());
    QThread::msleep(2);
    work().abbreviationAtIndex(0)->setAbbreviation(QStringLiteral("btw-later"));
    work().saveChangedAbbreviation(QStringLiteral("edit"), work().abbreviationAtIndex(0).get());
    ASSERT_TRUE(f.storage->flushPendingSaves());
    const UnsavedChanges::Restored restored = UnsavedChanges::restore(*f.storage, path());
    EXPECT_TRUE(restored.stored) << restored.error.toStdString();
    EXPECT_EQ(restored.rules, 1);
    EXPECT_EQ(restored.leftNewer, 1);
    EXPECT_EQ(abbreviationsOf(work()), (QStringList{"btw-later", "omw", "new"}));
}

TEST_F(UnsavedChangesTest, ARefusedRestoreKeepsTheFileAndADamagedFileIsSetAside) {
    ASSERT_NO_FATAL_FAILURE(endRefusedAfterTwoEdits());
    f.store->refuseSavesWith = QStringLiteral("database is locked");
    EXPECT_FALSE(UnsavedChanges::restore(*f.storage, path()).stored);
    EXPECT_TRUE(QFile::exists(path()));

    QFile damaged(path());
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    damaged.write("{\"rules\": [");
    damaged.close();
    QString error;
    EXPECT_FALSE(UnsavedChanges::read(path(), &error));
    EXPECT_FALSE(error.isEmpty());
    ASSERT_TRUE(UnsavedChanges::keep({{}, {}, QStringLiteral("now"), {}}, path(), &error));
    EXPECT_EQ(QDir(QFileInfo(path()).path()).entryList({"changes.json.unreadable-*"}).size(), 1);
}

}  // namespace
