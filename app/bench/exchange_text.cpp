// Reading a 50,000-line tab-separated text into rules (line ends, directives,
// columns, case and whole-word words, tokens) against making the same rules
// from a ready list of (abbreviation, expansion) pairs. Counters:
// `median_ms` of the read, `pairs_median_ms` of the baseline, `x_baseline`
// their ratio (target: within 1.5).
#include <benchmark/benchmark.h>

#include "common/BenchSmoke.h"


#include "common/BenchTiming.h"
#include "common/RuleGenerator.h"
#include "exchange/TextImporters.h"

namespace {

using bench_rules::median;
using bench_rules::nowNanoseconds;
using bench_rules::threadCpuNanoseconds;

void BM_ReadText(benchmark::State& state) {
    bench_rules::installBenchServices();
    const int lineCount = static_cast<int>(state.range(0));
    QString text = QStringLiteral("newline=\\n\ntab=\\t\ncase=ignore\n");
    QList<std::pair<QString, QString>> pairs;
    pairs.reserve(lineCount);
    for (int i = 0; i < lineCount; ++i) {
        const QString abbreviation = QStringLiteral("abbr%1").arg(i);
        const QString expansion = QStringLiteral("Line one of rule %1\\nline two").arg(i);
        text += abbreviation + QLatin1Char('\t') + expansion + QStringLiteral("\tignore\twhole\n");
        pairs.append({abbreviation, QStringLiteral("Line one of rule %1\nline two").arg(i)});
    }
    std::vector<double> reads;
    std::vector<double> baselines;
    qsizetype count = 0;
    // Both sides keep their rules until the iteration ends, and they take
    // turns going first, so that neither runs on pages the other just freed.
    std::vector<double> readsCpu;
    std::vector<double> baselinesCpu;
    auto readSide = [&text, &reads, &readsCpu, &count] {
        const std::int64_t start = nowNanoseconds();
        const std::int64_t cpu = threadCpuNanoseconds();
        QList<AbbreviationPtr> rules = exchange::rulesFromText(text);
        readsCpu.push_back(static_cast<double>(threadCpuNanoseconds() - cpu) / 1e6);
        reads.push_back(static_cast<double>(nowNanoseconds() - start) / 1e6);
        count = rules.size();
        return rules;
    };
    auto baselineSide = [&pairs, &baselines, &baselinesCpu] {
        const std::int64_t start = nowNanoseconds();
        const std::int64_t cpu = threadCpuNanoseconds();
        QList<AbbreviationPtr> rules;
        rules.reserve(pairs.size());
        for (const auto& [abbreviation, expansion] : pairs) {
            AbbreviationPtr rule = Abbreviation::abbreviationWithExpansion(abbreviation, expansion);
            rule->setCaseMeaning(1);
            rule->setWholeWord(true);
            rules.append(rule);
        }
        baselinesCpu.push_back(static_cast<double>(threadCpuNanoseconds() - cpu) / 1e6);
        baselines.push_back(static_cast<double>(nowNanoseconds() - start) / 1e6);
        return rules;
    };
    int turn = 0;
    for (auto _ : state) {
        QList<AbbreviationPtr> first, second;
        if (turn++ % 2 == 0) {
            first = readSide();
            second = baselineSide();
        } else {
            first = baselineSide();
            second = readSide();
        }
        benchmark::DoNotOptimize(first.size() + second.size());
    }
    if (count != lineCount) {
        state.SkipWithError("the text did not read whole");
        return;
    }
    state.counters["rules"] = static_cast<double>(count);
    state.counters["median_ms"] = median(reads);
    state.counters["pairs_median_ms"] = median(baselines);
    state.counters["x_baseline_wall"] = median(reads) / median(baselines);
    // The ratio of processor time: on a machine shared with other work the
    // wall clock also counts waiting.
    state.counters["cpu_median_ms"] = median(readsCpu);
    state.counters["pairs_cpu_median_ms"] = median(baselinesCpu);
    state.counters["x_baseline"] = median(readsCpu) / median(baselinesCpu);
}
BENCHMARK(BM_ReadText)->Arg(bench_smoke::size(50000))->Iterations(bench_smoke::iterations(12))->Unit(benchmark::kMillisecond);

}  // namespace
