// Regular expressions of the include functions on hostile input: the
// pathological pattern (a+)+b on 10 KB of "a" ending in "c" backtracks
// exponentially; the time limit of each search must end it with no match.
//
// Counters: `pathological_ms` for one search of the whole text (through the
// matches that /List, /Index and /Count use), `baseline_ms` for a+c on the
// same text (one linear scan that matches it whole), `x_baseline` their
// ratio: what the limit lets a hostile pattern cost; `limit_ms` is the
// wall-clock bound the search must stay under (200 ms: ICU's limit of 200
// steps is about 45 ms on these machines) and `x_limit` the share of it used
// (target: under 1); `matches` must be 0.
#include <benchmark/benchmark.h>

#include "common/BenchSmoke.h"


#include <vector>

#include "common/BenchTiming.h"
#include "expansion/functions/IncludeParameters.h"
#include "expansion/functions/IncludeRegex.h"

namespace {

using namespace bench_rules;

constexpr double limitMilliseconds = 200.0;

void BM_PathologicalRegex(benchmark::State& state) {
    const QString text = QString(10 * 1024 - 1, QLatin1Char('a')) + QLatin1Char('c');
    std::vector<double> pathological;
    std::vector<double> baseline;
    qsizetype matches = 0;
    for (auto _ : state) {
        std::int64_t start = nowNanoseconds();
        matches += IncludeParameters::matchesOfRegex(QStringLiteral("(a+)+b"), text).size();
        pathological.push_back(static_cast<double>(nowNanoseconds() - start));

        start = nowNanoseconds();
        const qsizetype whole = IncludeParameters::matchesOfRegex(QStringLiteral("a+c"), text).size();
        benchmark::DoNotOptimize(whole);
        baseline.push_back(static_cast<double>(nowNanoseconds() - start));
    }
    const double slow = median(pathological) / 1e6;
    const double plain = median(baseline) / 1e6;
    state.counters["pathological_ms"] = slow;
    state.counters["baseline_ms"] = plain;
    state.counters["x_baseline"] = slow / plain;
    state.counters["limit_ms"] = limitMilliseconds;
    state.counters["x_limit"] = slow / limitMilliseconds;
    state.counters["matches"] = static_cast<double>(matches);
}
BENCHMARK(BM_PathologicalRegex)->Iterations(bench_smoke::iterations(10))->Unit(benchmark::kMillisecond);

// The same through /Regex replacements: the text comes back unchanged.
void BM_PathologicalReplacement(benchmark::State& state) {
    const QString text = QString(10 * 1024 - 1, QLatin1Char('a')) + QLatin1Char('c');
    std::vector<double> times;
    qsizetype edits = 0;
    for (auto _ : state) {
        const std::int64_t start = nowNanoseconds();
        edits += IncludeRegex::replacements(text, QStringLiteral("(a+)+b"), QStringLiteral("x")).size();
        times.push_back(static_cast<double>(nowNanoseconds() - start));
    }
    const double slow = median(times) / 1e6;
    state.counters["replace_ms"] = slow;
    state.counters["limit_ms"] = limitMilliseconds;
    state.counters["x_limit"] = slow / limitMilliseconds;
    state.counters["edits"] = static_cast<double>(edits);
}
BENCHMARK(BM_PathologicalReplacement)->Iterations(bench_smoke::iterations(10))->Unit(benchmark::kMillisecond);

}  // namespace
