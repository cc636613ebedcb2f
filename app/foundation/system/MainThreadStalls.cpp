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

// The main thread's time spent ready to run while other work held every
// processor (the kernel's run-queue delay, in nanoseconds); -1 when the
// kernel does not say. Kept open: it is read at every turn.
class ProcessorWait {
  public:
    ProcessorWait() : fd_(::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC)) {}
    ~ProcessorWait() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    ProcessorWait(const ProcessorWait&) = delete;
    ProcessorWait& operator=(const ProcessorWait&) = delete;

    long long nanoseconds() const {
        if (fd_ < 0) {
            return -1;
        }
        // "<on the processor> <waiting for it> <time slices>"
        char text[96];
        const ssize_t read = ::pread(fd_, text, sizeof text - 1, 0);
        if (read <= 0) {
            return -1;
        }
        text[read] = '\0';
        char* end = nullptr;
        std::strtoll(text, &end, 10);
        const char* waiting = end;
        const long long value = std::strtoll(waiting, &end, 10);
        return end == waiting ? -1 : value;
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
    ProcessorWait processorWait;
    qint64 turnBegan = 0;
    long long waitedBefore = -1;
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
    const long long waited = watch.processorWait.nanoseconds();
    const long long waitedInTurn =
        waited >= 0 && watch.waitedBefore >= 0 ? (waited - watch.waitedBefore) / 1000000 : -1;
    // On a busy machine much of a stall is the thread waiting for a
    // processor, not the program's own doing: said apart.
    if (waitedInTurn >= 0) {
        Logger::logWithLevel(Logger::Warning,
                             "main thread stalled %@ ms (until %@ ms after the start; %@ ms of "
                             "it waiting for a processor)",
                             held, now, waitedInTurn);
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
    watch.waitedBefore = watch.processorWait.nanoseconds();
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
    watch->waitedBefore = watch->processorWait.nanoseconds();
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
