#pragma once
// Process facts from /proc and signals through pid file descriptors, so that
// a signal can never reach a process that took over a reused id.
#include "platform/ProcessSource.h"

namespace platform::x11 {

class LinuxProcessSource final : public ProcessSource {
  public:
    pid_t currentProcessId() const override;
    std::optional<ProcessFacts> facts(pid_t pid) override;
    bool sendSignal(pid_t pid, std::uint64_t startTicks, int signal) override;
};

// Reads the fields we use from the text of /proc/<pid>/stat; nothing when the
// text is damaged. Exposed for tests.
struct ProcStat {
    char state = '?';
    std::uint64_t userTicks = 0;
    std::uint64_t systemTicks = 0;
    std::uint64_t startTicks = 0;
    QString name;
};
std::optional<ProcStat> parseProcStat(const QByteArray& text);

}  // namespace platform::x11
