// Overlaps over 100,000 rules (1 set, or 10 sets of 10,000; abbreviations
// that are prefixes of others, so conflicts are real): `full_pass_ms`, one
// pass over every set without a time limit; `slices`, the 50 ms timer slices
// the background pass takes for the same work (`slice_max_ms` the longest);
// `resolve_ms`, deleting 1,000 rules from the first set including the
// clean-up of conflicts that no longer exist. `x_baseline` is resolve_ms
// against the full pass.
#include <benchmark/benchmark.h>

#include "common/BenchSmoke.h"


#include "common/BenchTiming.h"
#include "common/RuleGenerator.h"
#include "common/SetListBench.h"
#include "model/setlist/InMemorySetListStore.h"
#include "model/setlist/SetStorage.h"

namespace {

using namespace bench_setlist;
using bench_rules::median;
using bench_rules::nowNanoseconds;

std::shared_ptr<InMemorySetListStore> storeWith(int setCount) {
    auto store = std::make_shared<InMemorySetListStore>();
    const int per = bench_smoke::size(100000) / setCount;
    for (int s = 0; s < setCount; ++s) {
        QList<std::pair<QString, QString>> rules;
        rules.reserve(per);
        for (int r = 0; r < per; ++r) {
            // Across sets the same words come back: overlaps with earlier sets.
            rules.append({QStringLiteral("w%1").arg((r * 7 + s) % per), QStringLiteral("x")});
        }
        store->addStoredSet(QStringLiteral("Set %1").arg(s), rules, s + 1);
    }
    return store;
}

void BM_Overlaps(benchmark::State& state) {
    bench_rules::installBenchServices();
    const int setCount = static_cast<int>(state.range(0));
    auto store = storeWith(setCount);
    auto scheduler = std::make_shared<DrainedScheduler>();
    SetStorage storage(store, scheduler);
    std::vector<double> full;
    std::vector<double> resolve;
    std::vector<double> sliceCounts;
    double longestSlice = 0;
    for (auto _ : state) {
        state.PauseTiming();
        storage.loadSets(false);
        scheduler->drain();  // the load's own pass and the preload
        state.ResumeTiming();
        std::int64_t start = nowNanoseconds();
        for (AbbreviationSet* set : storage.setsWithoutHeaders()) {
            set->invalidateOverlaps();
        }
        for (AbbreviationSet* set : storage.setsWithoutHeaders()) {
            set->updateOverlaps(true, [&] { return scheduler->monotonicMs(); });
        }
        full.push_back(static_cast<double>(nowNanoseconds() - start) / 1e6);

        storage.invalidateAllSetOverlaps();
        const std::uint64_t before = storage.overlapSlices();
        while (storage.overlapWorkPending()) {
            const std::int64_t sliceStart = nowNanoseconds();
            scheduler->drain(1);
            longestSlice = std::max(longestSlice, static_cast<double>(nowNanoseconds() - sliceStart) / 1e6);
        }
        sliceCounts.push_back(static_cast<double>(storage.overlapSlices() - before));

        AbbreviationSet* first = storage.setsWithoutHeaders().first();
        QList<AbbreviationPtr> doomed;
        for (qsizetype i = 0; i < 1000; ++i) {
            doomed.append(first->list()[i * (first->count() / 1000)]);
        }
        start = nowNanoseconds();
        first->deleteAbbreviations(doomed);
        resolve.push_back(static_cast<double>(nowNanoseconds() - start) / 1e6);
        scheduler->drain();
    }
    state.counters["full_pass_ms"] = median(full);
    state.counters["slices"] = median(sliceCounts);
    state.counters["slice_max_ms"] = longestSlice;
    state.counters["resolve_ms"] = median(resolve);
    state.counters["x_baseline"] = median(resolve) / median(full);
}
BENCHMARK(BM_Overlaps)->Arg(1)->Arg(10)->Iterations(bench_smoke::iterations(3))->Unit(benchmark::kMillisecond);

}  // namespace
