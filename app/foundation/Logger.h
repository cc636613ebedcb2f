#pragma once
// The application's leveled log. A message is formatted and written only when
// its level reaches the process-wide threshold, so the many trace lines cost a
// lock and a comparison when they are off. Lines have the form "[NAME] message"
// and go to standard error, or to a sink a test or the application installs.
//
// Levels: -1 trace ("UNKNOWN"), 0 "DEBUG", 1 "INFO", 2 "WARNING", 3 "ERROR";
// any other level is written as "UNKNOWN".
#include <QString>

#include <cstdint>
#include <functional>

#include "foundation/LWFormat.h"

class Logger {
  public:
    enum Level : std::int64_t { Trace = -1, Debug = 0, Info = 1, Warning = 2, Error = 3 };

    using Sink = std::function<void(const QString& line)>;

    static void setLogLevel(std::int64_t level);
    static std::int64_t logLevel();
    // Whether a message of this level would be written now.
    static bool isEnabled(std::int64_t level);
    static QString levelName(std::int64_t level);

    // Formats printf-style ("%@" for a value's description) and writes the
    // line when the level passes the threshold.
    template <typename... Args>
    static void logWithLevel(std::int64_t level, const char* format, const Args&... args) {
        if (!isEnabled(level)) {
            return;
        }
        write(level, LWFormat::format(format, args...));
    }

    // Writes an already formatted message when the level passes.
    static void logMessage(std::int64_t level, const QString& message) {
        if (isEnabled(level)) {
            write(level, message);
        }
    }

    // Replaces where lines go (nullptr: standard error again). Returns the
    // previous sink.
    static Sink setSink(Sink sink);

  private:
    static void write(std::int64_t level, const QString& message);
};
