// The debounced save of a set of 100,000 rules (1 set, or the first of 10
// sets of 10,000) when one rule changed, against saving every rule of that
// set, through the in-memory store (store 0: the set list's own work) and
// through the core's facade (store 1: the core's write included).
// Counters: `one_ms`, `all_ms` and `x_baseline` = one_ms / all_ms (target: under 1%).
#include <benchmark/benchmark.h>

#include "common/BenchSmoke.h"


#include "common/BenchTiming.h"
#include "common/CoreFacadeSetListStore.h"
#include "common/RuleGenerator.h"
#include "common/SetListBench.h"
#include "model/setlist/InMemorySetListStore.h"
#include "model/setlist/SetStorage.h"

namespace {

using namespace bench_setlist;
using bench_rules::median;
using bench_rules::nowNanoseconds;

void BM_Save(benchmark::State& state) {
    bench_rules::installBenchServices();
    const int setCount = static_cast<int>(state.range(0));
    const bool core = state.range(1) != 0;
    std::unique_ptr<ScratchCore> scratch;
    std::shared_ptr<SetListStore> store;
    if (core) {
        scratch = std::make_unique<ScratchCore>();
        if (!scratch->ready() || scratch->seed(setCount, 100000 / setCount).empty()) {
            state.SkipWithError("the core could not be set up");
            return;
        }
        store = std::make_shared<CoreFacadeSetListStore>();
    } else {
        auto memory = std::make_shared<InMemorySetListStore>();
        for (int s = 0; s < setCount; ++s) {
            QList<std::pair<QString, QString>> rules;
            for (int r = 0; r < bench_smoke::size(100000) / setCount; ++r) {
                rules.append({QStringLiteral("w%1x%2").arg(s).arg(r), QStringLiteral("Expansion %1").arg(r)});
            }
            memory->addStoredSet(QStringLiteral("Set %1").arg(s), rules, s + 1);
        }
        store = memory;
    }
    auto scheduler = std::make_shared<DrainedScheduler>();
    SetStorage storage(store, scheduler);
    storage.loadSets(false);
    AbbreviationSet* set = storage.setsWithoutHeaders().first();
    std::vector<double> one;
    std::vector<double> all;
    int round = 0;
    for (auto _ : state) {
        ++round;
        AbbreviationPtr rule = set->abbreviationAtIndex(round);
        rule->setAbbreviation(rule->abbreviation() + QLatin1Char('!'));
        set->saveChangedAbbreviation(QStringLiteral("edit"), rule.get());
        std::int64_t start = nowNanoseconds();
        storage.saveImmediatelyIfNeeded(*set);
        one.push_back(static_cast<double>(nowNanoseconds() - start) / 1e6);

        state.PauseTiming();
        for (const AbbreviationPtr& each : set->list()) {
            each->setMustSave(true);
        }
        set->save(QStringLiteral("all"));
        state.ResumeTiming();
        start = nowNanoseconds();
        storage.saveImmediatelyIfNeeded(*set);
        all.push_back(static_cast<double>(nowNanoseconds() - start) / 1e6);
    }
    state.counters["one_ms"] = median(one);
    state.counters["all_ms"] = median(all);
    state.counters["x_baseline"] = median(one) / median(all);
}
BENCHMARK(BM_Save)
    ->ArgsProduct({{1, 10}, {0, 1}})
    ->ArgNames({"sets", "core"})
    ->Iterations(bench_smoke::iterations(3))
    ->Unit(benchmark::kMillisecond);

}  // namespace
