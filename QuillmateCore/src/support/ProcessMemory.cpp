#include "support/ProcessMemory.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

namespace quillmate {

std::uint64_t get_current_rss() {
    // The second number of statm is the resident size in pages.
    std::ifstream statm("/proc/self/statm");
    std::uint64_t total_pages = 0;
    std::uint64_t resident_pages = 0;
    if (!(statm >> total_pages >> resident_pages)) {
        return 0;
    }
    const long page_size = sysconf(_SC_PAGESIZE);
    if (page_size <= 0) {
        return 0;
    }
    return resident_pages * static_cast<std::uint64_t>(page_size);
}

std::uint64_t get_peak_rss() {
    rusage usage{};
    std::uint64_t peak = 0;
    if (getrusage(RUSAGE_SELF, &usage) == 0 && usage.ru_maxrss > 0) {
        peak = static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;  // Linux reports KiB
    }
    // The kernel's high-water mark and the current figure come from counters
    // that are synchronised lazily, so the mark can lag a little behind the
    // current size; a peak is never below what is resident now.
    return std::max(peak, get_current_rss());
}

}  // namespace quillmate
