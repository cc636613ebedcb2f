#pragma once
// Simulated system facts and idle time: plain values a test sets, and an idle
// time measured on the test's fake clock from the last simulated input.
#include "platform/Clock.h"
#include "platform/IdleTime.h"
#include "platform/SystemFacts.h"

#include <memory>
#include <mutex>

namespace platform::sim {

class SimSystemFacts final : public SystemFacts {
  public:
    QString osRelease;
    QString machineName = QStringLiteral("x86_64");
    QString model;
    QString id;
    bool traced = false;

    QString osReleaseText() override { return osRelease; }
    QString machine() override { return machineName; }
    QString hardwareModel() override { return model; }
    QString machineId() override { return id; }
    bool beingTraced() override { return traced; }
};

class SimIdleTime final : public IdleTime {
  public:
    explicit SimIdleTime(std::shared_ptr<const Clock> clock)
        : clock_(std::move(clock)), lastInput_(clock_->now()) {}

    void noteInput() {
        std::lock_guard lock(mutex_);
        lastInput_ = clock_->now();
    }
    double idleSeconds() override {
        std::lock_guard lock(mutex_);
        return std::chrono::duration<double>(clock_->now() - lastInput_).count();
    }

  private:
    std::shared_ptr<const Clock> clock_;
    std::mutex mutex_;
    Clock::Monotonic lastInput_;
};

}  // namespace platform::sim
