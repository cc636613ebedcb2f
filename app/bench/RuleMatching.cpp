// Matching the end of a 64-character typed text on one keystroke against
// 100,000 literal rules (in 1 set, or in 10 sets of 10,000) and 1,000
// regular-expression rules: through the match index (suffix hashes, pattern
// endings) against a loop over every rule calling the same matcher.
//
// Counters: `median_us` and `loop_median_us` are the medians per keystroke;
// `x_baseline` is the index's median divided by the loop's, `speedup` the
// inverse. Both sides run in every iteration of one run, on the same texts.
//
// BM_BuildMatchIndex: building the index of 100,000 literal rules (the first
// key after a start waits for it), beside the least any build does: one pass
// reading each rule's abbreviation and hash. `build_ms`, `pass_ms` and
// `x_baseline` (build over pass) are medians over the iterations.
#include <benchmark/benchmark.h>

#include "common/BenchSmoke.h"


#include "common/BenchTiming.h"
#include "common/RuleGenerator.h"
#include "model/RuleMatchIndex.h"

namespace {

using namespace bench_rules;

AbbreviationPtr loopFind(const GeneratedRules& rules, const QString& typed) {
    // One pass over every rule with the same matcher; the winner is chosen as
    // the index chooses it: the longest match under the three-unit hash, else
    // under the two-unit hash, else under the one-unit hash.
    const QString upper = TextCase::upperCased(typed);
    const std::uint64_t hashes[3] = {Abbreviation::suffix3HashOfString(upper),
                                     Abbreviation::suffix2HashOfString(upper),
                                     Abbreviation::suffix1HashOfString(upper)};
    AbbreviationPtr best[3];
    std::uint64_t bestLength[3] = {0, 0, 0};
    for (const AbbreviationPtr& rule : rules.literal) {
        if (!rule->matchesPattern(typed)) {
            continue;
        }
        for (int w = 0; w < 3; ++w) {
            if (rule->suffixHash() == hashes[w] && rule->lengthOfMatch() > bestLength[w]) {
                best[w] = rule;
                bestLength[w] = rule->lengthOfMatch();
            }
        }
    }
    for (const AbbreviationPtr& rule : best) {
        if (rule) {
            return rule;
        }
    }
    for (const AbbreviationPtr& rule : rules.regex) {
        if (rule->regExMatchesPattern(typed)) {
            return rule;
        }
    }
    return nullptr;
}

void BM_MatchKeystroke(benchmark::State& state) {
    const int setCount = static_cast<int>(state.range(0));
    const GeneratedRules rules = generateRules(setCount, 100000 / setCount, 1000, 400);
    const auto index = RuleMatchIndex::build(rules.literal, rules.regex);
    // Warm the compiled patterns and their endings (built once per rule change).
    for (const QString& typed : rules.typed) {
        benchmark::DoNotOptimize(index->find(typed));
    }
    std::vector<double> indexTimes;
    std::vector<double> loopTimes;
    qsizetype next = 0;
    qsizetype found = 0;
    for (auto _ : state) {
        for (int k = 0; k < 100; ++k) {
            const QString& typed = rules.typed[next++ % rules.typed.size()];
            const std::int64_t start = nowNanoseconds();
            AbbreviationPtr match = index->find(typed);
            indexTimes.push_back(static_cast<double>(nowNanoseconds() - start));
            found += match ? 1 : 0;
            benchmark::DoNotOptimize(match);
        }
        const QString& typed = rules.typed[next % rules.typed.size()];
        const std::int64_t start = nowNanoseconds();
        AbbreviationPtr looped = loopFind(rules, typed);
        loopTimes.push_back(static_cast<double>(nowNanoseconds() - start));
        benchmark::DoNotOptimize(looped);
    }
    const double indexMedian = median(indexTimes);
    const double loopMedian = median(loopTimes);
    state.counters["median_us"] = indexMedian / 1000.0;
    state.counters["loop_median_us"] = loopMedian / 1000.0;
    state.counters["x_baseline"] = indexMedian / loopMedian;
    state.counters["speedup"] = loopMedian / indexMedian;
    state.counters["matched_share"] = static_cast<double>(found) / static_cast<double>(indexTimes.size());
}
BENCHMARK(BM_MatchKeystroke)->Arg(1)->Arg(10)->Iterations(bench_smoke::iterations(200))->Unit(benchmark::kMillisecond);

void BM_BuildMatchIndex(benchmark::State& state) {
    const GeneratedRules rules = generateRules(1, 100000, 1, 16);
    std::vector<double> buildTimes;
    std::vector<double> passTimes;
    for (auto _ : state) {
        std::int64_t start = nowNanoseconds();
        std::uint64_t sum = 0;
        for (const AbbreviationPtr& rule : rules.literal) {
            sum += rule->suffixHash() + static_cast<std::uint64_t>(rule->abbreviation().size());
        }
        passTimes.push_back(static_cast<double>(nowNanoseconds() - start));
        benchmark::DoNotOptimize(sum);
        start = nowNanoseconds();
        auto index = RuleMatchIndex::build(rules.literal, rules.regex);
        buildTimes.push_back(static_cast<double>(nowNanoseconds() - start));
        benchmark::DoNotOptimize(index);
    }
    state.counters["build_ms"] = median(buildTimes) / 1e6;
    state.counters["pass_ms"] = median(passTimes) / 1e6;
    state.counters["x_baseline"] = median(buildTimes) / median(passTimes);
}
BENCHMARK(BM_BuildMatchIndex)->Iterations(bench_smoke::iterations(10))->Unit(benchmark::kMillisecond);

}  // namespace
