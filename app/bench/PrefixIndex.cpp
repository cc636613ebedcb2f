// The conflict index of 100,000 rules (1 set, or 10 sets of 10,000): a full
// build with its first query, the first query alone, and one edit of an
// abbreviation followed by a query of the edited set.
//
// Counters: `build_ms`, `first_query_us`, `edit_query_us`; `x_baseline` is
// the edit plus query divided by the full build (target: at most 0.01).
#include <benchmark/benchmark.h>

#include "common/BenchSmoke.h"


#include "common/BenchTiming.h"
#include "common/RuleGenerator.h"

namespace {

using namespace bench_rules;

void BM_PrefixIndex(benchmark::State& state) {
    const int setCount = static_cast<int>(state.range(0));
    GeneratedRules rules = generateRules(setCount, 100000 / setCount, 0, 0);
    unsigned seed = 7;
    AbbreviationPtr probe = Abbreviation::abbreviationWithExpansion(QStringLiteral("probe"), QString());
    probe->setCaseMeaning(Abbreviation::CaseIgnore);
    std::vector<double> builds;
    std::vector<double> firstQueries;
    std::vector<double> edits;
    qsizetype next = 0;
    for (auto _ : state) {
        std::int64_t start = nowNanoseconds();
        for (const AbbreviationSetPtr& set : rules.sets) {
            set->rebuildPrefixes();
            set->prefixList();
        }
        const std::int64_t built = nowNanoseconds();
        for (const AbbreviationSetPtr& set : rules.sets) {
            benchmark::DoNotOptimize(set->abbreviationInConflictWith(*probe));
        }
        const std::int64_t queried = nowNanoseconds();
        builds.push_back(static_cast<double>(queried - start));
        firstQueries.push_back(static_cast<double>(queried - built));

        // One edit in one set, then the conflict query of that rule.
        AbbreviationPtr edited = rules.literal[(next += 7919) % rules.literal.size()];
        const QString changed = randomWord(seed, 3, 7);
        start = nowNanoseconds();
        edited->setAbbreviation(changed);
        benchmark::DoNotOptimize(edited->containingSet()->abbreviationInConflictWith(*edited));
        edits.push_back(static_cast<double>(nowNanoseconds() - start));
    }
    const double build = median(builds);
    const double edit = median(edits);
    state.counters["build_ms"] = build / 1e6;
    state.counters["first_query_us"] = median(firstQueries) / 1000.0;
    state.counters["edit_query_us"] = edit / 1000.0;
    state.counters["x_baseline"] = edit / build;
}
BENCHMARK(BM_PrefixIndex)->Arg(1)->Arg(10)->Iterations(bench_smoke::iterations(20))->Unit(benchmark::kMillisecond);

}  // namespace
