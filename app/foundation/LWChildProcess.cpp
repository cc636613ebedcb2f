#include "foundation/LWChildProcess.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <algorithm>
#include <cstring>
#include <vector>

#include "foundation/QMPaths.h"
#include "foundation/system/MainThreadWaits.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

QString errorText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// Watches one child until it ends: through a pidfd when the kernel has one,
// so that an exit wakes the wait at once, else by polling every millisecond;
// meanwhile it reads the output pipe, when there is one, so that a child
// that writes much is never blocked, and writes the child's input, when it
// has an input socket of its own, as fast as the child reads it.
class ChildWatch {
  public:
    ChildWatch(pid_t pid, int pipeFd, QByteArray* output, qsizetype maximumOutput, int inputFd = -1,
               const QByteArray* input = nullptr)
        : pid_(pid), pipeFd_(pipeFd), inputFd_(inputFd), output_(output), input_(input),
          maximumOutput_(maximumOutput) {
        if (pid > 0) {
            pidFd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        }
    }
    ~ChildWatch() {
        if (pidFd_ >= 0) {
            ::close(pidFd_);
        }
        closePipe();
        closeInput();
    }
    ChildWatch(const ChildWatch&) = delete;
    ChildWatch& operator=(const ChildWatch&) = delete;

    // Waits up to `seconds` for the child to end; true when it was reaped.
    bool waitFor(int* status, double seconds) {
        const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
        for (;;) {
            const pid_t result = ::waitpid(pid_, status, WNOHANG);
            if (result == pid_) {
                closeInput();
                return true;
            }
            if (result < 0 && errno != EINTR) {
                *status = 0;
                closeInput();
                return true;  // not our child any more: nothing left to wait for
            }
            const auto remaining = deadline - Clock::now();
            if (remaining <= Clock::duration::zero()) {
                return false;
            }
            // Without a pidfd an exit is only seen by asking again: a quickly
            // ending child then costs little more than its own run time.
            auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(remaining);
            if (pidFd_ < 0) {
                wait = std::min<std::chrono::nanoseconds>(wait, std::chrono::milliseconds(1));
            }
            // On the main thread the wait wakes now and then to answer what
            // only reads the program's state (a status request).
            if (mainthreadwaits::wantsServiceDuringWait()) {
                mainthreadwaits::serveDuringMainThreadWait();
                wait = std::min<std::chrono::nanoseconds>(
                    wait, std::chrono::milliseconds(mainthreadwaits::kServiceIntervalMilliseconds));
            }
            pollfd fds[3];
            nfds_t count = 0;
            if (pidFd_ >= 0) {
                fds[count++] = pollfd{pidFd_, POLLIN, 0};
            }
            const nfds_t pipeIndex = count;
            if (pipeFd_ >= 0) {
                fds[count++] = pollfd{pipeFd_, POLLIN, 0};
            }
            const nfds_t inputIndex = count;
            if (inputFd_ >= 0) {
                fds[count++] = pollfd{inputFd_, POLLOUT, 0};
            }
            const timespec timeout{static_cast<time_t>(wait.count() / 1000000000),
                                   static_cast<long>(wait.count() % 1000000000)};
            const int ready = ::ppoll(fds, count, &timeout, nullptr);
            if (ready > 0 && pipeFd_ >= 0 && (fds[pipeIndex].revents & (POLLIN | POLLHUP | POLLERR))) {
                readPipeOnce();
            }
            if (ready > 0 && inputFd_ >= 0 && (fds[inputIndex].revents & (POLLOUT | POLLHUP | POLLERR))) {
                writeInputOnce();
            }
        }
    }

    // Reads what the pipe holds now, without waiting for more: once the
    // child has ended, a grandchild that keeps the pipe open must not hold
    // the caller.
    void drainPipe() {
        if (pipeFd_ < 0) {
            return;
        }
        const int flags = ::fcntl(pipeFd_, F_GETFL);
        ::fcntl(pipeFd_, F_SETFL, flags | O_NONBLOCK);
        while (pipeFd_ >= 0 && readPipeOnce()) {
        }
        closePipe();
    }

    bool truncated() const { return truncated_; }

  private:
    // One read; false when nothing more can be read now.
    bool readPipeOnce() {
        char buffer[65536];
        ssize_t count = 0;
        do {
            count = ::read(pipeFd_, buffer, sizeof buffer);
        } while (count < 0 && errno == EINTR);
        if (count == 0 || (count < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
            closePipe();  // every writer is gone
            return false;
        }
        if (count < 0) {
            return false;
        }
        const qsizetype room = std::max<qsizetype>(0, maximumOutput_ - output_->size());
        if (count > room) {
            truncated_ = true;
        }
        output_->append(buffer, std::min<qsizetype>(count, room));
        return true;
    }

    // One write of what the socket takes now; once all is written the
    // socket closes, which the child reads as the end of its input. A child
    // that stopped reading gets no more (and never a signal here).
    void writeInputOnce() {
        const qsizetype left = input_ ? input_->size() - written_ : 0;
        if (left > 0) {
            const ssize_t count = ::send(inputFd_, input_->constData() + written_,
                                         size_t(std::min<qsizetype>(left, 65536)), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (count > 0) {
                written_ += count;
            } else if (count < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                closeInput();
                return;
            }
        }
        if (!input_ || written_ >= input_->size()) {
            closeInput();
        }
    }

    void closePipe() {
        if (pipeFd_ >= 0) {
            ::close(pipeFd_);
            pipeFd_ = -1;
        }
    }

    void closeInput() {
        if (inputFd_ >= 0) {
            ::close(inputFd_);
            inputFd_ = -1;
        }
    }

    pid_t pid_;
    int pidFd_ = -1;
    int pipeFd_;
    int inputFd_;
    QByteArray* output_;
    const QByteArray* input_;
    qsizetype written_ = 0;
    qsizetype maximumOutput_;
    bool truncated_ = false;
};

// An anonymous in-memory file holding the bytes, read from its start; -1
// (and why in `error`) when it cannot be made.
int inputFileHolding(const QByteArray& bytes, QString* error) {
    const int fd = ::memfd_create("quillmate-input", MFD_CLOEXEC);
    if (fd < 0) {
        *error = QStringLiteral("memfd_create failed: %1").arg(errorText(errno));
        return -1;
    }
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t count = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            *error = QStringLiteral("writing the input failed: %1").arg(errorText(errno));
            ::close(fd);
            return -1;
        }
        written += count;
    }
    if (::lseek(fd, 0, SEEK_SET) != 0) {
        *error = QStringLiteral("rewinding the input failed: %1").arg(errorText(errno));
        ::close(fd);
        return -1;
    }
    return fd;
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

namespace {

// A started child and where its output goes: the read end of a pipe, or a
// temporary file whose name went at once (the open descriptor is all the
// run needs, and nothing can be left behind however the run ends).
struct SpawnedChild {
    pid_t pid = -1;
    int pipeRead = -1;
    int outputFd = -1;
};

// Starts the child with `inputFd` as its standard input (-1: the null
// device); false, with the reason in the result, when it cannot start.
bool spawnChild(const LWChildProcess::Options& options, int inputFd, bool throughPipe, SpawnedChild* child,
                LWChildProcess::Result* result) {
    int outputFd = -1;
    int pipeRead = -1;
    if (throughPipe) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            result->launchError = QStringLiteral("pipe failed: %1").arg(errorText(errno));
            return false;
        }
        pipeRead = ends[0];
        outputFd = ends[1];
    } else {
        QString folderError;
        const QString folder = QMPaths::privateRuntimeDirectory(&folderError);
        if (folder.isNull()) {
            result->launchError = folderError;
            return false;
        }
        QByteArray templateName = QFile::encodeName(folder + QStringLiteral("/quillmateXXXXXX"));
        outputFd = ::mkostemp(templateName.data(), O_CLOEXEC);
        if (outputFd < 0) {
            result->launchError = QStringLiteral("mkstemp %1 failed: %2")
                                      .arg(QFile::decodeName(templateName), errorText(errno));
            return false;
        }
        ::unlink(templateName.constData());
        result->outputFile = QFile::decodeName(templateName);
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (inputFd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, inputFd, STDIN_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_adddup2(&actions, outputFd, STDOUT_FILENO);
    switch (options.errorOutput) {
        case LWChildProcess::ErrorOutput::WithOutput:
            posix_spawn_file_actions_adddup2(&actions, outputFd, STDERR_FILENO);
            break;
        case LWChildProcess::ErrorOutput::Discard:
            posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
            break;
        case LWChildProcess::ErrorOutput::Inherit:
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

    pid_t pid = -1;
    const int spawnError = ::posix_spawnp(&pid, argv.front().constData(), &actions, &attributes,
                                          arguments.pointers.data(),
                                          environment ? environment->pointers.data() : environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (pipeRead >= 0) {
        // Only the child writes: the pipe ends when it and its children do.
        ::close(outputFd);
        outputFd = -1;
    }
    if (spawnError != 0) {
        result->launchError = errorText(spawnError);
        if (pipeRead >= 0) {
            ::close(pipeRead);
        }
        if (outputFd >= 0) {
            ::close(outputFd);
        }
        return false;
    }
    result->started = true;
    *child = SpawnedChild{pid, pipeRead, outputFd};
    return true;
}

// Waits for the child's end under the time-out, feeding it `input` through
// `inputFd` when there is one (the watch closes it), and collects its
// output; the child is always reaped.
void finishChild(const SpawnedChild& child, const LWChildProcess::Options& options, double timeoutSeconds,
                 int inputFd, const QByteArray* input, Clock::time_point start, LWChildProcess::Result* result) {
    const pid_t pid = child.pid;
    ChildWatch watch(pid, child.pipeRead, &result->output, options.maximumOutputBytes, inputFd, input);
    int status = 0;
    if (!watch.waitFor(&status, timeoutSeconds)) {
        result->timedOut = true;
        ::kill(-pid, SIGTERM);
        if (!watch.waitFor(&status, options.graceSeconds)) {
            ::kill(-pid, SIGKILL);
            reap(pid, &status);
        }
        // Whatever else of the group is left (children that ignored the
        // termination signal) goes too.
        ::kill(-pid, SIGKILL);
    }
    watch.drainPipe();
    result->outputTruncated = watch.truncated();
    result->waitStatus = status;
    result->durationSeconds = std::chrono::duration<double>(Clock::now() - start).count();

    // Read what was written to the file, from its start.
    const int outputFd = child.outputFd;
    if (outputFd >= 0) {
        if (::lseek(outputFd, 0, SEEK_SET) == 0) {
            char buffer[65536];
            for (;;) {
                const ssize_t count = ::read(outputFd, buffer, sizeof buffer);
                if (count < 0 && errno == EINTR) {
                    continue;
                }
                if (count <= 0) {
                    break;
                }
                const qsizetype room =
                    std::max<qsizetype>(0, options.maximumOutputBytes - result->output.size());
                if (count > room) {
                    result->outputTruncated = true;
                }
                result->output.append(buffer, std::min<qsizetype>(count, room));
            }
        }
        ::close(outputFd);
    }
}

}  // namespace

LWChildProcess::Result LWChildProcess::run(const Options& options) {
    Result result;
    int inputFd = -1;
    if (options.standardInput) {
        inputFd = inputFileHolding(*options.standardInput, &result.launchError);
        if (inputFd < 0) {
            return result;
        }
    }
    const auto start = Clock::now();
    SpawnedChild child;
    const bool spawned = spawnChild(options, inputFd, options.outputThroughPipe, &child, &result);
    if (inputFd >= 0) {
        ::close(inputFd);  // the child has its own copy
    }
    if (spawned) {
        finishChild(child, options, options.timeoutSeconds, -1, nullptr, start, &result);
    }
    return result;
}

LWChildProcess::Waiting::~Waiting() {
    if (input_ >= 0) {
        ::close(input_);
    }
    if (output_ >= 0) {
        ::close(output_);
    }
    if (pid_ > 0 && !reaped_) {
        ::kill(-pid_, SIGKILL);
        reap(pid_, &waitStatus_);
    }
}

bool LWChildProcess::Waiting::ended() {
    if (!reaped_ && ::waitpid(pid_, &waitStatus_, WNOHANG) == pid_) {
        reaped_ = true;
    }
    return reaped_;
}

bool LWChildProcess::Waiting::wroteWithin(double seconds) const {
    if (output_ < 0) {
        return false;
    }
    pollfd fd{output_, POLLIN, 0};
    const auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds));
    const timespec timeout{static_cast<time_t>(wait.count() / 1000000000),
                           static_cast<long>(wait.count() % 1000000000)};
    int ready = 0;
    do {
        ready = ::ppoll(&fd, 1, &timeout, nullptr);
    } while (ready < 0 && errno == EINTR);
    return ready > 0 && (fd.revents & POLLIN);
}

std::unique_ptr<LWChildProcess::Waiting> LWChildProcess::startWaiting(const Options& options, QString* error) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        *error = QStringLiteral("socketpair failed: %1").arg(errorText(errno));
        return nullptr;
    }
    // The child only reads its end, the program only writes its own.
    ::shutdown(ends[0], SHUT_RD);
    Result result;
    SpawnedChild child;
    const bool spawned = spawnChild(options, ends[1], true, &child, &result);
    ::close(ends[1]);  // the child has its own copy
    if (!spawned) {
        ::close(ends[0]);
        *error = result.launchError;
        return nullptr;
    }
    std::unique_ptr<Waiting> waiting(new Waiting);
    waiting->options_ = options;
    waiting->pid_ = child.pid;
    waiting->input_ = ends[0];
    waiting->output_ = child.pipeRead;
    return waiting;
}

LWChildProcess::Result LWChildProcess::finish(std::unique_ptr<Waiting> child, const QByteArray& input,
                                              double timeoutSeconds) {
    Result result;
    result.started = true;
    if (child->ended()) {
        // It ended before it was handed anything (it reads no input, or it
        // failed): what it wrote is still in the pipe and is its answer.
        result.waitStatus = child->waitStatus_;
        ChildWatch watch(-1, child->output_, &result.output, child->options_.maximumOutputBytes);
        child->output_ = -1;
        watch.drainPipe();
        result.outputTruncated = watch.truncated();
        return result;
    }
    const SpawnedChild spawned{child->pid_, child->output_, -1};
    const int inputFd = child->input_;
    // From here the watch owns both ends and reaps the child.
    child->output_ = -1;
    child->input_ = -1;
    child->reaped_ = true;
    finishChild(spawned, child->options_, timeoutSeconds, inputFd, &input, Clock::now(), &result);
    return result;
}
