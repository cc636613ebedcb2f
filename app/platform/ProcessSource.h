#pragma once
// Facts about running processes and the signals the application may send
// them. A process is known by its id together with its start time: ids are
// reused, the pair is not, so every act on a process checks the pair first.
#include <sys/types.h>

#include <QString>

#include <chrono>
#include <cstdint>
#include <optional>

namespace platform {

struct ProcessFacts {
    pid_t pid = 0;
    // Start time in clock ticks since boot (the kernel's own unit); with the
    // pid it identifies the process for its whole life.
    std::uint64_t startTicks = 0;
    QString name;            // the kernel's short command name
    QString executablePath;  // empty when it cannot be read (another user's process)
    std::chrono::system_clock::time_point startedAt;
    double cpuSeconds = 0;  // user plus system time
    bool ended = false;     // a zombie waiting for its parent: gone for every purpose
};

class ProcessSource {
  public:
    virtual ~ProcessSource() = default;

    virtual pid_t currentProcessId() const = 0;
    // Nothing when no process has the id.
    virtual std::optional<ProcessFacts> facts(pid_t pid) = 0;
    // Sends the signal only when the id still belongs to the process that
    // started at startTicks; false when it does not or the signal failed.
    virtual bool sendSignal(pid_t pid, std::uint64_t startTicks, int signal) = 0;
};

}  // namespace platform
