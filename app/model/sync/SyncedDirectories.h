#pragma once
// The synced directories the core keeps besides its local directory, as
// the settings window manages them: one custom folder chosen by the user and
// the cloud drive folder, which Linux does not have (switching it on answers
// code 1 unless a container locator is installed). The list is the core's
// local setting "personal_synced_directories"; every change goes through the
// core, which then reloads its model with the new directories.
#include <QList>
#include <QString>

#include <functional>
#include <memory>

#include "foundation/SyncedDirectory.h"

namespace SyncedDirectories {

// An error of the domain "com.bravelin.quillmate.QMCore".
struct Error {
    int code = 0;
    QString description;
    QString reason;
};

extern const QString customDirectoryName;  // "Custom_Sync_Directory"

// Called after every stored change of the list and after the cloud folder
// was switched off, so that the directory watching follows the folders and
// the set list shows what the core took in (the set list's joins install it).
void setWatchCoreDirectoriesHook(std::function<void()> hook);

QList<std::shared_ptr<SyncedDirectory>> syncedDirectories();
// Empty on success, else the core's error text.
QString saveSyncedDirectories(const QList<std::shared_ptr<SyncedDirectory>>& directories);

bool isICloudSyncEnabled();
bool isICloudSyncOptedOut();
bool addSyncedICloudDirectory(Error* error);
bool removeSyncedICloudDirectory(Error* error);
bool addOrReplaceCustomSyncDirectoryWithPath(const QString& path, Error* error);
bool removeCustomSyncedDirectory(Error* error);
QString currentCustomSyncedPath();

}  // namespace SyncedDirectories
