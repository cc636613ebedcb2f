#pragma once
// The backends the process model and the system utilities read, installed
// once at start (or by a test). Whatever is not installed is created on first
// use from the real Linux backends.
#include <memory>

namespace platform {

class Clock;
class IdleTime;
class ProcessSource;
class SystemFacts;
class WindowSystem;

struct DesktopServices {
    std::shared_ptr<WindowSystem> windows;
    std::shared_ptr<ProcessSource> processes;
    std::shared_ptr<SystemFacts> system;
    std::shared_ptr<IdleTime> idle;
    std::shared_ptr<Clock> clock;

    // The installed services, with missing members filled by the real ones.
    static DesktopServices current();
    // Replaces the installed services; members left empty fall back to the
    // real backends.
    static void install(DesktopServices services);
};

}  // namespace platform
