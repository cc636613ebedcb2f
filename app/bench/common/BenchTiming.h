#pragma once
// Small timing helpers of the rule benchmarks: a steady clock in
// nanoseconds and the median of a sample.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

namespace bench_rules {

inline std::int64_t nowNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

inline double median(std::vector<double> values) {
    if (values.empty()) {
        return 0.0;
    }
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

}  // namespace bench_rules
