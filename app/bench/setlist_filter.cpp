// Filtering 100,000 rules (1 set, or 10 sets of 10,000) with 1 and with 3
// words, with the expansions held and with them not loaded yet. Counters:
// `median_ms` of filtering every set, `loop_median_ms` of a plain loop that
// tests the same words on the held texts with a case-insensitive contains,
// `x_baseline` their ratio, and `store_calls_per_pass`: the questions to the
// store in one pass over unloaded rules (one batch per set, never one per rule).
#include <benchmark/benchmark.h>

#include "common/BenchSmoke.h"


#include "common/BenchTiming.h"
#include "common/RuleGenerator.h"
#include "common/SetListBench.h"
#include "model/setlist/InMemorySetListStore.h"
#include "model/setlist/SetStorage.h"

namespace {

using namespace bench_setlist;
using bench_rules::median;
using bench_rules::nowNanoseconds;

QString wordFor(int n) {
    static const char* words[] = {"alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf",
                                  "hotel", "india", "juliett", "kilo", "lima", "mike"};
    return QString::fromLatin1(words[n % 13]);
}

void BM_Filter(benchmark::State& state) {
    bench_rules::installBenchServices();
    const int setCount = static_cast<int>(state.range(0));
    const int wordCount = static_cast<int>(state.range(1));
    const bool loaded = state.range(2) != 0;
    auto store = std::make_shared<InMemorySetListStore>();
    for (int s = 0; s < setCount; ++s) {
        QList<std::pair<QString, QString>> rules;
        const int per = bench_smoke::size(100000) / setCount;
        rules.reserve(per);
        for (int r = 0; r < per; ++r) {
            const int n = s * per + r;
            rules.append({QStringLiteral("k%1").arg(n), QStringLiteral("%1 %2 %3 note %4")
                                                           .arg(wordFor(n), wordFor(n / 13), wordFor(n / 169))
                                                           .arg(n)});
        }
        store->addStoredSet(QStringLiteral("Set %1").arg(s), rules, s + 1);
    }
    auto scheduler = std::make_shared<DrainedScheduler>();
    SetStorage storage(store, scheduler);
    const QStringList words = QStringList{"alpha", "Delta", "note"}.mid(0, wordCount);
    const QString filter = words.join(QLatin1Char(' '));
    std::vector<double> times;
    std::vector<double> loops;
    double calls = 0;
    qsizetype found = 0;
    for (auto _ : state) {
        state.PauseTiming();
        storage.loadSets(false);
        if (loaded) {
            for (AbbreviationSet* set : storage.setsWithoutHeaders()) {
                set->filterAbbreviations(QStringLiteral("warm"));
            }
        }
        const int before = store->calls.fetchBlobs + store->calls.blobForSha;
        state.ResumeTiming();
        std::int64_t start = nowNanoseconds();
        found = 0;
        for (AbbreviationSet* set : storage.setsWithoutHeaders()) {
            set->filterAbbreviations(filter);
            found += set->filteredCount();
        }
        times.push_back(static_cast<double>(nowNanoseconds() - start) / 1e6);
        calls = store->calls.fetchBlobs + store->calls.blobForSha - before;
        start = nowNanoseconds();
        qsizetype looped = 0;
        for (AbbreviationSet* set : storage.setsWithoutHeaders()) {
            for (const AbbreviationPtr& rule : set->list()) {
                const QString text = rule->expansionString();
                bool all = true;
                for (const QString& word : words) {
                    if (!text.contains(word, Qt::CaseInsensitive) &&
                        !rule->abbreviation().contains(word, Qt::CaseInsensitive)) {
                        all = false;
                        break;
                    }
                }
                looped += all ? 1 : 0;
            }
        }
        loops.push_back(static_cast<double>(nowNanoseconds() - start) / 1e6);
        benchmark::DoNotOptimize(looped);
    }
    state.counters["found"] = static_cast<double>(found);
    state.counters["median_ms"] = median(times);
    state.counters["loop_median_ms"] = median(loops);
    state.counters["x_baseline"] = median(times) / median(loops);
    state.counters["store_calls_per_pass"] = calls;
}
BENCHMARK(BM_Filter)
    ->ArgsProduct({{1, 10}, {1, 3}, {0, 1}})
    ->ArgNames({"sets", "words", "loaded"})
    ->Iterations(bench_smoke::iterations(5))
    ->Unit(benchmark::kMillisecond);

}  // namespace
