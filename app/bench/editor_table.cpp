// Showing a 100,000-rule set in the set editor's rule table, offscreen: sort
// the set (as the table shows it) by the stored abbreviation order (case-insensitive, digit runs by value),
// reset the model and fetch the first 50 rows of both text columns, as the
// table does for the rows it draws. A set this large is sorted beside the
// main thread: what is timed is the main thread's processor time from the
// showing until the sorted rows are in (taking the keys, putting the rules
// in the order found), the sort's own threads left out.
//
// Baseline: sorting the same abbreviations alone with the same comparison
// (StringExtensions::caseInsensitiveNumericCompare on each pair).
// Counters: `show_ms`, `baseline_ms`; `x_baseline` is show / baseline
// (target: at most 2); `on_main_ms` is the same showing with the whole sort
// on the main thread (as smaller sets are sorted), for comparison.
#include <benchmark/benchmark.h>

#include "common/BenchSmoke.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <limits>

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
    std::vector<double> onMain;
    std::vector<double> baselines;
    const auto show = [&] {
        set->adoptSortedOrder(unsorted);
        const std::int64_t start = threadCpuNanoseconds();
        model.showSet(set, editor::defaultSortDescriptors());
        // Waiting for the order costs the main thread no processor time.
        if (model.sorting()) {
            QEventLoop waiting;
            QObject::connect(&model, &editor::RuleTableModel::rowsSorted, &waiting, &QEventLoop::quit);
            QTimer::singleShot(60000, &waiting, &QEventLoop::quit);
            waiting.exec();
        }
        if (model.sorting()) {
            state.SkipWithError("the sorted order did not come back");
        }
        for (int row = 0; row < 50; ++row) {
            for (int column : {0, 1}) {
                benchmark::DoNotOptimize(model.data(model.index(row, column), Qt::DisplayRole));
            }
        }
        const double took = static_cast<double>(threadCpuNanoseconds() - start);
        model.showSet(nullptr, {});
        return took;
    };
    for (auto _ : state) {
        QStringList copy = abbreviations;
        const std::int64_t start = threadCpuNanoseconds();
        std::stable_sort(copy.begin(), copy.end(), [](const QString& a, const QString& b) {
            return StringExtensions::caseInsensitiveNumericCompare(a, b) < 0;
        });
        baselines.push_back(static_cast<double>(threadCpuNanoseconds() - start));
        benchmark::DoNotOptimize(copy.front());

        shows.push_back(show());
        const qsizetype besideFrom = editor::RuleTableModel::sortsBesideFrom();
        editor::RuleTableModel::setSortsBesideFrom(std::numeric_limits<qsizetype>::max());
        onMain.push_back(show());
        editor::RuleTableModel::setSortsBesideFrom(besideFrom);
    }
    const double shown = median(shows);
    const double baseline = median(baselines);
    state.counters["show_ms"] = shown / 1e6;
    state.counters["on_main_ms"] = median(onMain) / 1e6;
    state.counters["baseline_ms"] = baseline / 1e6;
    state.counters["x_baseline"] = shown / baseline;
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
