// The conflict question for one rule against 100,000 rules (1 set, or 10 sets
// of 10,000) through the sets' conflict indexes, against a loop over every
// rule calling the same pair test.
//
// Counters: `median_us` per question through the indexes (target: under
// 100 µs), `loop_median_us` for the loop; `x_baseline` is their ratio. The
// loop stops at the first conflicting rule, so `none_median_us` and
// `none_loop_median_us` give the same for the questions that find none.
#include <benchmark/benchmark.h>

#include "common/BenchSmoke.h"


#include "common/BenchTiming.h"
#include "common/RuleGenerator.h"

namespace {

using namespace bench_rules;

void BM_ConflictQuestion(benchmark::State& state) {
    const int setCount = static_cast<int>(state.range(0));
    GeneratedRules rules = generateRules(setCount, 100000 / setCount, 0, 0);
    for (const AbbreviationSetPtr& set : rules.sets) {
        set->prefixList();
    }
    unsigned seed = 11;
    QList<AbbreviationPtr> probes;
    for (int i = 0; i < 200; ++i) {
        // New words, abbreviations of existing rules, and words after a
        // digit, which conflict with nothing: the loop then sees every rule.
        const QString text = i % 3 == 0   ? randomWord(seed, 2, 7)
                             : i % 3 == 1 ? rules.literal[(i * 4099) % rules.literal.size()]->abbreviation()
                                          : QLatin1Char('7') + randomWord(seed, 4, 7);
        AbbreviationPtr probe = Abbreviation::abbreviationWithExpansion(text, QStringLiteral("x"));
        probe->setCaseMeaning(i % 3 == 0 ? Abbreviation::CaseIgnore : Abbreviation::CaseMatch);
        probes.append(probe);
    }
    for (const AbbreviationSetPtr& set : rules.sets) {
        benchmark::DoNotOptimize(set->abbreviationInConflictWith(*probes.first()));  // sorts
    }
    std::vector<double> indexTimes;
    std::vector<double> loopTimes;
    std::vector<double> indexTimesNone;  // questions without a conflicting rule
    std::vector<double> loopTimesNone;
    qsizetype next = 0;
    int conflicts = 0;
    for (auto _ : state) {
        const AbbreviationPtr& probe = probes[next++ % probes.size()];
        std::int64_t start = nowNanoseconds();
        AbbreviationPtr found;
        for (const AbbreviationSetPtr& set : rules.sets) {
            if ((found = set->abbreviationInConflictWith(*probe))) {
                break;
            }
        }
        indexTimes.push_back(static_cast<double>(nowNanoseconds() - start));
        conflicts += found ? 1 : 0;
        start = nowNanoseconds();
        AbbreviationPtr looped;
        for (const AbbreviationPtr& rule : rules.literal) {
            if (rule.get() != probe.get() && rule->isEnabled() && rule->conflictsWith(*probe)) {
                looped = rule;
                break;
            }
        }
        loopTimes.push_back(static_cast<double>(nowNanoseconds() - start));
        benchmark::DoNotOptimize(looped);
        if (!found) {
            indexTimesNone.push_back(indexTimes.back());
            loopTimesNone.push_back(loopTimes.back());
        }
    }
    const double indexMedian = median(indexTimes);
    const double loopMedian = median(loopTimes);
    state.counters["median_us"] = indexMedian / 1000.0;
    state.counters["loop_median_us"] = loopMedian / 1000.0;
    state.counters["x_baseline"] = indexMedian / loopMedian;
    state.counters["none_median_us"] = median(indexTimesNone) / 1000.0;
    state.counters["none_loop_median_us"] = median(loopTimesNone) / 1000.0;
    state.counters["conflict_share"] = static_cast<double>(conflicts) / static_cast<double>(indexTimes.size());
}
BENCHMARK(BM_ConflictQuestion)->Arg(1)->Arg(10)->Iterations(bench_smoke::iterations(400))->Unit(benchmark::kMicrosecond);

}  // namespace
