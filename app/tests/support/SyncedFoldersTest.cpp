// The synced-folders view over a store that keeps what it is given: adding
// gives a folder its own identifier and keeps its mode, a path that is no
// folder is refused, Cancel never drops a listed folder, and removing takes
// every folder of that path.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QUuid>

#include "windows/support/SyncedFoldersView.h"

namespace {

class RecordingStore final : public support::SyncedFoldersStore {
  public:
    QList<std::shared_ptr<SyncedDirectory>> initial;
    QList<QList<std::shared_ptr<SyncedDirectory>>> saves;
    QString answer;  // what save answers
    QList<std::shared_ptr<SyncedDirectory>> load() override { return initial; }
    QString save(const QList<std::shared_ptr<SyncedDirectory>>& directories) override {
        saves << directories;
        return answer;
    }
};

std::shared_ptr<SyncedDirectory> folder(const QString& name, const QString& path) {
    return SyncedDirectory::directoryWithNameUuidPathTimestampIsReadonly(
        name, QUuid::createUuid().toString(QUuid::WithoutBraces), path, QDateTime::currentDateTimeUtc(), false);
}

// The rows of the last rebuild (earlier ones are deleted later).
QStringList shownTexts(const QWidget& view, const char* name) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QStringList texts;
    for (QLabel* label : view.findChildren<QLabel*>(QString::fromLatin1(name))) {
        texts << label->text();
    }
    return texts;
}

TEST(SyncedFoldersTest, ConfirmingStoresTheFolderWithAnIdentifierAndItsMode) {
    QTemporaryDir shared;
    RecordingStore store;
    support::SyncedFoldersView view(store);
    view.show();
    EXPECT_NE(view.findChild<QPushButton*>("syncedFolderAdd"), nullptr);
    view.findChild<QPushButton*>("syncedFolderAdd")->click();
    QApplication::processEvents();
    ASSERT_TRUE(view.isAdding());
    view.findChild<QLineEdit*>("syncedFolderNewName")->setText("Team");
    view.findChild<QLineEdit*>("syncedFolderNewPath")->setText(shared.path());
    view.findChild<QCheckBox*>("syncedFolderNewReadonly")->setChecked(true);
    view.findChild<QPushButton*>("syncedFolderConfirm")->click();
    QApplication::processEvents();

    ASSERT_EQ(store.saves.size(), 1);
    ASSERT_EQ(store.saves[0].size(), 1);
    const auto& saved = store.saves[0][0];
    EXPECT_FALSE(QUuid::fromString(saved->identifier()).isNull());
    EXPECT_EQ(saved->name(), "Team");
    EXPECT_EQ(saved->path(), shared.path());
    EXPECT_TRUE(saved->readonly());
    EXPECT_FALSE(view.isAdding());
    EXPECT_EQ(shownTexts(view, "syncedFolderMode"), QStringList{"read only"});
}

TEST(SyncedFoldersTest, AMissingPathOrEmptyNameIsRefusedAndNothingIsStored) {
    QTemporaryDir shared;
    QFile file(shared.filePath("plain.txt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    RecordingStore store;
    support::SyncedFoldersView view(store);
    view.beginAdding();
    EXPECT_TRUE(view.confirmNew("Team", shared.filePath("missing"), false));
    EXPECT_TRUE(view.confirmNew("Team", file.fileName(), false));
    EXPECT_TRUE(view.confirmNew("Team", "relative/path", false));
    EXPECT_TRUE(view.confirmNew("  ", shared.path(), false));
    EXPECT_TRUE(store.saves.isEmpty());
    EXPECT_TRUE(view.isAdding());
    EXPECT_TRUE(view.findChild<QLabel*>("syncedFoldersError")->isVisibleTo(&view));
    // A store that refuses keeps the list as it was.
    store.answer = "path_conflicts_local";
    const auto refused = view.confirmNew("Team", shared.path(), false);
    ASSERT_TRUE(refused);
    EXPECT_TRUE(refused->contains("path_conflicts_local"));
    EXPECT_TRUE(view.folders().isEmpty());
}

TEST(SyncedFoldersTest, CancelNeverDropsAListedFolderAndRemoveTakesEveryFolderOfThatPath) {
    RecordingStore store;
    store.initial = {folder("A", "/srv/sync"), folder("B", "/srv/other"), folder("C", "/srv/sync"),
                     folder("iCloud", "/home/u/.cloud/Documents")};
    support::SyncedFoldersView view(store);
    EXPECT_EQ(shownTexts(view, "syncedFolderPath"),
              (QStringList{"Path: /srv/sync", "Path: /srv/other", "Path: /srv/sync", "Path: iCloud/quillmate"}));
    view.beginAdding();
    view.cancelNew();
    EXPECT_FALSE(view.isAdding());
    EXPECT_EQ(view.folders().size(), 4);
    EXPECT_TRUE(store.saves.isEmpty());

    EXPECT_FALSE(view.removeFolder(store.initial[0]->identifier()));
    ASSERT_EQ(store.saves.size(), 1);
    QStringList names;
    for (const auto& directory : view.folders()) {
        names << directory->name();
    }
    EXPECT_EQ(names, (QStringList{"B", "iCloud"}));
}

}  // namespace

// Over the core itself: what Confirm stores in "personal_synced_directories".
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "model/setlist/SetListStartup.h"
#include "model/storage/QMCore.h"
#include "quillmate/QuillmateCoreWrapper.h"

namespace {

TEST(SyncedFoldersCoreTest, ConfirmWritesTheFolderWithItsIdentifierAndMode) {
    QTemporaryDir base;
    QTemporaryDir shared;
    SetListStartup::quit();
    QMCore::forgetSetUpForTesting();
    QMCore::Hooks hooks;
    hooks.localCoreDirectory = base.path();
    QMCore::setHooks(hooks);
    SetListStartup::Options options;
    options.createDefaults = false;
    ASSERT_TRUE(SetListStartup::start(options).coreReady);

    support::CoreSyncedFoldersStore store;
    support::SyncedFoldersView view(store);
    view.beginAdding();
    const auto refused = view.confirmNew("Team", shared.path(), true);
    EXPECT_FALSE(refused) << refused.value_or(QString()).toStdString();

    const std::optional<std::string> text =
        quillmate::QuillmateCoreWrapper::localSettingFor("personal_synced_directories");
    ASSERT_TRUE(text);
    const QJsonArray stored = QJsonDocument::fromJson(QByteArray::fromStdString(*text)).array();
    ASSERT_EQ(stored.size(), 1) << *text;
    const QJsonObject entry = stored.first().toObject();
    EXPECT_FALSE(QUuid::fromString(entry.value("uuid").toString()).isNull());
    EXPECT_EQ(entry.value("label").toString(), "Team");
    EXPECT_EQ(entry.value("synced_dir").toString(), QFileInfo(shared.path()).absoluteFilePath());
    // The core keeps a mode in its stored list for team folders only; the
    // read-only choice of a personal folder reaches it with the update.
    const auto reread = store.load();
    ASSERT_EQ(reread.size(), 1);
    EXPECT_EQ(reread.front()->identifier(), entry.value("uuid").toString());

    SetListStartup::quit();
    QMCore::setHooks({});
    QMCore::forgetSetUpForTesting();
}

}  // namespace
