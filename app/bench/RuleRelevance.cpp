// The relevance of one quick-search query over 100,000 rules (abbreviations
// and expansions searched, folded texts already made), against a plain
// case-insensitive containment test of the same word in the same texts.
//
// Counters: `pass_ms` per pass over all rules (target: under 30 ms) and
// `pass_cpu_ms`, the processor time of the pass,
// `baseline_ms` for the plain test; `x_baseline` is their ratio.
#include <benchmark/benchmark.h>

#include "common/BenchSmoke.h"


#include "common/BenchTiming.h"
#include "common/RuleGenerator.h"

namespace {

using namespace bench_rules;

void BM_Relevance(benchmark::State& state) {
    GeneratedRules rules = generateRules(1, 100000, 0, 0);
    const QStringList queries = {"mai", "ab", "quick brown", "zq"};
    const int options = Abbreviation::SearchAbbreviation | Abbreviation::SearchExpansion;
    // Folded texts are made once per change of a rule: make them now.
    const RelevanceQuery warm = RelevanceQuery::fromWordsAndPhrases({"x"}, {});
    for (const AbbreviationPtr& rule : rules.literal) {
        benchmark::DoNotOptimize(rule->matchRelevance(warm, options));
    }
    std::vector<double> passes;
    std::vector<double> passCpu;
    std::vector<double> baselines;
    qsizetype next = 0;
    qsizetype hits = 0;
    for (auto _ : state) {
        const QString text = queries[next++ % queries.size()];
        const QStringList words = text.split(QLatin1Char(' '));
        std::int64_t start = nowNanoseconds();
        const std::int64_t cpuStart = threadCpuNanoseconds();
        const RelevanceQuery query = RelevanceQuery::fromWordsAndPhrases(words, {});
        for (const AbbreviationPtr& rule : rules.literal) {
            hits += rule->matchRelevance(query, options) > 0.0 ? 1 : 0;
        }
        passes.push_back(static_cast<double>(nowNanoseconds() - start));
        passCpu.push_back(static_cast<double>(threadCpuNanoseconds() - cpuStart));
        start = nowNanoseconds();
        qsizetype plain = 0;
        for (const AbbreviationPtr& rule : rules.literal) {
            bool all = true;
            for (const QString& word : words) {
                all = all && (rule->abbreviation().contains(word, Qt::CaseInsensitive) ||
                              rule->expansionString().contains(word, Qt::CaseInsensitive));
            }
            plain += all ? 1 : 0;
        }
        baselines.push_back(static_cast<double>(nowNanoseconds() - start));
        benchmark::DoNotOptimize(plain);
    }
    const double pass = median(passes);
    const double baseline = median(baselines);
    state.counters["pass_ms"] = pass / 1e6;
    state.counters["pass_cpu_ms"] = median(passCpu) / 1e6;
    state.counters["baseline_ms"] = baseline / 1e6;
    state.counters["x_baseline"] = pass / baseline;
    state.counters["hits_per_pass"] = static_cast<double>(hits) / static_cast<double>(passes.size());
}
BENCHMARK(BM_Relevance)->Iterations(bench_smoke::iterations(20))->Unit(benchmark::kMillisecond);

}  // namespace
