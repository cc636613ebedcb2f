// Reading a 50,000-line tab-separated text into rules (line ends, directives,
// columns, case and whole-word words, tokens) against making the same rules
// from a ready list of (abbreviation, expansion) pairs. Counters:
// `median_ms` of the read, `pairs_median_ms` of the baseline, `x_baseline`
// their ratio (target: within 1.5).
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include "common/BenchTiming.h"
#include "common/RuleGenerator.h"
#include "exchange/TextImporters.h"

namespace {

using bench_rules::median;
using bench_rules::nowNanoseconds;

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
    for (auto _ : state) {
        std::int64_t start = nowNanoseconds();
        {
            const QList<AbbreviationPtr> rules = exchange::rulesFromText(text);
            count = rules.size();
            reads.push_back(static_cast<double>(nowNanoseconds() - start) / 1e6);
        }
        start = nowNanoseconds();
        {
            QList<AbbreviationPtr> rules;
            rules.reserve(pairs.size());
            for (const auto& [abbreviation, expansion] : pairs) {
                AbbreviationPtr rule = Abbreviation::abbreviationWithExpansion(abbreviation, expansion);
                rule->setCaseMeaning(1);
                rule->setWholeWord(true);
                rules.append(rule);
            }
            benchmark::DoNotOptimize(rules.size());
            baselines.push_back(static_cast<double>(nowNanoseconds() - start) / 1e6);
        }
    }
    if (count != lineCount) {
        state.SkipWithError("the text did not read whole");
        return;
    }
    state.counters["rules"] = static_cast<double>(count);
    state.counters["median_ms"] = median(reads);
    state.counters["pairs_median_ms"] = median(baselines);
    state.counters["x_baseline"] = median(reads) / median(baselines);
}
BENCHMARK(BM_ReadText)->Arg(50000)->Iterations(7)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
