#pragma once
// Helpers shared by the foundation tests: scoped environment variables, a
// capture of log lines, and running the event loop until a condition holds.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>
#include <QStringList>

#include <functional>

#include "common/ScopedEnv.h"
#include "common/LogCapture.h"

namespace foundation_test {

using app_test::ScopedEnv;

using app_test::LogCapture;

// Runs the event loop until the condition holds or the time is up.
inline bool processEventsUntil(const std::function<bool()>& condition, int milliseconds = 2000) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > milliseconds) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Runs the event loop for a while, delivering what is pending.
inline void processEventsFor(int milliseconds) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}

}  // namespace foundation_test
