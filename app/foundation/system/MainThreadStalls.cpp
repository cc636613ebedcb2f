#include "foundation/system/MainThreadStalls.h"

#include <QAbstractEventDispatcher>
#include <QElapsedTimer>
#include <QObject>

#include <cstdlib>

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include "foundation/Logger.h"

namespace foundation {

namespace {

// The thread's time on a processor and its time spent ready to run while
// other work held every processor (the kernel's figures, in nanoseconds);
// -1 each when the kernel does not say. What is neither is time the thread
// slept inside the turn (a lock, a file). Kept open: it is read at every
// turn.
struct ThreadTimes {
    long long running = -1;
    long long waiting = -1;
};

class ThreadSchedule {
  public:
    ThreadSchedule() : fd_(::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC)) {}
    ~ThreadSchedule() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    ThreadSchedule(const ThreadSchedule&) = delete;
    ThreadSchedule& operator=(const ThreadSchedule&) = delete;

    ThreadTimes now() const {
        ThreadTimes times;
        if (fd_ < 0) {
            return times;
        }
        // "<on the processor> <waiting for it> <time slices>"
        char text[96];
        const ssize_t read = ::pread(fd_, text, sizeof text - 1, 0);
        if (read <= 0) {
            return times;
        }
        text[read] = '\0';
        char* end = nullptr;
        const long long running = std::strtoll(text, &end, 10);
        if (end == text) {
            return times;
        }
        const char* waiting = end;
        const long long waited = std::strtoll(waiting, &end, 10);
        if (end == waiting) {
            return times;
        }
        times.running = running;
        times.waiting = waited;
        return times;
    }

  private:
    int fd_;
};

// A turn of the event loop is the time between two waits for events: the
// thread holds everything that comes meanwhile (keys, the control socket,
// X events), whatever it does. The watch sits in the loop's own wait (the
// GLib context's poll function), so that it measures each turn where it
// begins and ends. A timer of its own would not: GLib runs Qt's timers at
// idle priority once they fired, so a timer due during a long turn waits
// for every event that is ready after it as well, and two short turns in a
// row read as one long stall.
struct TurnWatch {
    qint64 threshold = 0;
    QElapsedTimer clock;
    // Opened on the main thread: the file speaks of the thread that opened it.
    ThreadSchedule schedule;
    qint64 turnBegan = 0;
    ThreadTimes before;
    GPollFunc poll = nullptr;
    GMainContext* context = nullptr;
};

TurnWatch* gWatch = nullptr;

void reportTurn(TurnWatch& watch) {
    const qint64 now = watch.clock.elapsed();
    const qint64 held = now - watch.turnBegan;
    if (held <= watch.threshold) {
        return;
    }
    const ThreadTimes after = watch.schedule.now();
    // On a busy machine much of a stall is the thread waiting for a
    // processor, not the program's own doing: said apart.
    if (after.waiting >= 0 && watch.before.waiting >= 0) {
        Logger::logWithLevel(Logger::Warning,
                             "main thread stalled %@ ms (until %@ ms after the start; %@ ms of "
                             "it waiting for a processor, %@ ms on one)",
                             held, now, (after.waiting - watch.before.waiting) / 1000000,
                             (after.running - watch.before.running) / 1000000);
    } else {
        Logger::logWithLevel(Logger::Warning,
                             "main thread stalled %@ ms (until %@ ms after the start)", held, now);
    }
}

gint watchedPoll(GPollFD* descriptors, guint count, gint timeout) {
    TurnWatch& watch = *gWatch;
    reportTurn(watch);
    const gint answer = watch.poll(descriptors, count, timeout);
    // The next turn begins as the wait ends.
    watch.turnBegan = watch.clock.elapsed();
    watch.before = watch.schedule.now();
    return answer;
}

}  // namespace

void watchMainThreadStalls(QObject& owner) {
    const int threshold = qEnvironmentVariableIntValue("QM_DEBUG_STALLS_MS");
    if (threshold <= 0 || gWatch != nullptr) {
        return;
    }
    // Qt's event loop on Linux runs on GLib's default context (the main
    // thread's); without it (QT_NO_GLIB) there is no wait to sit in.
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(owner.thread());
    if (dispatcher == nullptr || !dispatcher->inherits("QEventDispatcherGlib")) {
        Logger::logWithLevel(Logger::Warning,
                             "QM_DEBUG_STALLS_MS: the event loop does not run on GLib; no "
                             "stalls are watched");
        return;
    }
    auto* watch = new TurnWatch;
    watch->threshold = threshold;
    watch->clock.start();
    // Everything until the loop first waits (the start's composing) counts
    // as the first turn.
    watch->before = watch->schedule.now();
    watch->context = g_main_context_default();
    watch->poll = g_main_context_get_poll_func(watch->context);
    gWatch = watch;
    g_main_context_set_poll_func(watch->context, watchedPoll);
    // Until the owner goes: GLib's context outlives it.
    QObject::connect(&owner, &QObject::destroyed, [watch] {
        g_main_context_set_poll_func(watch->context, watch->poll);
        gWatch = nullptr;
        delete watch;
    });
}

}  // namespace foundation
