// Pages of one large set, as a client that shows only names reads them: one
// set of 100,000 rules (3% deleted), pages of 500. A page should cost what it
// holds, wherever it lies in the set. Each benchmark times the same page
// count at the set's start (the baseline) and at its end, alternating, and
// reports the medians and `x_baseline`: the end page's median divided by the
// start page's. Near 1 means the position does not matter; a cost growing
// with what precedes the page would show here as the set's length in pages.
#include <benchmark/benchmark.h>

#include "common/BenchSmoke.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "common/ScratchCore.h"
#include "context/QuillmateListings.h"

namespace quillmate::bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::int32_t page_size = 500;
constexpr int pages_per_sample = 20;

// One set of 100,000 rules.
ModelGeneratorOptions one_large_set_options() {
    ModelGeneratorOptions options;
    options.rule_count = 100'000;
    options.set_count = 1;
    options.fixed_expansion_length = 100;
    options.html_percent = 0;
    options.picture_percent = 0;
    return options;
}

const std::string& one_large_set() {
    static ScratchCore core("quillmate_bench_set_pages", one_large_set_options());
    return core.set_uuids().front();
}

// Times `pages_per_sample` reads of the page starting at `from`; the bytes
// read go to `bytes`.
double time_pages(const std::string& set, bool include_deleted, std::int32_t from,
                  std::size_t& bytes) {
    const auto start = Clock::now();
    for (int i = 0; i < pages_per_sample; ++i)
        bytes += get_all_quillmate_set_rules_compact(set, include_deleted, from, from + page_size)
                     .size();
    return milliseconds(Clock::now() - start);
}

void BM_OneSetLastPageAgainstFirst(benchmark::State& state) {
    const bool include_deleted = state.range(0) != 0;
    const std::string& set = one_large_set();
    const std::int32_t count = count_quillmate_set_rules("", set, include_deleted);
    const std::int32_t last = std::max(0, count - page_size);
    std::size_t bytes = 0;
    // The grouping a first page builds is built here, untimed.
    time_pages(set, include_deleted, 0, bytes);
    std::vector<double> first_times;
    std::vector<double> last_times;
    std::size_t first_bytes = 0;
    std::size_t last_bytes = 0;
    for (auto _ : state) {
        last_times.push_back(time_pages(set, include_deleted, last, last_bytes));
        state.PauseTiming();
        first_times.push_back(time_pages(set, include_deleted, 0, first_bytes));
        state.ResumeTiming();
    }
    if (first_bytes == 0 || last_bytes == 0) {
        state.SkipWithError("a page was empty");
        return;
    }
    state.counters["rules"] = count;
    state.counters["first_page_ms"] = median(first_times) / pages_per_sample;
    state.counters["last_page_ms"] = median(last_times) / pages_per_sample;
    state.counters["x_baseline"] = median(last_times) / median(first_times);
}

BENCHMARK(BM_OneSetLastPageAgainstFirst)
    ->ArgName("include_deleted")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(bench_smoke::iterations(15))
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quillmate::bench

BENCHMARK_MAIN();
