#pragma once
// Collects the application's log lines written while it lives, at the given
// threshold, and gives the previous sink and level back when it ends.
#include <QString>
#include <QStringList>

#include <cstdint>

#include "foundation/Logger.h"

namespace app_test {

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
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    int count(const QString& part) const {
        int n = 0;
        for (const QString& line : lines) {
            n += line.contains(part) ? 1 : 0;
        }
        return n;
    }
    bool contains(const QString& part) const { return count(part) > 0; }
    QString all() const { return lines.join(QLatin1Char('\n')); }

    QStringList lines;

  private:
    std::int64_t level_;
    Logger::Sink previous_;
};

}  // namespace app_test
