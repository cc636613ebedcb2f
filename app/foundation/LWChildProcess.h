#pragma once
// One child process run to its end under a time-out. The program is started
// directly from an argument list (never through a shell, so no text is ever
// reinterpreted), in a process group of its own, with standard input from the
// null device (or from the text it is given) and its output collected in an unlinked temporary file of the
// user's private runtime folder, or through a pipe read with poll while it
// runs (either way a child that writes much is never blocked while we wait).
// Its end is noticed through a pidfd at once. At the time-out the whole group gets
// the termination signal, then, after a grace period, the kill signal; the
// child is always reaped, and no file is left behind.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <memory>
#include <optional>

class LWChildProcess {
  public:
    enum class ErrorOutput {
        WithOutput,  // standard error goes into the collected output
        Inherit,     // standard error is the application's
        Discard,     // standard error goes to the null device
    };

    struct Options {
        QString program;  // a path, or a name looked up in PATH when it has no "/"
        QStringList arguments;
        double timeoutSeconds = 5.0;
        double graceSeconds = 0.5;  // between the termination and the kill signal
        QString workingDirectory;   // empty: the user's home folder
        // "NAME=value" entries for the child; nothing: the application's own.
        std::optional<QStringList> environment;
        ErrorOutput errorOutput = ErrorOutput::WithOutput;
        // Collect the output through a pipe read with poll while the child
        // runs, instead of a temporary file: no file is ever created, and a
        // child's exit is noticed at once. Output beyond maximumOutputBytes
        // is read and dropped (never left to block the child).
        bool outputThroughPipe = false;
        qsizetype maximumOutputBytes = 16 * 1024 * 1024;
        // What the child reads on standard input, held in an anonymous
        // in-memory file: the child reads it at its own pace and never
        // blocks the caller. Nothing: the null device.
        std::optional<QByteArray> standardInput;
    };

    struct Result {
        bool started = false;
        QString launchError;  // why the child could not start (when not started)
        bool timedOut = false;
        int waitStatus = 0;  // as waitpid reports it
        QByteArray output;
        double durationSeconds = 0;
        QString outputFile;  // where the output was collected (already removed)
        bool outputTruncated = false;  // more than maximumOutputBytes was written

        bool exitedNormally() const;
        int exitCode() const;  // -1 unless the child exited normally
        // The exit code, or the negated number of the signal that ended it.
        int status() const;
    };

    static Result run(const Options& options);

    // A child started before it is needed. Its standard input is a socket
    // kept open, so it waits, blocked on reading it, until `finish` hands
    // it its input; its output comes through a pipe. Dropped unfinished, it
    // is killed and reaped.
    class Waiting {
      public:
        ~Waiting();
        Waiting(const Waiting&) = delete;
        Waiting& operator=(const Waiting&) = delete;

        pid_t pid() const { return pid_; }
        // Whether it has ended on its own (then it is reaped).
        bool ended();
        // Whether it has written something within `seconds`, read by
        // `finish` with the rest.
        bool wroteWithin(double seconds) const;

      private:
        friend class LWChildProcess;
        Waiting() = default;

        Options options_;
        pid_t pid_ = -1;
        int input_ = -1;
        int output_ = -1;
        bool reaped_ = false;
        int waitStatus_ = 0;
    };

    // Options' standard input and output road are not used: the input comes
    // with `finish`, the output through a pipe. Nothing (and why in `error`)
    // when it cannot start.
    static std::unique_ptr<Waiting> startWaiting(const Options& options, QString* error);
    // Hands the child its input and the end of it, then waits for its end
    // as `run` does, the time-out counted from now. A child that has ended
    // already answers what it wrote before.
    static Result finish(std::unique_ptr<Waiting> child, const QByteArray& input, double timeoutSeconds);
};
