#include "platform/TypingTrace.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace platform {

namespace {

int openTraceFile() {
    const char* path = std::getenv("QM_TYPING_TRACE");
    if (path == nullptr || *path == '\0')
        return -1;
    return ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
}

const int traceFile = openTraceFile();

}  // namespace

bool typingTraceOn() {
    return traceFile >= 0;
}

void typingTrace(const char* format, ...) {
    if (traceFile < 0)
        return;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    char line[512];
    int length = std::snprintf(line, sizeof line, "%lld.%04ld ", static_cast<long long>(now.tv_sec),
                               now.tv_nsec / 100000);
    va_list arguments;
    va_start(arguments, format);
    const int text =
        std::vsnprintf(line + length, sizeof line - std::size_t(length) - 1, format, arguments);
    va_end(arguments);
    if (text > 0)
        length += std::min(text, int(sizeof line) - length - 2);
    line[length++] = '\n';
    // One write per line: lines of several threads never interleave.
    [[maybe_unused]] const ssize_t written = ::write(traceFile, line, std::size_t(length));
}

}  // namespace platform
