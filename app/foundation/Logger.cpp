#include "foundation/Logger.h"

#include <cstdio>
#include <mutex>

namespace {

// The threshold and the sink share one recursive lock: a sink may itself ask
// for the level while it writes.
std::recursive_mutex& loggerLock() {
    static std::recursive_mutex lock;
    return lock;
}

std::int64_t threshold = 0;

Logger::Sink& currentSink() {
    static Logger::Sink sink;
    return sink;
}

}  // namespace

void Logger::setLogLevel(std::int64_t level) {
    std::lock_guard guard(loggerLock());
    threshold = level;
}

std::int64_t Logger::logLevel() {
    std::lock_guard guard(loggerLock());
    return threshold;
}

bool Logger::isEnabled(std::int64_t level) {
    std::lock_guard guard(loggerLock());
    return level >= threshold;
}

QString Logger::levelName(std::int64_t level) {
    switch (level) {
        case Debug:
            return QStringLiteral("DEBUG");
        case Info:
            return QStringLiteral("INFO");
        case Warning:
            return QStringLiteral("WARNING");
        case Error:
            return QStringLiteral("ERROR");
        default:
            return QStringLiteral("UNKNOWN");
    }
}

Logger::Sink Logger::setSink(Sink sink) {
    std::lock_guard guard(loggerLock());
    Sink previous = std::move(currentSink());
    currentSink() = std::move(sink);
    return previous;
}

void Logger::write(std::int64_t level, const QString& message) {
    const QString line = QStringLiteral("[%1] %2").arg(levelName(level), message);
    Sink sink;
    {
        std::lock_guard guard(loggerLock());
        sink = currentSink();
    }
    if (sink) {
        sink(line);
        return;
    }
    // One write per line, so lines of several threads never mix inside a line.
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
}
