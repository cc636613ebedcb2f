#include "platform/x11/LinuxProcessSource.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QList>

#include <cerrno>
#include <csignal>

namespace platform::x11 {

namespace {

QByteArray readSmallFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    // /proc files report size 0: read until the end.
    return file.readAll();
}

long ticksPerSecond() {
    static const long ticks = [] {
        const long value = sysconf(_SC_CLK_TCK);
        return value > 0 ? value : 100L;
    }();
    return ticks;
}

// Boot time in seconds since the epoch, from the btime line of /proc/stat.
long long bootTime() {
    static const long long boot = [] {
        const QByteArray text = readSmallFile(QStringLiteral("/proc/stat"));
        for (const QByteArray& line : text.split('\n')) {
            if (line.startsWith("btime ")) {
                return line.mid(6).trimmed().toLongLong();
            }
        }
        return 0LL;
    }();
    return boot;
}

std::optional<ProcStat> readStat(pid_t pid) {
    return parseProcStat(readSmallFile(QStringLiteral("/proc/%1/stat").arg(pid)));
}

}  // namespace

std::optional<ProcStat> parseProcStat(const QByteArray& text) {
    // "pid (comm) state ppid ...": the name may hold spaces and parentheses,
    // so the fields start after the last ')'.
    const qsizetype open = text.indexOf('(');
    const qsizetype close = text.lastIndexOf(')');
    if (open < 0 || close < open) {
        return std::nullopt;
    }
    const QList<QByteArray> fields = text.mid(close + 1).simplified().split(' ');
    // fields[0] is field 3 (state); utime is 14, stime 15, starttime 22.
    if (fields.size() < 20) {
        return std::nullopt;
    }
    ProcStat stat;
    bool ok1 = false, ok2 = false, ok3 = false;
    stat.state = fields[0].isEmpty() ? '?' : fields[0][0];
    stat.userTicks = fields[11].toULongLong(&ok1);
    stat.systemTicks = fields[12].toULongLong(&ok2);
    stat.startTicks = fields[19].toULongLong(&ok3);
    if (!ok1 || !ok2 || !ok3) {
        return std::nullopt;
    }
    stat.name = QString::fromUtf8(text.mid(open + 1, close - open - 1));
    return stat;
}

pid_t LinuxProcessSource::currentProcessId() const {
    return getpid();
}

std::optional<ProcessFacts> LinuxProcessSource::facts(pid_t pid) {
    if (pid <= 0) {
        return std::nullopt;
    }
    const std::optional<ProcStat> stat = readStat(pid);
    if (!stat) {
        return std::nullopt;
    }
    ProcessFacts facts;
    facts.pid = pid;
    facts.startTicks = stat->startTicks;
    facts.name = stat->name;
    facts.ended = stat->state == 'Z' || stat->state == 'X';
    facts.cpuSeconds = double(stat->userTicks + stat->systemTicks) / double(ticksPerSecond());
    const auto startMs =
        bootTime() * 1000LL + (long long)(stat->startTicks * 1000ULL / ticksPerSecond());
    facts.startedAt = std::chrono::system_clock::time_point(std::chrono::milliseconds(startMs));
    QString exe = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
    if (exe.endsWith(QLatin1String(" (deleted)"))) {
        exe.chop(10);
    }
    facts.executablePath = exe;
    return facts;
}

bool LinuxProcessSource::sendSignal(pid_t pid, std::uint64_t startTicks, int signal) {
    if (pid <= 0) {
        return false;
    }
    // Hold the process through a pid file descriptor while its start time is
    // compared, so the id cannot pass to another process before the signal.
    const int fd = int(syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) {
        if (errno != ENOSYS) {
            return false;
        }
        const std::optional<ProcStat> stat = readStat(pid);
        return stat && stat->startTicks == startTicks && ::kill(pid, signal) == 0;
    }
    const std::optional<ProcStat> stat = readStat(pid);
    bool sent = false;
    if (stat && stat->startTicks == startTicks) {
        sent = syscall(SYS_pidfd_send_signal, fd, signal, nullptr, 0) == 0;
    }
    ::close(fd);
    return sent;
}

}  // namespace platform::x11
