#pragma once
// Set files opened from the desktop ("quillmate file.qmset"): a second start
// hands the file's path to the running instance over the per-user local
// socket (script command "openSetFile" {path}), and the running instance
// gives it to the set importer; no document window is made.
#include <QString>

#include <functional>
#include <optional>

namespace SetDocument {

// ".qmset" (a bundle folder), ".qmimport" or ".qmpubset".
bool isSetFilePath(const QString& path);

// The importer of the set editor; until one is installed, opening answers
// an error.
void setImporter(std::function<void(const QString& path)> importer);
bool hasImporter();

// Checks the path (absolute, an existing set file or bundle, no symbolic
// link resolved into something else) and hands it to the importer; the
// reason when it was not handed.
std::optional<QString> openSetFile(const QString& path);

// Registers "openSetFile" with the script commands.
void registerScriptCommand();

// The second start's side: true when a running instance took the file.
bool handOver(const QString& path, const QString& socketPath = QString());

}  // namespace SetDocument
