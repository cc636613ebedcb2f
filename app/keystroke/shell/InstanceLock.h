#pragma once
// One running instance per user: a lock file in the user's private runtime
// folder, held with flock(2) for the life of the process and carrying its
// process id. The kernel drops the lock when the process ends in any way
// (SIGKILL included), so a file left behind never blocks a new start.
//
// A second start finds the lock held and hands its arguments to the running
// instance over the control socket. Only when that instance does not answer
// may it be ended, and then only the process named in our own lock file,
// after checking that it belongs to this user and runs this same program.
#include <QString>

#include <optional>

#include <sys/types.h>

namespace keystroke::shell {

class InstanceLock {
  public:
    // "<private runtime folder>/instance.lock"; empty when the folder
    // cannot be had.
    static QString defaultPath(QString* error = nullptr);

    explicit InstanceLock(QString path);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // Takes the lock and writes our process id; false when another process
    // holds it (or the file cannot be opened: error says why).
    bool tryLock(QString* error = nullptr);
    bool isLocked() const { return fd_ >= 0; }
    void unlock();
    QString path() const { return path_; }

    // The process id written in the lock file, when it names a number.
    std::optional<pid_t> recordedPid() const;

    // Whether the process may be ended as a hung instance of ours: it runs,
    // belongs to this user and its /proc/<pid>/exe is this program.
    static bool isOurInstance(pid_t pid, const QString& ownExecutable);
    // Ends the instance named in the lock file: SIGTERM, then, after the
    // patience, SIGKILL ("kill" mode sends SIGKILL at once, "quit" never).
    // Answers whether it is gone. Nothing is sent to a process that fails
    // the checks of isOurInstance.
    enum class QuitMode { Quit, Kill, QuitKill };
    static QuitMode quitModeFromSetting(const QString& value);
    bool endRecordedInstance(const QString& ownExecutable, QuitMode mode, int patienceMilliseconds);

  private:
    QString path_;
    int fd_ = -1;
};

}  // namespace keystroke::shell
