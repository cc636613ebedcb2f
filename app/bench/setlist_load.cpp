// Loading the set list (`loadSets`: sets, rule objects, statuses, caches)
// from a core holding 100,000 rules, in 1 set and in 10 sets of 10,000,
// against reading the same rules through the core's listing alone (the sets,
// then each set's rules in pages of 500, parsed). Counters: `median_ms` of
// the load, `listing_median_ms` of the listing, `x_baseline` their ratio
// (target: within 2), `peak_rss_mb` of the process and `rss_bytes_per_rule`,
// the resident memory the loaded list keeps per rule (one argument per
// process: --benchmark_filter=BM_LoadSets/1/ and BM_LoadSets/10/).
#include <benchmark/benchmark.h>

#include "common/BenchSmoke.h"


#include "common/BenchTiming.h"
#include "common/CoreFacadeSetListStore.h"
#include "common/RuleGenerator.h"
#include "common/SetListBench.h"
#include "model/setlist/SetStorage.h"

namespace {

using namespace bench_setlist;
using bench_rules::median;
using bench_rules::nowNanoseconds;

void BM_LoadSets(benchmark::State& state) {
    bench_rules::installBenchServices();
    const int setCount = static_cast<int>(state.range(0));
    ScratchCore core;
    if (!core.ready() || core.seed(setCount, 100000 / setCount).empty()) {
        state.SkipWithError("the core could not be set up");
        return;
    }
    auto store = std::make_shared<CoreFacadeSetListStore>();
    auto scheduler = std::make_shared<DrainedScheduler>();
    // The core's own caches of a listing first, so that the growth measured
    // below is what the loaded list keeps (run one argument per process for
    // a clean figure: freed memory is not always given back).
    benchmark::DoNotOptimize(listEveryRule());
    const double before = residentBytes();
    double kept = 0.0;
    std::vector<double> loads;
    std::vector<double> listings;
    std::uint64_t rules = 0;
    {
        SetStorage storage(store, scheduler);
        for (auto _ : state) {
            std::int64_t start = nowNanoseconds();
            storage.loadSets(false);
            loads.push_back(static_cast<double>(nowNanoseconds() - start) / 1e6);
            rules = storage.totalNumberOfAbbreviations();
            kept = residentBytes() - before;
            start = nowNanoseconds();
            benchmark::DoNotOptimize(listEveryRule());
            listings.push_back(static_cast<double>(nowNanoseconds() - start) / 1e6);
        }
    }
    state.counters["rules"] = static_cast<double>(rules);
    state.counters["median_ms"] = median(loads);
    state.counters["listing_median_ms"] = median(listings);
    state.counters["x_baseline"] = median(loads) / median(listings);
    state.counters["peak_rss_mb"] = peakResidentMegabytes();
    state.counters["rss_bytes_per_rule"] = rules > 0 ? kept / static_cast<double>(rules) : 0.0;
}
BENCHMARK(BM_LoadSets)->Arg(1)->Arg(10)->Iterations(bench_smoke::iterations(5))->Unit(benchmark::kMillisecond);

}  // namespace
