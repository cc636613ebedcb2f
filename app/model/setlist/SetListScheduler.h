#pragma once
// The clock and the one-shot timers of the set list (debounced saves, the
// overlap slices, the preload of expansion data, the count writes). The
// application runs them on the Qt event loop; tests and benchmarks use the
// manual scheduler, whose time moves only when they advance it.
#include <QDateTime>
#include <QTimeZone>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

class SetListScheduler {
  public:
    using TimerId = std::uint64_t;
    virtual ~SetListScheduler() = default;
    // Wall-clock time (UTC) for time stamps.
    virtual QDateTime now() const = 0;
    // A monotonic clock in milliseconds for time budgets.
    virtual std::int64_t monotonicMs() const = 0;
    // Calls the action once after the delay; answers an id for cancelTimer (never 0).
    virtual TimerId startTimer(std::int64_t delayMs, std::function<void()> action) = 0;
    // Drops a timer that has not fired; unknown ids are ignored.
    virtual void cancelTimer(TimerId id) = 0;
    virtual bool isTimerPending(TimerId id) const = 0;
};

// Timers on the Qt event loop of the thread that starts them (the main thread).
class QtSetListScheduler final : public SetListScheduler {
  public:
    QtSetListScheduler();
    ~QtSetListScheduler() override;
    QDateTime now() const override;
    std::int64_t monotonicMs() const override;
    TimerId startTimer(std::int64_t delayMs, std::function<void()> action) override;
    void cancelTimer(TimerId id) override;
    bool isTimerPending(TimerId id) const override;

  private:
    struct State;
    std::shared_ptr<State> state_;
};

// Time that moves only through advance(): timers fire in order of their due
// time (equal times in the order they were started), each seeing `now` at
// its own due time.
class ManualSetListScheduler final : public SetListScheduler {
  public:
    explicit ManualSetListScheduler(QDateTime start = QDateTime::fromMSecsSinceEpoch(
                                        1'700'000'000'000, QTimeZone::utc()));
    QDateTime now() const override;
    // With a cost per question set, every reading of the clock moves it on
    // by that much, so that work looks as slow as a test needs.
    std::int64_t monotonicMs() const override;
    TimerId startTimer(std::int64_t delayMs, std::function<void()> action) override;
    void cancelTimer(TimerId id) override;
    bool isTimerPending(TimerId id) const override;

    // Moves time on by the milliseconds, firing every timer that falls due.
    void advance(std::int64_t ms);
    // Moves the clock without firing anything (time spent inside one call).
    void tick(std::int64_t ms) { elapsedMs_ += ms; }
    std::size_t pendingTimers() const { return timers_.size(); }
    void setCostPerClockReading(std::int64_t ms) { costPerReading_ = ms; }

  private:
    struct Due {
        std::int64_t at;
        TimerId id;
        bool operator<(const Due& other) const {
            return at != other.at ? at < other.at : id < other.id;
        }
    };
    QDateTime start_;
    mutable std::int64_t elapsedMs_ = 0;
    std::int64_t costPerReading_ = 0;
    TimerId nextId_ = 1;
    std::map<Due, std::function<void()>> timers_;
};
