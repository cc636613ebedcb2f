#include "foundation/QMPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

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

QString configDirectory() {
    return inBase("XDG_CONFIG_HOME", QStringLiteral(".config"));
}
QString dataDirectory() {
    return inBase("XDG_DATA_HOME", QStringLiteral(".local/share"));
}
QString stateDirectory() {
    return inBase("XDG_STATE_HOME", QStringLiteral(".local/state"));
}
QString cacheDirectory() {
    return inBase("XDG_CACHE_HOME", QStringLiteral(".cache"));
}

}  // namespace QMPaths

namespace QMPaths {

bool makePrivateDirectory(const QString& path) {
    const QFileInfo info(path);
    if (info.isDir()) {
        return true;
    }
    const QString parent = info.absolutePath();
    if (parent != info.absoluteFilePath() && !makePrivateDirectory(parent)) {
        return false;
    }
    const QByteArray native = QFile::encodeName(info.absoluteFilePath());
    return ::mkdir(native.constData(), 0700) == 0 || (errno == EEXIST && QFileInfo(path).isDir());
}

QString privateRuntimeDirectoryPath() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo(runtime).isAbsolute() && QFileInfo(runtime).isDir()) {
        return QDir::cleanPath(runtime) + QLatin1Char('/') + applicationFolder;
    }
    return QDir::cleanPath(QDir::tempPath()) +
           QStringLiteral("/quillmate-%1").arg(static_cast<qulonglong>(::getuid()));
}

QString privateRuntimeDirectory(QString* error) {
    auto fail = [error](const QString& reason) {
        if (error != nullptr) {
            *error = reason;
        }
        return QString();
    };
    const QString folder = privateRuntimeDirectoryPath();
    const QByteArray native = QFile::encodeName(folder);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
        return fail(QStringLiteral("cannot create %1: %2")
                        .arg(folder, QString::fromLocal8Bit(std::strerror(errno))));
    }
    struct stat status {};
    if (::lstat(native.constData(), &status) != 0) {
        return fail(QStringLiteral("cannot inspect %1: %2")
                        .arg(folder, QString::fromLocal8Bit(std::strerror(errno))));
    }
    if (!S_ISDIR(status.st_mode)) {
        return fail(QStringLiteral("%1 is not a folder").arg(folder));
    }
    if (status.st_uid != ::getuid()) {
        return fail(QStringLiteral("%1 belongs to another user").arg(folder));
    }
    if ((status.st_mode & 077) != 0 && ::chmod(native.constData(), 0700) != 0) {
        return fail(QStringLiteral("cannot make %1 private: %2")
                        .arg(folder, QString::fromLocal8Bit(std::strerror(errno))));
    }
    return folder;
}

}  // namespace QMPaths
