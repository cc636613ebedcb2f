#pragma once
// A clock that moves only when a test advances it. It starts at an arbitrary
// fixed point so that no code can rely on time beginning at zero.
#include <atomic>

#include "platform/Clock.h"

namespace platform::sim {

class FakeClock final : public Clock {
public:
    Monotonic now() const override { return Monotonic(std::chrono::nanoseconds(offset_.load())); }
    Wall wallNow() const override {
        return wallStart_ + std::chrono::duration_cast<Wall::duration>(
                                std::chrono::nanoseconds(offset_.load() - start_));
    }

    void advance(std::chrono::nanoseconds step) { offset_ += step.count(); }

private:
    static constexpr long long start_ = 1'000'000'000'000LL;  // 1000 s
    std::atomic<long long> offset_{start_};
    Wall wallStart_ = Wall(std::chrono::seconds(1'800'000'000));
};

}  // namespace platform::sim
