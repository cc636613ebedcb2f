#pragma once
// The clock every time-dependent piece of the application reads, injected so
// that tests run timing rules (snapshot refreshes, pacing, long presses) on a
// fake clock instead of waiting. Monotonic time measures intervals; wall time
// is only for what is shown or stored.
#include <chrono>

namespace platform {

class Clock {
public:
    using Monotonic = std::chrono::steady_clock::time_point;
    using Wall = std::chrono::system_clock::time_point;

    virtual ~Clock() = default;
    virtual Monotonic now() const = 0;
    virtual Wall wallNow() const = 0;
};

// The real clocks of the system.
class SystemClock final : public Clock {
public:
    Monotonic now() const override { return std::chrono::steady_clock::now(); }
    Wall wallNow() const override { return std::chrono::system_clock::now(); }
};

}  // namespace platform
