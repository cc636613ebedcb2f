#include "keystroke/shell/InstanceLock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/Logger.h"
#include "foundation/QMPaths.h"

namespace keystroke::shell {

QString InstanceLock::defaultPath(QString* error) {
    const QString folder = QMPaths::privateRuntimeDirectory(error);
    return folder.isEmpty() ? QString() : QDir(folder).filePath(QStringLiteral("instance.lock"));
}

InstanceLock::InstanceLock(QString path) : path_(std::move(path)) {}

InstanceLock::~InstanceLock() {
    unlock();
}

bool InstanceLock::tryLock(QString* error) {
    if (fd_ >= 0) {
        return true;
    }
    const QByteArray native = QFile::encodeName(path_);
    const int fd = ::open(native.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        if (error != nullptr) {
            *error = QStringLiteral("cannot open the lock file: %1")
                         .arg(QString::fromLocal8Bit(std::strerror(errno)));
        }
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        if (error != nullptr) {
            *error = QStringLiteral("another instance runs");
        }
        return false;
    }
    const QByteArray pid = QByteArray::number(::getpid()) + '\n';
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.constData(), std::size_t(pid.size()), 0) !=
                                       static_cast<ssize_t>(pid.size())) {
        Logger::logWithLevel(Logger::Warning, "cannot write the process id to the lock file");
    }
    fd_ = fd;
    return true;
}

void InstanceLock::unlock() {
    if (fd_ < 0) {
        return;
    }
    // The file stays: removing it would let a start that opened it just
    // before lock a file nobody else sees.
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
    fd_ = -1;
}

std::optional<pid_t> InstanceLock::recordedPid() const {
    QFile file(path_);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    bool ok = false;
    const long long pid = file.read(32).trimmed().toLongLong(&ok);
    if (!ok || pid <= 1 || pid > 0x7fffffff) {
        return std::nullopt;
    }
    return static_cast<pid_t>(pid);
}

bool InstanceLock::isOurInstance(pid_t pid, const QString& ownExecutable) {
    if (pid <= 1 || pid == ::getpid()) {
        return false;
    }
    const QByteArray procDir = "/proc/" + QByteArray::number(pid);
    struct stat info {};
    if (::stat(procDir.constData(), &info) != 0 || info.st_uid != ::getuid()) {
        return false;
    }
    const QString exe = QFileInfo(QString::fromLatin1(procDir + "/exe")).symLinkTarget();
    const QString own = QFileInfo(ownExecutable).canonicalFilePath();
    return !exe.isEmpty() && !own.isEmpty() && exe == own;
}

InstanceLock::QuitMode InstanceLock::quitModeFromSetting(const QString& value) {
    const QString mode = value.toLower();
    if (mode == QLatin1String("quit")) {
        return QuitMode::Quit;
    }
    if (mode == QLatin1String("kill")) {
        return QuitMode::Kill;
    }
    return QuitMode::QuitKill;
}

bool InstanceLock::endRecordedInstance(const QString& ownExecutable, QuitMode mode,
                                       int patienceMilliseconds) {
    const auto pid = recordedPid();
    if (!pid || !isOurInstance(*pid, ownExecutable)) {
        Logger::logWithLevel(Logger::Warning,
                             "the lock file names no instance of ours; nothing is ended");
        return false;
    }
    auto gone = [&] { return ::kill(*pid, 0) != 0 && errno == ESRCH; };
    auto waitUntilGone = [&](int milliseconds) {
        for (int waited = 0; waited < milliseconds; waited += 50) {
            if (gone() || tryLock()) {
                unlock();
                return true;
            }
            QThread::msleep(50);
        }
        return gone();
    };
    Logger::logWithLevel(Logger::Info, "Quit other copy of Quillmate (pid %d)", int(*pid));
    if (mode != QuitMode::Kill) {
        ::kill(*pid, SIGTERM);
        if (waitUntilGone(patienceMilliseconds)) {
            return true;
        }
    }
    if (mode == QuitMode::Quit) {
        return false;
    }
    // Checked again: the process may have ended and its id been reused.
    if (!isOurInstance(*pid, ownExecutable)) {
        return gone();
    }
    Logger::logWithLevel(Logger::Warning, "Force-quitting other copy of Quillmate");
    ::kill(*pid, SIGKILL);
    return waitUntilGone(2000);
}

}  // namespace keystroke::shell
