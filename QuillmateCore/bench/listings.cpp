// Loading a library of 100,000 rules (about 300-byte expansions) the way the
// application does: the set list, then every set's rules in pages of 500;
// and the flat listing of a regular search with an empty text (every rule
// matches), also in pages of 500. Each benchmark reports its median
// (`median_ms`) and `x_baseline`: that median divided by the median of
// writing the same rules straight from the model's grouping in arrays of 500
// in the same iterations, so the ratio shows what the listing adds (counts,
// the deleted filter, set lookups, the search model) to writing the rules.
#include <benchmark/benchmark.h>

#include "common/BenchSmoke.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/monotonic_resource.hpp>
#include <boost/json/serialize.hpp>

#include "common/ScratchCore.h"
#include "context/QuillmateContext.h"
#include "context/QuillmateListings.h"
#include "json/QuillmateJSONWriteModel.h"
#include "model/QuillmateModelOrdering.h"
#include "model/QuillmateUUIDs.h"
#include "search/QuillmateSearch.h"

namespace quillmate::bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::int32_t page_size = 500;

// The generated library of 100,000 rules in 100 sets.
ModelGeneratorOptions library_options() {
    ModelGeneratorOptions options;
    options.rule_count = 100'000;
    options.set_count = 100;
    options.fixed_expansion_length = 300;
    options.html_percent = 0;
    options.picture_percent = 0;
    return options;
}

ScratchCore& library() {
    static ScratchCore instance("quillmate_bench_listings", library_options(), true);
    return instance;
}

// The baseline: every rule of the model in the listing order, written
// straight from the grouping in arrays of 500 (no counting, filtering, set
// lookups or page bounds); the bytes written.
std::size_t write_rules_in_chunks() {
    const auto& context = internal::current_context();
    const auto views = internal::expansion_cache_views(*context.expansion_model);
    const auto grouped = rules_by_group(context.model);
    std::size_t bytes = 0;
    for (std::size_t first = 0; first < grouped->size(); first += page_size) {
        const std::size_t end = std::min(grouped->size(), first + page_size);
        boost::json::monotonic_resource arena(1024);
        boost::json::array array(&arena);
        array.reserve(end - first);
        for (std::size_t i = first; i < end; ++i) {
            array.push_back(rule_to_json_value(context.model, context.model.rules.at((*grouped)[i]),
                                               views, &arena));
        }
        bytes += boost::json::serialize(array).size();
    }
    return bytes;
}

// Pages of `count` rules, as a client that knows the count reads them; the
// bytes of JSON read.
template <typename Page>
std::size_t read_pages(std::int32_t count, Page&& page) {
    std::size_t bytes = 0;
    for (std::int32_t from = 0; from < count; from += page_size)
        bytes += page(from, from + page_size).size();
    return bytes;
}

template <typename Listing>
void listing_benchmark(benchmark::State& state, Listing&& listing) {
    library();
    std::vector<double> times;
    std::vector<double> baseline_times;
    std::size_t bytes = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        bytes = listing();
        times.push_back(milliseconds(Clock::now() - start));
        state.PauseTiming();
        const auto baseline_start = Clock::now();
        benchmark::DoNotOptimize(write_rules_in_chunks());
        baseline_times.push_back(milliseconds(Clock::now() - baseline_start));
        state.ResumeTiming();
    }
    state.counters["json_mib"] = static_cast<double>(bytes) / 1048576.0;
    state.counters["median_ms"] = median(times);
    state.counters["baseline_ms"] = median(baseline_times);
    state.counters["x_baseline"] = median(times) / median(baseline_times);
}

void BM_SetListThenSetPagesOf500(benchmark::State& state) {
    listing_benchmark(state, [] {
        benchmark::DoNotOptimize(get_all_quillmate_sets("", true));
        std::size_t bytes = 0;
        for (const std::string& set : library().set_uuids()) {
            bytes += read_pages(count_quillmate_set_rules("", set, true),
                                [&](std::int32_t from, std::int32_t to) {
                                    return get_all_quillmate_set_rules("", set, true, from, to);
                                });
        }
        return bytes;
    });
}

// The compact pages a client that shows only names reads at its start, one
// set after the other.
void BM_CompactSetPagesOf500(benchmark::State& state) {
    listing_benchmark(state, [] {
        std::size_t bytes = 0;
        for (const std::string& set : library().set_uuids()) {
            bytes += read_pages(
                count_quillmate_set_rules("", set, false), [&](std::int32_t from, std::int32_t to) {
                    return get_all_quillmate_set_rules_compact(set, false, from, to);
                });
        }
        return bytes;
    });
}

void BM_FlatSearchPagesOf500(benchmark::State& state) {
    library();
    const auto created = create_search_context(internal::current_context().model, "", "");
    if (!created) {
        state.SkipWithError("search failed");
        return;
    }
    const std::string search = uuid_to_string(*created);
    const auto count =
        static_cast<std::int32_t>(regular_search_result_model(*created)->rules.size());
    listing_benchmark(state, [&] {
        return read_pages(count, [&](std::int32_t from, std::int32_t to) {
            return get_all_quillmate_set_rules_flat(search, true, from, to);
        });
    });
}

BENCHMARK(BM_SetListThenSetPagesOf500)->Unit(benchmark::kMillisecond)->Iterations(bench_smoke::iterations(5));
BENCHMARK(BM_CompactSetPagesOf500)->Unit(benchmark::kMillisecond)->Iterations(bench_smoke::iterations(5));
BENCHMARK(BM_FlatSearchPagesOf500)->Unit(benchmark::kMillisecond)->Iterations(bench_smoke::iterations(5));

}  // namespace
}  // namespace quillmate::bench

BENCHMARK_MAIN();
