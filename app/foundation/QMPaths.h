#pragma once
// The application's folders, after the XDG base directory rules: settings under
// $XDG_CONFIG_HOME/Quillmate, data under $XDG_DATA_HOME/Quillmate, logs and
// other state under $XDG_STATE_HOME/Quillmate, caches under
// $XDG_CACHE_HOME/Quillmate. A variable that is unset, empty or not an
// absolute path falls back to its default below the home folder, as the rules
// require. Nothing here creates a folder.
#include <QString>

namespace QMPaths {

QString configDirectory();
QString dataDirectory();
QString stateDirectory();
QString cacheDirectory();

}  // namespace QMPaths
