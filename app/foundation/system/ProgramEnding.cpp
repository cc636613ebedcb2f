#include "foundation/system/ProgramEnding.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <mutex>
#include <thread>

#include <semaphore.h>
#include <unistd.h>

#include "foundation/system/MainThreadWaits.h"

namespace foundation {

namespace {

std::atomic<bool> endingFlag{false};
std::atomic<bool> startFinishedFlag{false};
std::atomic<bool> startEndsItself{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

// Posted from a signal handler (sem_post is safe there), waited for by the
// start guard.
sem_t& startEndSignal() {
    static sem_t semaphore;
    static const bool made = [] { return ::sem_init(&semaphore, 0, 0) == 0; }();
    (void)made;
    return semaphore;
}
std::atomic<bool> guardRunning{false};

std::function<void()>& endDuringStart() {
    static std::function<void()> end;
    return end;
}

bool calledOnTheMainThread() {
    const QCoreApplication* application = QCoreApplication::instance();
    return application != nullptr && QThread::currentThread() == application->thread();
}

// The start guard: waits for an end asked for during the start; once the
// start had its moment to end itself and has not, the process ends here
// (nothing the person changed can be pending before the start has finished).
void guardTheStart() {
    sem_t& signal = startEndSignal();
    for (;;) {
        if (startFinishedFlag.load()) {
            guardRunning.store(false);
            return;
        }
        timespec until{};
        ::clock_gettime(CLOCK_REALTIME, &until);
        until.tv_nsec += 100 * 1000 * 1000;
        if (until.tv_nsec >= 1000 * 1000 * 1000) {
            until.tv_sec += 1;
            until.tv_nsec -= 1000 * 1000 * 1000;
        }
        if (::sem_timedwait(&signal, &until) != 0) {
            continue;  // timed out or interrupted: look at the start again
        }
        const auto giveUpAt = std::chrono::steady_clock::now() + kStartEndGrace;
        while (std::chrono::steady_clock::now() < giveUpAt) {
            if (startFinishedFlag.load()) {
                guardRunning.store(false);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (!startFinishedFlag.load()) {
            ::_exit(0);
        }
    }
}

}  // namespace

void noteEndingRequested() noexcept {
    endingFlag.store(true, std::memory_order_relaxed);
}

bool endingRequested() noexcept {
    return endingFlag.load(std::memory_order_relaxed);
}

void onMainThreadUnlessEnding(std::function<void()> show) {
    if (endingRequested()) {
        return;
    }
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr) {
        return;
    }
    // Queued to the application object, whose thread is the main thread; the
    // flag is asked again there, since the end may come while it waits.
    QMetaObject::invokeMethod(
        application,
        [show = std::move(show)] {
            if (!endingRequested() && QCoreApplication::instance() != nullptr &&
                !QCoreApplication::closingDown()) {
                show();
            }
        },
        Qt::QueuedConnection);
}

void setEndDuringStart(std::function<void()> end) {
    startEndsItself.store(static_cast<bool>(end));
    endDuringStart() = std::move(end);
}

bool startInProgress() noexcept {
    return startEndsItself.load() && !startFinishedFlag.load();
}

void noteStartFinished() noexcept {
    startFinishedFlag.store(true);
}

bool startFinished() noexcept {
    return startFinishedFlag.load();
}

void requestEndDuringStart() noexcept {
    noteEndingRequested();
    if (!startFinishedFlag.load() && guardRunning.load()) {
        ::sem_post(&startEndSignal());
    }
}

void startStartGuard() {
    startEndSignal();
    bool expected = false;
    if (startFinishedFlag.load() || !guardRunning.compare_exchange_strong(expected, true)) {
        return;
    }
    std::thread(guardTheStart).detach();
}

void endHereIfAsked() {
    if (!endingRequested() || startFinished() || !endDuringStart() || !calledOnTheMainThread()) {
        return;
    }
    endDuringStart()();
}

void waitDuringStart(const std::function<bool(std::chrono::milliseconds)>& readyWithin) {
    if (!calledOnTheMainThread() || startFinished()) {
        while (!readyWithin(std::chrono::hours(1))) {
        }
        return;
    }
    const auto slice = std::chrono::milliseconds(mainthreadwaits::kServiceIntervalMilliseconds);
    while (!readyWithin(slice)) {
        mainthreadwaits::serveDuringMainThreadWait();
        endHereIfAsked();
    }
}

void forgetEndingForTesting() {
    endingFlag.store(false, std::memory_order_relaxed);
}

}  // namespace foundation
