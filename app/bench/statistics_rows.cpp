// The statistics window's set rows for 100,000 rules in 10 sets, 1,000 of
// them used, against a loop that only reads each rule's use count. The
// expansions lie in the store (loaded on first request), and the loads are
// counted: only used rules may load theirs.
//
// Counters: `rows_ms`, `baseline_ms`, `x_baseline` (rows divided by the
// baseline; target: at most 3), `loads` (stored expansions loaded per build)
// and `used_rules` (rules with a use count: about 1,000; `loads` must not
// exceed it).
#include <benchmark/benchmark.h>

#include "common/BenchSmoke.h"


#include <atomic>

#include "common/BenchTiming.h"
#include "common/RuleGenerator.h"
#include "model/RuleModelServices.h"
#include "windows/statistics/SetRows.h"
#include "windows/statistics/StatisticsSource.h"

namespace {

using namespace bench_rules;

std::atomic<std::int64_t> storedLoads{0};

void BM_StatisticsRows(benchmark::State& state) {
    installBenchServices();
    GeneratedRules rules = generateRules(10, 10000, 0, 0);
    RuleModelServices services = RuleModelServices::current();
    services.blobForSha = [](const QString& sha) -> std::optional<QByteArray> {
        storedLoads.fetch_add(1, std::memory_order_relaxed);
        return sha.toUtf8();
    };
    RuleModelServices::install(services);

    statistics::StatisticsSetListSource source;
    QList<AbbreviationSet*> sets;
    for (const AbbreviationSetPtr& set : rules.sets) {
        sets.append(set.get());
        set->setVisibleName(QStringLiteral("Set %1").arg(sets.size()));
    }
    source.setSets(sets);
    qsizetype index = 0;
    QList<AbbreviationPtr> used;
    for (const AbbreviationPtr& rule : rules.literal) {
        rule->setStoredExpansionSha(QStringLiteral("stored expansion of rule %1 with some more text").arg(index));
        if (index % 100 == 0) {
            source.setUseCount(rule->containingSet(), rule->abbreviation(), std::uint64_t(1 + index % 977));
            used.append(rule);
        }
        ++index;
    }

    // Rules that share an abbreviation with a used rule of their set share
    // its count, so they are used too.
    std::int64_t usedRules = 0;
    for (AbbreviationSet* set : sets) {
        for (const AbbreviationPtr& rule : set->list()) {
            usedRules += source.useCount(*set, rule->abbreviation()) > 0 ? 1 : 0;
        }
    }
    for (const AbbreviationPtr& rule : rules.literal) {
        if (source.useCount(*rule->containingSet(), rule->abbreviation()) > 0 && !used.contains(rule)) {
            used.append(rule);
        }
    }

    std::vector<double> rowTimes;
    std::vector<double> baselineTimes;
    std::int64_t loadsPerBuild = 0;
    for (auto _ : state) {
        std::int64_t start = threadCpuNanoseconds();
        std::uint64_t sum = 0;
        for (AbbreviationSet* set : source.setsWithoutHeaders()) {
            for (const AbbreviationPtr& rule : set->list()) {
                sum += source.useCount(*set, rule->abbreviation());
            }
        }
        benchmark::DoNotOptimize(sum);
        baselineTimes.push_back(double(threadCpuNanoseconds() - start));

        // Drop what the previous build loaded, so each build loads afresh.
        for (const AbbreviationPtr& rule : used) {
            rule->setStoredExpansionSha(rule->expansionSha());
        }
        const std::int64_t loadsBefore = storedLoads.load();
        start = threadCpuNanoseconds();
        QList<statistics::SetRowStat> rows = statistics::buildSetRows(source);
        benchmark::DoNotOptimize(rows);
        rowTimes.push_back(double(threadCpuNanoseconds() - start));
        loadsPerBuild = std::max(loadsPerBuild, storedLoads.load() - loadsBefore);
    }
    const double rowsTime = median(rowTimes);
    const double baselineTime = median(baselineTimes);
    state.counters["rows_ms"] = rowsTime / 1e6;
    state.counters["baseline_ms"] = baselineTime / 1e6;
    state.counters["x_baseline"] = rowsTime / baselineTime;
    state.counters["loads"] = double(loadsPerBuild);
    state.counters["used_rules"] = double(usedRules);
}
BENCHMARK(BM_StatisticsRows)->Iterations(bench_smoke::iterations(20))->Unit(benchmark::kMillisecond);

}  // namespace
