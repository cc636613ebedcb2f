#include "foundation/LWChildProcess.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>
#include <vector>

#include "foundation/QMPaths.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

QString errorText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// Waits up to `seconds` for the child to end; true when it was reaped.
bool waitFor(pid_t pid, int* status, double seconds) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        const pid_t result = ::waitpid(pid, status, WNOHANG);
        if (result == pid) {
            return true;
        }
        if (result < 0 && errno != EINTR) {
            *status = 0;
            return true;  // not our child any more: nothing left to wait for
        }
        if (Clock::now() >= deadline) {
            return false;
        }
        // A quickly ending child costs little more than its own run time.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void reap(pid_t pid, int* status) {
    while (::waitpid(pid, status, 0) < 0 && errno == EINTR) {
    }
}

// Argument vectors that own their bytes.
struct CStrings {
    std::vector<QByteArray> storage;
    std::vector<char*> pointers;
    explicit CStrings(const QList<QByteArray>& items) : storage(items.begin(), items.end()) {
        for (QByteArray& item : storage) {
            pointers.push_back(item.data());
        }
        pointers.push_back(nullptr);
    }
};

}  // namespace

bool LWChildProcess::Result::exitedNormally() const {
    return started && WIFEXITED(waitStatus);
}

int LWChildProcess::Result::exitCode() const {
    return exitedNormally() ? WEXITSTATUS(waitStatus) : -1;
}

int LWChildProcess::Result::status() const {
    if (exitedNormally()) {
        return WEXITSTATUS(waitStatus);
    }
    if (started && WIFSIGNALED(waitStatus)) {
        return -WTERMSIG(waitStatus);
    }
    return -1;
}

LWChildProcess::Result LWChildProcess::run(const Options& options) {
    Result result;
    QString folderError;
    const QString folder = QMPaths::privateRuntimeDirectory(&folderError);
    if (folder.isNull()) {
        result.launchError = folderError;
        return result;
    }
    QByteArray templateName = QFile::encodeName(folder + QStringLiteral("/quillmateXXXXXX"));
    const int fd = ::mkostemp(templateName.data(), O_CLOEXEC);
    if (fd < 0) {
        result.launchError = QStringLiteral("mkstemp %1 failed: %2")
                                 .arg(QFile::decodeName(templateName), errorText(errno));
        return result;
    }
    // The name goes at once: the open descriptor is all the run needs, and
    // nothing can be left behind however the run ends.
    ::unlink(templateName.constData());
    result.outputFile = QFile::decodeName(templateName);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fd, STDOUT_FILENO);
    switch (options.errorOutput) {
        case ErrorOutput::WithOutput:
            posix_spawn_file_actions_adddup2(&actions, fd, STDERR_FILENO);
            break;
        case ErrorOutput::Discard:
            posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
            break;
        case ErrorOutput::Inherit:
            break;
    }
    const QByteArray directory = QFile::encodeName(
        options.workingDirectory.isEmpty() ? QDir::homePath() : options.workingDirectory);
    posix_spawn_file_actions_addchdir_np(&actions, directory.constData());

    // Its own process group, so that a time-out reaches everything it
    // started; default signal handling and no blocked signals, whatever this
    // process has installed.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t empty;
    sigemptyset(&empty);
    posix_spawnattr_setsigmask(&attributes, &empty);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(
        &attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    QList<QByteArray> argv{QFile::encodeName(options.program)};
    for (const QString& argument : options.arguments) {
        argv.append(argument.toUtf8());
    }
    CStrings arguments(argv);
    std::optional<CStrings> environment;
    if (options.environment) {
        QList<QByteArray> entries;
        for (const QString& entry : *options.environment) {
            entries.append(entry.toUtf8());
        }
        environment.emplace(entries);
    }

    const auto start = Clock::now();
    pid_t pid = -1;
    const int spawnError = ::posix_spawnp(&pid, argv.front().constData(), &actions, &attributes,
                                          arguments.pointers.data(),
                                          environment ? environment->pointers.data() : environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawnError != 0) {
        result.launchError = errorText(spawnError);
        ::close(fd);
        return result;
    }
    result.started = true;

    int status = 0;
    if (!waitFor(pid, &status, options.timeoutSeconds)) {
        result.timedOut = true;
        ::kill(-pid, SIGTERM);
        if (!waitFor(pid, &status, options.graceSeconds)) {
            ::kill(-pid, SIGKILL);
            reap(pid, &status);
        }
        // Whatever else of the group is left (children that ignored the
        // termination signal) goes too.
        ::kill(-pid, SIGKILL);
    }
    result.waitStatus = status;
    result.durationSeconds = std::chrono::duration<double>(Clock::now() - start).count();

    // Read what was written, from the start of the file.
    if (::lseek(fd, 0, SEEK_SET) == 0) {
        char buffer[65536];
        for (;;) {
            const ssize_t count = ::read(fd, buffer, sizeof buffer);
            if (count < 0 && errno == EINTR) {
                continue;
            }
            if (count <= 0) {
                break;
            }
            result.output.append(buffer, count);
        }
    }
    ::close(fd);
    return result;
}
