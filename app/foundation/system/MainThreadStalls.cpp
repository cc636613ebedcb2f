#include "foundation/system/MainThreadStalls.h"

#include <QElapsedTimer>
#include <QTimer>

#include <cstdlib>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

#include "foundation/Logger.h"

namespace foundation {

namespace {

// How often the watch looks; a stall shorter than this goes unseen.
constexpr int kWatchIntervalMilliseconds = 5;

// The main thread's time spent ready to run while other work held every
// processor (the kernel's run-queue delay, in nanoseconds); -1 when the
// kernel does not say. Kept open: the watch asks every few milliseconds.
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

}  // namespace

void watchMainThreadStalls(QObject& owner) {
    const int threshold = qEnvironmentVariableIntValue("QM_DEBUG_STALLS_MS");
    if (threshold <= 0) {
        return;
    }
    auto* timer = new QTimer(&owner);
    timer->setTimerType(Qt::PreciseTimer);
    timer->setInterval(kWatchIntervalMilliseconds);
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    auto lastTurn = std::make_shared<qint64>(0);
    // Opened here, on the main thread: the file speaks of the thread that
    // opened it.
    auto processorWait = std::make_shared<ProcessorWait>();
    auto waitedBefore = std::make_shared<long long>(processorWait->nanoseconds());
    QObject::connect(
        timer, &QTimer::timeout, timer, [threshold, clock, lastTurn, processorWait, waitedBefore] {
            const qint64 now = clock->elapsed();
            const qint64 gap = now - *lastTurn;
            *lastTurn = now;
            const long long waited = processorWait->nanoseconds();
            const long long waitedInGap =
                waited >= 0 && *waitedBefore >= 0 ? (waited - *waitedBefore) / 1000000 : -1;
            *waitedBefore = waited;
            if (gap <= threshold) {
                return;
            }
            // On a busy machine much of a stall is the thread waiting for a
            // processor, not the program's own doing: said apart.
            if (waitedInGap >= 0) {
                Logger::logWithLevel(Logger::Warning,
                                     "main thread stalled %@ ms (until %@ ms after the start; %@ "
                                     "ms of it waiting for a "
                                     "processor)",
                                     gap, now, waitedInGap);
            } else {
                Logger::logWithLevel(Logger::Warning,
                                     "main thread stalled %@ ms (until %@ ms after the start)", gap,
                                     now);
            }
        });
    timer->start();
}

}  // namespace foundation
