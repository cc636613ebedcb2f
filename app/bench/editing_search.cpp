// One keystroke in the set editor's search field with 100,000 rules in 10
// sets: every set filtered, the set table's counts and the selected set's
// rules shown again. Counters: `median_ms` of the keystroke, `filter_median_ms`
// of the set list's own filtering of the same sets with the same text,
// `x_baseline` their ratio (goal: within 1.5).
#include <benchmark/benchmark.h>

#include "common/BenchSmoke.h"

#include <QApplication>
#include <QLineEdit>
#include <QTemporaryDir>

#include "common/BenchTiming.h"
#include "common/RuleGenerator.h"
#include "common/SetListBench.h"
#include "foundation/LWDefaults.h"
#include "model/setlist/InMemorySetListStore.h"
#include "model/setlist/SetStorage.h"
#include "windows/editor/SetEditorTables.h"
#include "windows/editor/SetStorageSetList.h"
#include "windows/editor/editing/RuleSearch.h"

namespace {

using bench_rules::median;
using bench_rules::nowNanoseconds;

QString wordFor(int n) {
    static const char* words[] = {"alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf",
                                  "hotel", "india", "juliett", "kilo", "lima", "mike"};
    return QString::fromLatin1(words[n % 13]);
}

void BM_SearchKeystroke(benchmark::State& state) {
    bench_rules::installBenchServices();
    auto store = std::make_shared<InMemorySetListStore>();
    for (int s = 0; s < 10; ++s) {
        QList<std::pair<QString, QString>> rules;
        for (int r = 0; r < bench_smoke::size(10000); ++r) {
            const int n = s * bench_smoke::size(10000) + r;
            rules.append({QStringLiteral("k%1").arg(n),
                          QStringLiteral("%1 %2 note %3").arg(wordFor(n), wordFor(n / 13)).arg(n)});
        }
        store->addStoredSet(QStringLiteral("Set %1").arg(s), rules, s + 1);
    }
    auto scheduler = std::make_shared<bench_setlist::DrainedScheduler>();
    SetStorage storage(store, scheduler);
    storage.loadSets(false);
    editor::SetStorageSetList sets(storage);
    QTemporaryDir profile;
    LWDefaults defaults(LWDefaults::Options{profile.path(), [] { return QVariantMap{}; }, {}});
    editor::SetEditorTables tables(sets, defaults);
    tables.reloadSets();
    QLineEdit field;
    editor::editing::RuleSearch search(tables, &field);
    const QStringList texts = {"alpha delta", "alpha delt", "alpha del"};
    for (AbbreviationSet* set : storage.setsWithoutHeaders()) {
        set->filterAbbreviations(QStringLiteral("warm"));  // the texts held, as after the first search
    }
    std::vector<double> keystrokes;
    std::vector<double> filters;
    int round = 0;
    for (auto _ : state) {
        const QString text = texts[round++ % texts.size()];
        std::int64_t start = nowNanoseconds();
        field.setText(text);
        search.searchUsingToolbarTextField();
        keystrokes.push_back(static_cast<double>(nowNanoseconds() - start) / 1e6);
        start = nowNanoseconds();
        for (AbbreviationSet* set : storage.setsWithoutHeaders()) {
            set->filterAbbreviations(text);
        }
        filters.push_back(static_cast<double>(nowNanoseconds() - start) / 1e6);
    }
    state.counters["shown_rules"] = tables.ruleModel().rowCount();
    state.counters["median_ms"] = median(keystrokes);
    state.counters["filter_median_ms"] = median(filters);
    state.counters["x_baseline"] = median(keystrokes) / median(filters);
}
BENCHMARK(BM_SearchKeystroke)->Iterations(bench_smoke::iterations(15))->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
