#pragma once
// Shared by the set list benchmarks: a scheduler whose clock is the real
// steady clock but whose timers fire only when the benchmark drains them
// (so slices are counted, not waited for), and memory figures.
#include <QDateTime>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>

#include <sys/resource.h>
#include <unistd.h>

#include "model/setlist/SetListScheduler.h"

namespace bench_setlist {

class DrainedScheduler final : public SetListScheduler {
  public:
    QDateTime now() const override { return QDateTime::currentDateTimeUtc(); }
    std::int64_t monotonicMs() const override {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    TimerId startTimer(std::int64_t, std::function<void()> action) override {
        timers_.emplace(next_, std::move(action));
        return next_++;
    }
    void cancelTimer(TimerId id) override { timers_.erase(id); }
    bool isTimerPending(TimerId id) const override { return timers_.count(id) > 0; }
    // Fires timers in the order they were started until none is left or the limit is hit.
    std::uint64_t drain(std::uint64_t limit = 1'000'000) {
        std::uint64_t fired = 0;
        while (!timers_.empty() && fired < limit) {
            auto first = timers_.begin();
            std::function<void()> action = std::move(first->second);
            timers_.erase(first);
            action();
            ++fired;
        }
        return fired;
    }

  private:
    TimerId next_ = 1;
    std::map<TimerId, std::function<void()>> timers_;
};

inline double peakResidentMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;  // KiB on Linux
}

inline double residentBytes() {
    long pages = 0;
    long resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) {
            resident = 0;
        }
        std::fclose(statm);
    }
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

}  // namespace bench_setlist
