#pragma once
// A simulated desktop for tests: a table of processes, some with windows,
// which the test starts, ends, brings to the front and focuses. It answers
// both as the window system and as the process source, counts how often it
// is asked, and records the signals and requests it receives, so tests can
// check timing rules and the order of a quit.
#include <csignal>
#include <map>
#include <mutex>

#include "platform/ProcessSource.h"
#include "platform/WindowSystem.h"

namespace platform::sim {

struct SimProcess {
    pid_t pid = 0;
    std::uint64_t startTicks = 1;
    QString name;
    QString executablePath;
    QString className;  // WM_CLASS class; empty for a process without windows
    bool hasWindow = true;
    double cpuSeconds = 0;
    std::chrono::system_clock::time_point startedAt{};
    bool closesOnRequest = true;  // ends when its windows are asked to close
    bool ignoresTerm = false;     // survives SIGTERM
    bool answersPing = true;
};

class SimDesktop final : public WindowSystem, public ProcessSource {
  public:
    explicit SimDesktop(pid_t ownPid = 1000);

    // Test controls. Starting or ending a process with a window, and a change
    // of the active process, reach the change handler at once.
    void startProcess(const SimProcess& process);
    void endProcess(pid_t pid);
    void setActive(pid_t pid);
    void setFocused(pid_t pid);
    void setFullScreen(bool fullScreen);

    int activeQueries() const;
    // How often the facts of a process were read (the /proc reads of the
    // real backend).
    int factsQueries() const;
    int focusedQueries() const;
    std::vector<std::pair<pid_t, int>> signalsSent() const;
    std::vector<pid_t> closeRequests() const;
    std::vector<std::pair<pid_t, bool>> activations() const;

    // WindowSystem
    bool available() const override { return true; }
    pid_t activeProcessId() override;
    pid_t focusedProcessId() override;
    std::vector<ClientWindow> clientWindows() override;
    bool activeWindowIsFullScreen() override;
    bool requestClose(pid_t pid) override;
    bool setIconified(pid_t pid, bool iconified) override;
    bool activate(pid_t pid, bool frontWindowOnly) override;
    bool ping(pid_t pid, std::chrono::milliseconds timeout) override;
    void setChangeHandler(std::function<void(DesktopChange)> handler) override;

    // ProcessSource
    pid_t currentProcessId() const override { return ownPid_; }
    std::optional<ProcessFacts> facts(pid_t pid) override;
    bool sendSignal(pid_t pid, std::uint64_t startTicks, int signal) override;

  private:
    void notify(DesktopChange change);

    mutable std::mutex mutex_;
    pid_t ownPid_;
    std::vector<SimProcess> processes_;  // in start order
    std::map<pid_t, bool> iconified_;
    pid_t active_ = -1;
    pid_t focused_ = -1;
    bool fullScreen_ = false;
    int activeQueries_ = 0;
    int focusedQueries_ = 0;
    int factsQueries_ = 0;
    std::vector<std::pair<pid_t, int>> signals_;
    std::vector<pid_t> closeRequests_;
    std::vector<std::pair<pid_t, bool>> activations_;
    std::function<void(DesktopChange)> handler_;
};

}  // namespace platform::sim
