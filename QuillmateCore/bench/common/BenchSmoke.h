#pragma once
// The smoke run of the benchmark programs (QM_BENCH_SMOKE=1, set by the test
// build's tests bench.*): every benchmark runs once on inputs a hundredth of
// their size, so that one that no longer runs shows in the tests without
// making them long. Its figures mean nothing; scripts/bench measures. The
// benchmarks take their sizes, iteration counts and minimum times through
// these functions; the programs of the application include this header too.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace bench_smoke {

inline bool active() {
    static const bool on = [] {
        const char* value = std::getenv("QM_BENCH_SMOKE");
        return value != nullptr && *value != '\0' && *value != '0';
    }();
    return on;
}

// A count of rules, sets' rules, bytes or repetitions of a generated input:
// a hundredth (at least `floor`) in the smoke run.
template <typename Count, typename Floor = Count>
Count size(Count full, Floor floor = 1) {
    return active() ? std::max(static_cast<Count>(floor), static_cast<Count>(full / 100)) : full;
}

// Iterations of a benchmark that fixes its own count: one in the smoke run.
inline std::int64_t iterations(std::int64_t full) {
    return active() ? 1 : full;
}
inline int repetitions(int full) {
    return active() ? 1 : full;
}
// A benchmark's own minimum time: the least there is in the smoke run.
inline double minTime(double seconds) {
    return active() ? 1e-9 : seconds;
}

}  // namespace bench_smoke
