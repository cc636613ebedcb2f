#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "foundation/QMPaths.h"
#include "model/setfiles/SetFiles.h"
#include "storage/StorageTestSupport.h"

using namespace storage_test;

namespace {

QStringList trashedFiles() {
    return QDir(QMPaths::dataDirectory() + QStringLiteral("/../Trash/files"))
        .entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
}

}  // namespace

// A deleted set goes to the core as a tombstone, and a copy of it to the
// Trash under a name that cannot leave its folder.
TEST_F(StorageTest, DeletedSetsGoToTheTrashUnderSafeNames) {
    AbbreviationSetPtr set = makeSet(QStringLiteral("../../evil/.hidden"));
    addRule(*set, QStringLiteral("ds"), QStringLiteral("deleted text"));
    ASSERT_TRUE(QMCore::saveChangedSet(*set).stored);
    ASSERT_NE(loadedSet(set->uuid()), nullptr);
    const QStringList before = trashedFiles();

    const QMCore::DeleteSetsResult deleted = QMCore::deleteSetsToTrash({set.get()}, true);
    EXPECT_TRUE(deleted.save.stored) << deleted.save.failure.toStdString();
    EXPECT_TRUE(deleted.keptCopies.isEmpty());
    EXPECT_TRUE(deleted.copiesNotWritten.isEmpty());
    EXPECT_EQ(loadedSet(set->uuid()), nullptr);

    QStringList added = trashedFiles();
    for (const QString& name : before) {
        added.removeAll(name);
    }
    ASSERT_EQ(added.size(), 1);
    EXPECT_FALSE(added.first().contains(QLatin1Char('/')));
    EXPECT_FALSE(added.first().startsWith(QLatin1Char('.')));
    EXPECT_TRUE(added.first().endsWith(QLatin1String(".qmset"))) << "a set file the user can import again";
    const SetFiles::ReadResult copy =
        SetFiles::readBundle(QMPaths::dataDirectory() + QStringLiteral("/../Trash/files/") + added.first());
    ASSERT_TRUE(copy.set) << copy.error.toStdString();
    ASSERT_EQ(copy.set->count(), 1);
    EXPECT_EQ(copy.set->list().front()->expansionString(), QStringLiteral("deleted text"));
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/tmp/evil")));
}

// When the Trash refuses the copy, it stays in the private "Deleted Sets"
// folder and the caller is told where.
TEST_F(StorageTest, CopyStaysInDeletedSetsWhenTheTrashRefuses) {
    QMCore::Hooks hooks;
    hooks.moveToTrash = [](const QString&) { return false; };
    QMCore::setHooks(hooks);
    AbbreviationSetPtr set = makeSet(QStringLiteral("Kept / copy"));
    addRule(*set, QStringLiteral("kc"), QStringLiteral("kept"));
    ASSERT_TRUE(QMCore::saveChangedSet(*set).stored);

    const QMCore::DeleteSetsResult deleted = QMCore::deleteSetsToTrash({set.get()}, true);
    EXPECT_TRUE(deleted.save.stored);
    ASSERT_EQ(deleted.keptCopies.size(), 1);
    const QFileInfo kept(deleted.keptCopies.first());
    EXPECT_EQ(kept.absolutePath(), QDir(QMCore::deletedSetsFolder()).absolutePath());
    EXPECT_EQ(kept.fileName(), QStringLiteral("Kept - copy.qmset"));
    EXPECT_EQ(QFileInfo(QMCore::deletedSetsFolder()).permissions() &
                  (QFileDevice::ReadOther | QFileDevice::ReadGroup),
              QFileDevice::Permissions());
    const SetFiles::ReadResult copy = SetFiles::readBundle(kept.filePath());
    ASSERT_TRUE(copy.set) << copy.error.toStdString();
    EXPECT_EQ(copy.set->count(), 1) << "the copy holds the rules";
    EXPECT_EQ(loadedSet(set->uuid()), nullptr);
}
