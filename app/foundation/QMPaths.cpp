#include "foundation/QMPaths.h"

#include <QDir>
#include <QFileInfo>

namespace {

const QString applicationFolder = QStringLiteral("Quillmate");

// The base folder named by an XDG variable, or its default below home.
QString xdgBase(const char* variable, const QString& defaultBelowHome) {
    const QString value = qEnvironmentVariable(variable);
    if (!value.isEmpty() && QFileInfo(value).isAbsolute()) {
        return QDir::cleanPath(value);
    }
    return QDir::cleanPath(QDir::homePath() + QLatin1Char('/') + defaultBelowHome);
}

QString inBase(const char* variable, const QString& defaultBelowHome) {
    return xdgBase(variable, defaultBelowHome) + QLatin1Char('/') + applicationFolder;
}

}  // namespace

namespace QMPaths {

QString configDirectory() { return inBase("XDG_CONFIG_HOME", QStringLiteral(".config")); }
QString dataDirectory() { return inBase("XDG_DATA_HOME", QStringLiteral(".local/share")); }
QString stateDirectory() { return inBase("XDG_STATE_HOME", QStringLiteral(".local/state")); }
QString cacheDirectory() { return inBase("XDG_CACHE_HOME", QStringLiteral(".cache")); }

}  // namespace QMPaths
