#pragma once
// A simulated desktop installed for one test: fake clock, simulated windows
// and processes, and a queue that holds the snapshot refreshes until the test
// runs them, so every timing rule is checked step by step.
#include <QCoreApplication>

#include <deque>
#include <functional>
#include <memory>

#include "foundation/system/LWProcess.h"
#include "platform/DesktopServices.h"
#include "platform/sim/FakeClock.h"
#include "platform/sim/SimDesktop.h"
#include "platform/sim/SimSystem.h"

struct SimulatedDesktop {
    std::shared_ptr<platform::sim::FakeClock> clock = std::make_shared<platform::sim::FakeClock>();
    std::shared_ptr<platform::sim::SimDesktop> desktop =
        std::make_shared<platform::sim::SimDesktop>();
    std::shared_ptr<platform::sim::SimSystemFacts> system =
        std::make_shared<platform::sim::SimSystemFacts>();
    std::shared_ptr<platform::sim::SimIdleTime> idle =
        std::make_shared<platform::sim::SimIdleTime>(clock);
    std::shared_ptr<std::deque<std::function<void()>>> queued =
        std::make_shared<std::deque<std::function<void()>>>();

    SimulatedDesktop() {
        platform::DesktopServices::install({desktop, desktop, system, idle, clock});
        LWProcess::resetForTesting();
        LWProcess::setDispatcher(
            [queue = queued](std::function<void()> task) { queue->push_back(std::move(task)); });
    }
    ~SimulatedDesktop() {
        LWProcess::setDispatcher(nullptr);
        LWProcess::setSetAssignmentsInUseHook(nullptr);
        LWProcess::setDisableFocusedProcessHook(nullptr);
        LWProcess::resetForTesting();
        platform::DesktopServices::install({});
    }

    // Runs the refreshes dispatched so far; answers how many ran.
    int runQueued() {
        int count = 0;
        while (!queued->empty()) {
            auto task = std::move(queued->front());
            queued->pop_front();
            task();
            ++count;
        }
        return count;
    }

    platform::sim::SimProcess app(pid_t pid, const QString& className, std::uint64_t ticks = 7) {
        platform::sim::SimProcess process;
        process.pid = pid;
        process.startTicks = ticks;
        process.name = className.toLower();
        process.executablePath = QStringLiteral("/usr/bin/") + className.toLower();
        process.className = className;
        return process;
    }
};
