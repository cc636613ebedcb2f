#include "updates/UpdateFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "foundation/Logger.h"
#include "foundation/QMPaths.h"
#include "foundation/system/LWUtilities.h"

namespace updates {

QString updatesBaseFolder() {
    return QMPaths::cacheDirectory() + QStringLiteral("/updates");
}

namespace {

// A real folder (not a link) owned by the user.
bool isPrivateFolder(const QByteArray& path, QString* error) {
    struct stat st{};
    if (lstat(path.constData(), &st) != 0) {
        if (error) *error = QStringLiteral("cannot read the folder: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        if (error) *error = QStringLiteral("not a real folder");
        return false;
    }
    if (st.st_uid != geteuid()) {
        if (error) *error = QStringLiteral("folder belongs to another user");
        return false;
    }
    if ((st.st_mode & 077) != 0 && chmod(path.constData(), 0700) != 0) {
        if (error) *error = QStringLiteral("folder cannot be made private");
        return false;
    }
    return true;
}

}  // namespace

QString createUpdateFolder(const QString& baseFolder, const QString& version, QString* error) {
    if (!QMPaths::makePrivateDirectory(baseFolder)) {
        if (error) *error = QStringLiteral("cannot create the updates folder");
        return {};
    }
    const QByteArray base = QFile::encodeName(baseFolder);
    if (!isPrivateFolder(base, error)) {
        return {};
    }
    QByteArray templ = QFile::encodeName(baseFolder + QLatin1Char('/') + kUpdateFolderPrefix) + "XXXXXX";
    if (mkdtemp(templ.data()) == nullptr) {
        if (error) *error = QStringLiteral("mkdtemp failed: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return {};
    }
    const QString folder = QFile::decodeName(templ);
    const QByteArray marker = templ + '/' + QFile::encodeName(kUpdateFolderMarker);
    const int fd = open(marker.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    const QByteArray text = version.toUtf8() + '\n';
    const bool written = fd >= 0 && write(fd, text.constData(), size_t(text.size())) == text.size();
    if (fd >= 0) {
        close(fd);
    }
    if (!written) {
        if (error) *error = QStringLiteral("cannot write the folder's marker");
        removeUpdateFolder(folder);
        return {};
    }
    Logger::logWithLevel(Logger::Trace, "tempDownloadFolder = %@", folder);
    return folder;
}

bool isOwnUpdateFolder(const QString& path, QString* version) {
    if (!QFileInfo(path).fileName().startsWith(kUpdateFolderPrefix)) {
        return false;
    }
    if (!isPrivateFolder(QFile::encodeName(path), nullptr)) {
        return false;
    }
    const QByteArray marker = QFile::encodeName(path + QLatin1Char('/') + kUpdateFolderMarker);
    const int fd = open(marker.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat st{};
    char buffer[128];
    ssize_t length = -1;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid()) {
        length = read(fd, buffer, sizeof buffer);
    }
    close(fd);
    if (length < 0) {
        return false;
    }
    if (version) {
        *version = QString::fromUtf8(buffer, length).trimmed();
    }
    return true;
}

bool removeUpdateFolder(const QString& path) {
    std::error_code ec;
    // remove_all removes links themselves and never follows them.
    std::filesystem::remove_all(std::filesystem::path(QFile::encodeName(path).toStdString()), ec);
    return !ec;
}

int removeInstallationRelics(const QString& baseFolder, const QString& runningVersion) {
    struct stat st{};
    const QByteArray base = QFile::encodeName(baseFolder);
    if (lstat(base.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
        return 0;
    }
    int removed = 0;
    const QStringList entries =
        QDir(baseFolder).entryList({kUpdateFolderPrefix + QLatin1Char('*')},
                                   QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        const QString path = baseFolder + QLatin1Char('/') + entry;
        QString version;
        if (!isOwnUpdateFolder(path, &version)) {
            continue;
        }
        if (LWUtilities::compareVersionWithVersion(runningVersion, version) < 0) {
            continue;  // a newer version waits there to be installed
        }
        if (removeUpdateFolder(path)) {
            ++removed;
        } else {
            Logger::logWithLevel(Logger::Trace, "could not remove temporary item %@", path);
        }
    }
    if (removed > 0) {
        Logger::logWithLevel(Logger::Trace, "removed %d temporary files from previous installations",
                             removed);
    }
    return removed;
}

}  // namespace updates
