// Deleting a set with the real store under the test's private home: a copy
// of the set lands in the Trash; when the Trash refuses it, the user is told
// where the copy is kept.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include "EditingTestSupport.h"
#include "foundation/QMPaths.h"
#include "model/setlist/CoreSetListStore.h"
#include "model/storage/QMCore.h"
#include "model/storage/StorageBridgeServices.h"

using namespace editing_test;

namespace {

QStringList trashedFiles() {
    return QDir(QMPaths::dataDirectory() + QStringLiteral("/../Trash/files"))
        .entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
}

class TrashTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(QMCore::setupCoreDirectories());
        StorageBridgeServices::installStorageBridge();
        // A save made while the check beside the start runs is held until
        // its verdict; these tests read what a save wrote at once.
        ASSERT_TRUE(QTest::qWaitFor([] { return !QMCore::writesWaitForStartCheck(); }, 60000));
    }
    void SetUp() override {
        QMCore::setHooks({});
        auto store = std::make_shared<CoreSetListStore>();
        storage = std::make_unique<SetStorage>(store, std::make_shared<ManualSetListScheduler>());
        storage->loadSets(false);
        for (const char* name : {"Keep", "Remove"}) {
            AbbreviationSetPtr set = storage->addEmptySetWithRegexOption(false);
            set->setVisibleName(QString::fromLatin1(name));
            AbbreviationPtr rule = set->addNewAbbreviation();
            rule->setAbbreviation(QStringLiteral("r") + QString::fromLatin1(name));
            rule->setExpansionWithSavingBlob(QStringLiteral("text of ") + QString::fromLatin1(name), true);
            ASSERT_TRUE(storage->saveImmediately(*set, QStringLiteral("test")));
        }
        storage->setUpHeaderRows(-1);
        list = std::make_unique<SetStorageSetList>(*storage);
        defaults = std::make_unique<LWDefaults>(
            LWDefaults::Options{profile.path(), [] { return QVariantMap{}; }, {}});
        controller = std::make_unique<ListController>(*list, *defaults, storage.get());
        controller->editing().setAlertPresenter(alerts);
        controller->editing().setModifiersSource([] { return Qt::AltModifier; });
    }
    void TearDown() override {
        controller.reset();
        storage.reset();
        QMCore::setHooks({});
    }
    void deleteSetNamed(const QString& name) {
        SetEditorTables& tables = controller->tables();
        for (int r = 0; r < tables.setModel().rowCount(); ++r) {
            if (tables.setModel().setAtRow(r)->visibleName() == name) {
                tables.selectSet(r);
            }
        }
        ASSERT_EQ(tables.selectedSet()->visibleName(), name);
        controller->editing().commands().removeSet();
    }
    QTemporaryDir profile;
    std::unique_ptr<SetStorage> storage;
    std::unique_ptr<SetStorageSetList> list;
    std::unique_ptr<LWDefaults> defaults;
    std::unique_ptr<ListController> controller;
    std::shared_ptr<ScriptedAlerts> alerts = std::make_shared<ScriptedAlerts>();
};

TEST_F(TrashTest, ADeletedSetLeavesACopyInTheTrash) {
    const QStringList before = trashedFiles();
    const qsizetype sets = storage->setsWithoutHeaders().size();
    deleteSetNamed("Remove");
    EXPECT_EQ(storage->setsWithoutHeaders().size(), sets - 1);
    QStringList added = trashedFiles();
    for (const QString& name : before) {
        added.removeAll(name);
    }
    ASSERT_EQ(added.size(), 1);
    EXPECT_TRUE(added.front().startsWith("Remove"));
    EXPECT_TRUE(added.front().endsWith(".qmset")) << "a set file the user can import again";
    EXPECT_TRUE(alerts->asked.isEmpty());
}

TEST_F(TrashTest, ACopyTheTrashRefusedIsShownWhereItIsKept) {
    QMCore::Hooks hooks;
    hooks.moveToTrash = [](const QString&) { return false; };
    QMCore::setHooks(hooks);
    deleteSetNamed("Remove");
    const QStringList kept = controller->editing().commands().lastKeptCopies();
    ASSERT_EQ(kept.size(), 1);
    EXPECT_TRUE(QFileInfo::exists(kept.front()));
    ASSERT_EQ(alerts->asked.size(), 1);
    EXPECT_TRUE(alerts->asked.front().informative.contains(kept.front()));
}

}  // namespace
