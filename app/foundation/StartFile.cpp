#include "foundation/StartFile.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace StartFile {

Opened openForReading(const QString& path, qint64 maxBytes, QFile& file, QString* why) {
    const QByteArray native = QFile::encodeName(path);
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) {
            return Opened::Missing;
        }
        *why = QString::fromLocal8Bit(std::strerror(errno));
        return Opened::Unreadable;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        *why = QString::fromLocal8Bit(std::strerror(errno));
        ::close(fd);
        return Opened::Unreadable;
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        *why = QStringLiteral("it is not a regular file");
        return Opened::Refused;
    }
    if (info.st_size > maxBytes) {
        ::close(fd);
        *why = QStringLiteral("the file is larger than %1 MB").arg(maxBytes / (1024 * 1024));
        return Opened::Refused;
    }
    // A regular file never blocks; reads go on as usual.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        *why = file.errorString();
        return Opened::Unreadable;
    }
    return Opened::Open;
}

}  // namespace StartFile
