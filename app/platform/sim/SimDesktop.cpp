#include "platform/sim/SimDesktop.h"

#include <algorithm>

namespace platform::sim {

SimDesktop::SimDesktop(pid_t ownPid) : ownPid_(ownPid) {
    SimProcess self;
    self.pid = ownPid;
    self.name = QStringLiteral("quillmate");
    self.executablePath = QStringLiteral("/usr/bin/quillmate");
    self.hasWindow = false;
    processes_.push_back(self);
}

void SimDesktop::notify(DesktopChange change) {
    std::function<void(DesktopChange)> handler;
    {
        std::lock_guard lock(mutex_);
        handler = handler_;
    }
    if (handler) {
        handler(change);
    }
}

void SimDesktop::startProcess(const SimProcess& process) {
    {
        std::lock_guard lock(mutex_);
        processes_.push_back(process);
    }
    if (process.hasWindow) {
        notify(DesktopChange::Started);
    }
}

void SimDesktop::endProcess(pid_t pid) {
    bool hadWindow = false;
    bool wasActive = false;
    {
        std::lock_guard lock(mutex_);
        const auto it = std::find_if(processes_.begin(), processes_.end(),
                                     [pid](const SimProcess& p) { return p.pid == pid; });
        if (it == processes_.end()) {
            return;
        }
        hadWindow = it->hasWindow;
        processes_.erase(it);
        if (active_ == pid) {
            active_ = -1;
            wasActive = true;
        }
        if (focused_ == pid) {
            focused_ = -1;
        }
    }
    if (hadWindow) {
        notify(DesktopChange::Ended);
    }
    if (wasActive) {
        notify(DesktopChange::Front);
    }
}

void SimDesktop::setActive(pid_t pid) {
    {
        std::lock_guard lock(mutex_);
        active_ = pid;
    }
    notify(DesktopChange::Front);
}

void SimDesktop::setFocused(pid_t pid) {
    std::lock_guard lock(mutex_);
    focused_ = pid;
}

void SimDesktop::setFullScreen(bool fullScreen) {
    std::lock_guard lock(mutex_);
    fullScreen_ = fullScreen;
}

int SimDesktop::factsQueries() const {
    std::lock_guard lock(mutex_);
    return factsQueries_;
}

int SimDesktop::activeQueries() const {
    std::lock_guard lock(mutex_);
    return activeQueries_;
}

int SimDesktop::focusedQueries() const {
    std::lock_guard lock(mutex_);
    return focusedQueries_;
}

std::vector<std::pair<pid_t, int>> SimDesktop::signalsSent() const {
    std::lock_guard lock(mutex_);
    return signals_;
}

std::vector<pid_t> SimDesktop::closeRequests() const {
    std::lock_guard lock(mutex_);
    return closeRequests_;
}

std::vector<std::pair<pid_t, bool>> SimDesktop::activations() const {
    std::lock_guard lock(mutex_);
    return activations_;
}

pid_t SimDesktop::activeProcessId() {
    std::lock_guard lock(mutex_);
    ++activeQueries_;
    return active_;
}

pid_t SimDesktop::focusedProcessId() {
    std::lock_guard lock(mutex_);
    ++focusedQueries_;
    return focused_;
}

std::vector<ClientWindow> SimDesktop::clientWindows() {
    std::lock_guard lock(mutex_);
    std::vector<ClientWindow> windows;
    for (const SimProcess& process : processes_) {
        if (process.hasWindow) {
            ClientWindow window;
            window.id = 0x400000UL + unsigned(process.pid);
            window.pid = process.pid;
            window.instanceName = process.className.toLower();
            window.className = process.className;
            window.title = process.name;
            windows.push_back(window);
        }
    }
    return windows;
}

bool SimDesktop::activeWindowIsFullScreen() {
    std::lock_guard lock(mutex_);
    return fullScreen_ && active_ > 0;
}

bool SimDesktop::requestClose(pid_t pid) {
    bool closes = false;
    {
        std::lock_guard lock(mutex_);
        closeRequests_.push_back(pid);
        const auto it = std::find_if(processes_.begin(), processes_.end(),
                                     [pid](const SimProcess& p) { return p.pid == pid; });
        if (it == processes_.end() || !it->hasWindow) {
            return false;
        }
        closes = it->closesOnRequest;
    }
    if (closes) {
        endProcess(pid);
    }
    return true;
}

bool SimDesktop::setIconified(pid_t pid, bool iconified) {
    std::lock_guard lock(mutex_);
    iconified_[pid] = iconified;
    return true;
}

bool SimDesktop::activate(pid_t pid, bool frontWindowOnly) {
    std::lock_guard lock(mutex_);
    activations_.emplace_back(pid, frontWindowOnly);
    return true;
}

bool SimDesktop::ping(pid_t pid, std::chrono::milliseconds) {
    std::lock_guard lock(mutex_);
    const auto it = std::find_if(processes_.begin(), processes_.end(),
                                 [pid](const SimProcess& p) { return p.pid == pid; });
    return it == processes_.end() || it->answersPing;
}

void SimDesktop::setChangeHandler(std::function<void(DesktopChange)> handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

std::optional<ProcessFacts> SimDesktop::facts(pid_t pid) {
    std::lock_guard lock(mutex_);
    ++factsQueries_;
    for (const SimProcess& process : processes_) {
        if (process.pid == pid) {
            ProcessFacts facts;
            facts.pid = pid;
            facts.startTicks = process.startTicks;
            facts.name = process.name;
            facts.executablePath = process.executablePath;
            facts.startedAt = process.startedAt;
            facts.cpuSeconds = process.cpuSeconds;
            return facts;
        }
    }
    return std::nullopt;
}

bool SimDesktop::sendSignal(pid_t pid, std::uint64_t startTicks, int signal) {
    bool ends = false;
    {
        std::lock_guard lock(mutex_);
        const auto it = std::find_if(
            processes_.begin(), processes_.end(),
            [&](const SimProcess& p) { return p.pid == pid && p.startTicks == startTicks; });
        if (it == processes_.end()) {
            return false;
        }
        signals_.emplace_back(pid, signal);
        ends = signal == SIGKILL || (signal == SIGTERM && !it->ignoresTerm);
    }
    if (ends) {
        endProcess(pid);
    }
    return true;
}

}  // namespace platform::sim
