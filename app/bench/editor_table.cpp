// Showing a 100,000-rule set in the set editor's rule table, offscreen: sort
// the set (as the table shows it) by the stored abbreviation order (case-insensitive, digit runs by value),
// reset the model and fetch the first 50 rows of both text columns, as the
// table does for the rows it draws.
//
// Baseline: sorting the same abbreviations alone with the same comparison
// (StringExtensions::caseInsensitiveNumericCompare on each pair).
// Counters: `show_ms`, `baseline_ms`; `x_baseline` is show / baseline
// (target: at most 2).
#include <benchmark/benchmark.h>

#include "common/BenchSmoke.h"

#include <QApplication>
#include <algorithm>

#include "common/BenchTiming.h"
#include "common/RuleGenerator.h"
#include "foundation/text/StringExtensions.h"
#include "windows/editor/EditorTables.h"

namespace {

using namespace bench_rules;

void BM_ShowLargeSet(benchmark::State& state) {
    GeneratedRules rules = generateRules(1, 100000, 0, 0);
    AbbreviationSet* set = rules.sets.front().get();
    // Mixed case and digit runs, so both the folding and the numeric runs count.
    unsigned seed = 11;
    qsizetype n = 0;
    for (const AbbreviationPtr& rule : set->list()) {
        QString a = rule->abbreviation();
        if (++n % 3 == 0) {
            a = a.toUpper() + QString::number(seed++ % 1000);
        }
        rule->setAbbreviation(a);
    }
    QStringList abbreviations;
    for (const AbbreviationPtr& rule : set->list()) {
        abbreviations.append(rule->abbreviation());
    }
    // Showing sorts the set itself: each run starts from the unsorted order.
    const QList<AbbreviationPtr> unsorted = set->list();
    editor::RuleTableModel model;
    std::vector<double> shows;
    std::vector<double> baselines;
    for (auto _ : state) {
        QStringList copy = abbreviations;
        std::int64_t start = threadCpuNanoseconds();
        std::stable_sort(copy.begin(), copy.end(), [](const QString& a, const QString& b) {
            return StringExtensions::caseInsensitiveNumericCompare(a, b) < 0;
        });
        baselines.push_back(static_cast<double>(threadCpuNanoseconds() - start));
        benchmark::DoNotOptimize(copy.front());

        set->adoptSortedOrder(unsorted);
        start = threadCpuNanoseconds();
        model.showSet(set, editor::defaultSortDescriptors());
        for (int row = 0; row < 50; ++row) {
            for (int column : {0, 1}) {
                benchmark::DoNotOptimize(model.data(model.index(row, column), Qt::DisplayRole));
            }
        }
        shows.push_back(static_cast<double>(threadCpuNanoseconds() - start));
        model.showSet(nullptr, {});
    }
    const double show = median(shows);
    const double baseline = median(baselines);
    state.counters["show_ms"] = show / 1e6;
    state.counters["baseline_ms"] = baseline / 1e6;
    state.counters["x_baseline"] = show / baseline;
}
BENCHMARK(BM_ShowLargeSet)->Iterations(bench_smoke::iterations(10))->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
