// Quick search over 100,000 rules in 10 sets: warm queries of 1, 2 and 3
// words, fuzzy matching off and on, through the engine (keywords, recents,
// relevance, sorting, in slices with the stale check).
//
// Baseline: a plain loop of the same matcher (Abbreviation::matchRelevance
// with the same query and options) over the same rules, collecting the
// matches. Counters: `search_ms`, `baseline_ms`; `x_baseline` is search /
// baseline (target: at most 1.5). `stale_ms` is how long a search that a
// newer request made stale runs on before it stops (goal: one slice, 4 ms).
#include <benchmark/benchmark.h>

#include "common/BenchSmoke.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include "common/BenchTiming.h"
#include "common/RuleGenerator.h"
#include "foundation/LWDefaults.h"
#include "windows/quicksearch/QuickSearchEngine.h"
#include "windows/quicksearch/QuickSearchRecents.h"
#include "windows/quicksearch/QuickSearchScheduler.h"

namespace {

using namespace bench_rules;
using namespace quicksearch;

struct Corpus {
    GeneratedRules rules = generateRules(10, 10000, 0, 0);
    QList<AbbreviationSetPtr> sets;
    QStringList words;
    Corpus() {
        for (const AbbreviationSetPtr &set : rules.sets)
            sets.append(set);
        unsigned seed = 7;
        for (int i = 0; i < 3; ++i)
            words << randomWord(seed, 2, 3);
    }
};

Corpus &corpus() {
    static Corpus c;
    return c;
}

void BM_QuickSearch(benchmark::State &state) {
    Corpus &c = corpus();
    const int wordCount = int(state.range(0));
    const bool fuzzy = state.range(1) != 0;
    QTemporaryDir settingsDir;
    LWDefaults::Options options;
    options.directory = settingsDir.path();
    options.bundleReader = [] { return QVariantMap{}; };
    LWDefaults defaults(options);
    QuickSearchRecents recents(defaults);
    SearchSources sources;
    sources.searchableSets = [&c] { return c.sets; };
    sources.allSets = sources.searchableSets;
    SearchSettings settings;
    settings.fuzzyAbbreviation = settings.fuzzyExpansion = fuzzy;
    const QString text = c.words.mid(0, wordCount).join(' ');
    const QStringList words = c.words.mid(0, wordCount);
    const RelevanceQuery query = RelevanceQuery::fromWordsAndPhrases(words, {});

    std::vector<double> searches, baselines;
    std::size_t found = 0;
    for (auto _ : state) {
        std::int64_t start = threadCpuNanoseconds();
        QList<QuickSearchMatch> plain;
        for (const AbbreviationSetPtr &set : c.sets) {
            const int mask = set->quickSearchMask() | (fuzzy ? 12 : 0);
            for (const AbbreviationPtr &rule : set->list()) {
                const double r = rule->matchRelevance(query, mask);
                if (r > 0)
                    plain.append(QuickSearchMatch(rule, r));
            }
        }
        baselines.push_back(double(threadCpuNanoseconds() - start));
        benchmark::DoNotOptimize(plain.size());

        start = threadCpuNanoseconds();
        SearchJob job(text, sources, settings, &recents);
        while (!job.step(QuickSearchScheduler::slice, [] { return false; })) {
        }
        const SearchResults results = job.takeResults();
        searches.push_back(double(threadCpuNanoseconds() - start));
        found = std::size_t(results.matches.size());
    }
    const double search = median(searches), baseline = median(baselines);
    state.counters["search_ms"] = search / 1e6;
    state.counters["baseline_ms"] = baseline / 1e6;
    state.counters["x_baseline"] = search / baseline;
    state.counters["matches"] = double(found);

    // A newer request arrives right after the search started.
    SearchJob stale(text, sources, settings, &recents);
    bool newer = false;
    QElapsedTimer clock;
    clock.start();
    while (!stale.step(QuickSearchScheduler::slice, [&newer] { return newer; }))
        newer = true;
    state.counters["stale_ms"] = double(clock.nsecsElapsed()) / 1e6;
}
BENCHMARK(BM_QuickSearch)
    ->ArgsProduct({{1, 2, 3}, {0, 1}})
    ->Iterations(bench_smoke::iterations(5))
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
