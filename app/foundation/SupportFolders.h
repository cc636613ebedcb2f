#pragma once
// The application's support folder and what lies in it: $XDG_DATA_HOME/
// Quillmate (also the core's local directory), its subfolders, and
// property-list preference files kept there or in the machine-wide folder
// /usr/share/Quillmate (read only). Symbolic links stand where a folder may
// be an alias: a link to a folder is followed.
//
// Nothing here deletes what the user keeps: an item that stands where a
// folder must be is renamed aside, never removed.
#include <QString>
#include <QVariant>

namespace LWAppSupport {

// The support folder's path; nothing is created.
QString supportFolderPathWithoutCreating();
// The support folder, created (private to the user) when missing.
QString supportFolderPath();
// The machine-wide counterpart, only ever read.
QString machineWideFolderPath();
// Overrides the machine-wide folder (tests); an empty path restores it.
void setMachineWideFolderPathForTesting(const QString& path);

// A free name beside the path for an item moved out of the way ("<name>
// (moved aside)", numbered when taken).
QString movedAsidePath(const QString& path);

// Makes sure a folder exists at the path and answers the path to use: the
// path itself, or the folder a symbolic link there points to. Another item
// in the way is renamed aside ("<name> (moved aside)", numbered when taken)
// and logged; `ok` tells whether a folder exists at the answer afterwards.
QString createDirectoryIfMissing(const QString& path, bool* ok = nullptr);
// The target when the item at the path is a symbolic link (links of links
// followed), else the path unchanged.
QString resolvedAlias(const QString& path);
// Creates each missing folder of the relative path inside the support
// folder and answers the full path. Components "." and ".." are refused
// (the answer is then empty): a subfolder stays inside.
QString makeSupportSubfolder(const QString& relativePath);

// The value under the key in the property-list dictionary of the file; none
// (an invalid variant) when the file is missing, a folder, or no dictionary.
QVariant objectForKeyInSupportPreferencesFile(const QString& key, const QString& filePath);
// Looks in the support folder first, then in the machine-wide folder.
QVariant objectForKeyInPreferences(const QString& key, const QString& fileName);

}  // namespace LWAppSupport
