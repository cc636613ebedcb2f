#pragma once
// The application's folders, after the XDG base directory rules: settings under
// $XDG_CONFIG_HOME/Quillmate, data under $XDG_DATA_HOME/Quillmate, logs and
// other state under $XDG_STATE_HOME/Quillmate, caches under
// $XDG_CACHE_HOME/Quillmate. A variable that is unset, empty or not an
// absolute path falls back to its default below the home folder, as the rules
// require. The folder functions create nothing; makePrivateDirectory and
// privateRuntimeDirectory do.
//
// QtCore and the system alone: the small command client builds this file
// without the rest of the application.
#include <QString>

namespace QMPaths {

QString configDirectory();
QString dataDirectory();
QString stateDirectory();
QString cacheDirectory();

// Creates the folder and any missing parents; each folder it creates is
// private to the user (0700). True when the folder exists afterwards.
bool makePrivateDirectory(const QString& path);

// A folder for short-lived private files (script output): "Quillmate" in
// $XDG_RUNTIME_DIR when that is set, else "quillmate-<uid>" in the system's
// temporary folder. The folder is created 0700 when missing and used only when
// it is a real folder (no symbolic link) owned by the user and closed to
// others (a looser mode is tightened); otherwise the answer is a null text and
// `error` says why.
QString privateRuntimeDirectory(QString* error = nullptr);
// Where that folder is, creating and checking nothing: for a client, which
// only connects to what the running instance made there.
QString privateRuntimeDirectoryPath();

}  // namespace QMPaths
