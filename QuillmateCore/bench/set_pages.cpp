// Pages of one large set, as a client that shows only names reads them: one
// set of 100,000 rules (3% deleted), pages of 500. A page should cost what it
// holds, wherever it lies in the set. Each benchmark times the same page
// count at the set's start (the baseline) and at its end, alternating, and
// reports the medians and `x_baseline`: the end page's median divided by the
// start page's. Near 1 means the position does not matter; a cost growing
// with what precedes the page would show here as the set's length in pages.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "common/ModelGenerator.h"
#include "context/QuillmateContext.h"
#include "context/QuillmateContextInit.h"
#include "context/QuillmateContextLoad.h"
#include "context/QuillmateListings.h"
#include "model/QuillmateUUIDs.h"

namespace quillmate::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::int32_t page_size = 500;
constexpr int pages_per_sample = 20;

double milliseconds(Clock::duration duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

double median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The core, initialised on a scratch folder, holding one set of 100,000 rules.
class OneLargeSet {
  public:
    OneLargeSet() {
        std::string pattern =
            (fs::temp_directory_path() / "quillmate_bench_set_pages_XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        root_ = pattern;
        if (set_base_dirs(root_.string(), false, true) != 0)
            throw std::runtime_error("initialisation failed");
        auto& context = internal::current_context();
        ModelGeneratorOptions options;
        options.rule_count = 100'000;
        options.set_count = 1;
        options.fixed_expansion_length = 100;
        options.html_percent = 0;
        options.picture_percent = 0;
        const std::lock_guard lock(context.mutex);
        context.model = generate_model(options, context.string_pool);
        for (const auto& [uuid, set] : context.model.sets)
            set_ = uuid_to_string(uuid);
    }
    ~OneLargeSet() {
        shut_down();
        std::error_code error;
        fs::remove_all(root_, error);
    }
    const std::string& set() const { return set_; }

  private:
    fs::path root_;
    std::string set_;
};

OneLargeSet& one_large_set() {
    static OneLargeSet instance;
    return instance;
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
    const std::string& set = one_large_set().set();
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
    ->Iterations(15)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quillmate::bench

BENCHMARK_MAIN();
