#pragma once
// The private folders a downloaded package waits in: one per download, made
// 0700 under $XDG_CACHE_HOME/Quillmate/updates, named "quillmate-update-"
// plus a random suffix and marked with a file that names the version. Only
// folders that carry all of that, belong to the user and are real folders
// (no links) are ever removed again.
#include <QString>

namespace updates {

inline const QString kUpdateFolderPrefix = QStringLiteral("quillmate-update-");
inline const QString kUpdateFolderMarker = QStringLiteral(".quillmate-update");

// $XDG_CACHE_HOME/Quillmate/updates.
QString updatesBaseFolder();

// Makes a fresh private folder for a download of the version in the base
// folder (created private when missing; refused when it is a link, another
// user's or open to others). A null text with the reason in `error` when
// that fails.
QString createUpdateFolder(const QString& baseFolder, const QString& version,
                           QString* error = nullptr);

// Whether the path is one of our update folders: named with the prefix, a
// real folder owned by the user, holding the marker as a regular file.
// The marker's version goes to `version`.
bool isOwnUpdateFolder(const QString& path, QString* version = nullptr);

// Removes the folder and everything in it without following links.
bool removeUpdateFolder(const QString& path);

// Removes our update folders in the base folder whose version is not newer
// than the running one (the update they held is installed or outdated).
// Looks only at the base folder's own entries. Answers how many it removed.
int removeInstallationRelics(const QString& baseFolder, const QString& runningVersion);

}  // namespace updates
