#pragma once
// Helpers shared by the foundation tests: scoped environment variables, a
// capture of log lines, and running the event loop until a condition holds.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>
#include <QStringList>

#include <functional>

#include "common/ScopedEnv.h"
#include "foundation/Logger.h"

namespace foundation_test {

using app_test::ScopedEnv;

// Collects the log lines written while it lives, at the given threshold.
class LogCapture {
  public:
    explicit LogCapture(std::int64_t level = Logger::Trace) : level_(Logger::logLevel()) {
        Logger::setLogLevel(level);
        previous_ = Logger::setSink([this](const QString& line) { lines.append(line); });
    }
    ~LogCapture() {
        Logger::setSink(previous_);
        Logger::setLogLevel(level_);
    }
    bool contains(const QString& part) const {
        for (const QString& line : lines) {
            if (line.contains(part)) {
                return true;
            }
        }
        return false;
    }
    QStringList lines;

  private:
    std::int64_t level_;
    Logger::Sink previous_;
};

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
