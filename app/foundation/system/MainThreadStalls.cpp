#include "foundation/system/MainThreadStalls.h"

#include <QElapsedTimer>
#include <QTimer>

#include <memory>

#include "foundation/Logger.h"

namespace foundation {

namespace {

// How often the watch looks; a stall shorter than this goes unseen.
constexpr int kWatchIntervalMilliseconds = 5;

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
    QObject::connect(timer, &QTimer::timeout, timer, [threshold, clock, lastTurn] {
        const qint64 now = clock->elapsed();
        const qint64 gap = now - *lastTurn;
        *lastTurn = now;
        if (gap > threshold) {
            Logger::logWithLevel(Logger::Warning, "main thread stalled %@ ms (until %@ ms after the start)",
                                 gap, now);
        }
    });
    timer->start();
}

}  // namespace foundation
