#pragma once
// The assets folder: the files (texts, pictures, scripts) that expansions
// include by name, and the table of includable items the marker menus offer.
// Its path is the user default "IncludesFolder" (a leading "~" allowed); when
// that names no folder, the default "Assets" folder in the support folder is
// made (filled from the application's ":/Assets" resource when it has one)
// and stored. Main thread only.
#include <QHash>
#include <QString>

#include <functional>

namespace AssetsFolder {

// What the assets folder needs from parts built elsewhere; missing ones
// answer as the absent service would.
struct Services {
    // The legacy set folder, empty when there is none (its "Includes" subfolder
    // is the assets folder of users who come from it).
    std::function<QString()> legacySetsFolderPath;
    // Whether the expansion processor knows the name as a function or a script
    // language (such names are their own includable items).
    std::function<bool(const QString& name)> isFunctionOrScriptLanguage;
    // The set storage takes the changed folder in at once.
    std::function<void()> updateStorageImmediately;
};
void setServices(Services services);
// Whether every service is installed.
bool hasServices();

QString includesFolderPath();
// Makes another existing folder the assets folder; a path that names no
// folder keeps the current one (and is logged).
void setIncludesFolderPath(const QString& path);
// Forgets the cached path (tests, and when the setting changed elsewhere).
void forgetCachedPath();

// Whether a component of the path is "CloudStorage" or "Dropbox" (any case).
bool isInCloudStorageFolder(const QString& path);

void setIncludableItemsPaths(const QHash<QString, QString>& table);
// The full path of an includable item, or an empty text.
QString includablePathForItem(const QString& name);
// The length of the longest item name; 0 without a table.
qsizetype longestIncludableItem();

}  // namespace AssetsFolder
