#include "foundation/LWLogFile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>

#include "foundation/QMPaths.h"

LWLogFile::LWLogFile(const QString& path) : path_(path) {}

LWLogFile::~LWLogFile() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

std::unique_ptr<LWLogFile> LWLogFile::logFileWithPath(const QString& path) {
    return std::make_unique<LWLogFile>(path);
}

QString LWLogFile::resolvedAlias(const QString& path) {
    const QFileInfo info(path);
    if (!info.isSymLink()) {
        return {};
    }
    const QString target = info.canonicalFilePath();  // follows chains; empty when dangling
    return target.isEmpty() ? QString() : target;
}

std::unique_ptr<LWLogFile> LWLogFile::logFileWithLogFolderCreateFolder(const QString& folderName,
                                                                       bool createFolder) {
    QString folder = QMPaths::stateDirectory() + QLatin1Char('/') + folderName;
    const QFileInfo info(folder);
    if (info.exists() || info.isSymLink()) {
        if (info.isSymLink()) {
            folder = resolvedAlias(folder);
        }
        if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
            return std::make_unique<LWLogFile>(QString());
        }
    } else if (!createFolder || !QMPaths::makePrivateDirectory(folder)) {
        return std::make_unique<LWLogFile>(QString());
    }
    const QString name =
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd@HH.mm.ss"));
    return std::make_unique<LWLogFile>(folder + QLatin1Char('/') + name + QStringLiteral(".log"));
}

void LWLogFile::logString(const QString& text) {
    if (!isEnabled() || openFailed_) {
        return;
    }
    if (fd_ < 0) {
        const QByteArray native = QFile::encodeName(path_);
        fd_ = ::open(native.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW,
                     0600);
        if (fd_ < 0) {
            openFailed_ = true;
            return;
        }
    }
    const QByteArray bytes = text.toUtf8() + '\n';
    const char* data = bytes.constData();
    size_t left = static_cast<size_t>(bytes.size());
    while (left > 0) {
        const ssize_t written = ::write(fd_, data, left);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        data += written;
        left -= static_cast<size_t>(written);
    }
}
