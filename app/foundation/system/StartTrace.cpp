#include "foundation/system/StartTrace.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <sys/syscall.h>
#include <unistd.h>

namespace foundation {

namespace {

double millisecondsOf(const timespec& time) {
    return double(time.tv_sec) * 1000.0 + double(time.tv_nsec) / 1e6;
}

// The process's start on the boot clock, in ms: field 22 of /proc/self/stat
// (clock ticks since boot); the fields before it end with the command's
// ")", which may itself hold spaces.
double processStartMilliseconds() {
    std::FILE* stat = std::fopen("/proc/self/stat", "r");
    if (stat == nullptr) {
        return -1.0;
    }
    char line[1024] = {};
    const bool read = std::fgets(line, sizeof line, stat) != nullptr;
    std::fclose(stat);
    const char* field = read ? std::strrchr(line, ')') : nullptr;
    if (field == nullptr) {
        return -1.0;
    }
    // Field 3 follows the ")"; the start time is field 22.
    for (int number = 2; number < 22 && field != nullptr; ++number) {
        field = std::strchr(field + 1, ' ');
    }
    if (field == nullptr) {
        return -1.0;
    }
    const double ticks = std::strtod(field + 1, nullptr);
    return ticks * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

struct Trace {
    bool on = false;
    double processStart = -1.0;
};

const Trace& trace() {
    static const Trace current = [] {
        Trace made;
        const char* value = std::getenv("QM_DEBUG_START");
        made.on = value != nullptr && *value != '\0' && std::strcmp(value, "0") != 0;
        if (made.on) {
            made.processStart = processStartMilliseconds();
        }
        return made;
    }();
    return current;
}

}  // namespace

void startStamp(const char* step) {
    const Trace& current = trace();
    if (!current.on) {
        return;
    }
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    timespec monotonic{};
    clock_gettime(CLOCK_MONOTONIC, &monotonic);
    std::fprintf(stderr, "start: %s at %.1f ms (thread %ld, monotonic %.4f s)\n", step,
                 millisecondsOf(now) - current.processStart, long(syscall(SYS_gettid)),
                 millisecondsOf(monotonic) / 1000.0);
}

void quitStamp(const char* step) {
    static const bool on = [] {
        const char* value = std::getenv("QM_DEBUG_QUIT");
        return value != nullptr && *value != '\0' && std::strcmp(value, "0") != 0;
    }();
    if (!on) {
        return;
    }
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    static const double requested = millisecondsOf(now);
    std::fprintf(stderr, "quit: %s after %.1f ms\n", step, millisecondsOf(now) - requested);
}

}  // namespace foundation
