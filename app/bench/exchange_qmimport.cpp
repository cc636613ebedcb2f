// Reading a ".qmimport" of 100,000 rules into set objects (unscrambling,
// decoding the keyed archive through its limits, building the set and its
// rules) against parsing the same archive bytes with libplist alone.
// Counters: `median_ms` and `cpu_median_ms` of the import read (wall clock
// and processor time), `plist_median_ms` and `plist_cpu_median_ms` of the
// parse, `x_baseline` the ratio of processor times (target: within 3) and
// `x_baseline_wall` that of the wall clock.
#include <benchmark/benchmark.h>

#include "common/BenchSmoke.h"

#include <QFile>
#include <QTemporaryDir>

#include <plist/plist.h>

#include "common/BenchTiming.h"
#include "common/RuleGenerator.h"
#include "exchange/OwnSetFiles.h"
#include "model/setfiles/KeyedArchive.h"
#include "model/setfiles/SetFiles.h"

namespace {

using bench_rules::median;
using bench_rules::nowNanoseconds;
using bench_rules::threadCpuNanoseconds;

QByteArray compactFileOf(int ruleCount) {
    auto set = std::make_shared<AbbreviationSet>();
    set->setVisibleName(QStringLiteral("Bench"));
    QList<AbbreviationPtr> rules;
    rules.reserve(ruleCount);
    for (int i = 0; i < ruleCount; ++i) {
        AbbreviationPtr rule = Abbreviation::abbreviationWithExpansion(
            QStringLiteral("abbr%1").arg(i), QStringLiteral("The expansion text of rule number %1.").arg(i));
        rule->setRank(i + 1.0);
        rules.append(rule);
    }
    set->setList(rules);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bench.qmimport"));
    if (!SetFiles::exportCompact(*set, path, QDateTime::currentDateTimeUtc())) {
        return {};
    }
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

void BM_ReadQmimport(benchmark::State& state) {
    bench_rules::installBenchServices();
    const int ruleCount = static_cast<int>(state.range(0));
    const QByteArray bytes = compactFileOf(ruleCount);
    if (bytes.isEmpty()) {
        state.SkipWithError("the file could not be written");
        return;
    }
    QByteArray plain = bytes;
    ArchiveScrambler::prepareArchiveData(plain);
    std::vector<double> reads;
    std::vector<double> parses;
    std::vector<double> readsCpu;
    std::vector<double> parsesCpu;
    qsizetype read = 0;
    // The read keeps its set until the iteration ends; the parse frees its
    // tree, as the read frees its own. The sides take turns going first, so
    // that neither always runs on memory the other just gave back.
    auto readSide = [&bytes, &reads, &readsCpu, &read] {
        const std::int64_t start = nowNanoseconds();
        const std::int64_t cpu = threadCpuNanoseconds();
        exchange::OwnSetRead result = exchange::readCompactSetData(bytes, QStringLiteral("b.qmimport"));
        readsCpu.push_back(static_cast<double>(threadCpuNanoseconds() - cpu) / 1e6);
        reads.push_back(static_cast<double>(nowNanoseconds() - start) / 1e6);
        read = result.set ? result.set->count() : 0;
        return result;
    };
    auto parseSide = [&plain, &parses, &parsesCpu] {
        const std::int64_t start = nowNanoseconds();
        const std::int64_t cpu = threadCpuNanoseconds();
        plist_t root = nullptr;
        plist_from_bin(plain.constData(), static_cast<uint32_t>(plain.size()), &root);
        benchmark::DoNotOptimize(root);
        plist_free(root);
        parsesCpu.push_back(static_cast<double>(threadCpuNanoseconds() - cpu) / 1e6);
        parses.push_back(static_cast<double>(nowNanoseconds() - start) / 1e6);
    };
    int turn = 0;
    for (auto _ : state) {
        exchange::OwnSetRead result;
        if (turn++ % 2 == 0) {
            result = readSide();
            parseSide();
        } else {
            parseSide();
            result = readSide();
        }
        benchmark::DoNotOptimize(result.set.get());
    }
    if (read != ruleCount) {
        state.SkipWithError("the file did not read back whole");
        return;
    }
    state.counters["rules"] = static_cast<double>(read);
    state.counters["median_ms"] = median(reads);
    state.counters["plist_median_ms"] = median(parses);
    state.counters["x_baseline_wall"] = median(reads) / median(parses);
    // The ratio of processor time: on a machine shared with other work the
    // wall clock also counts waiting.
    state.counters["cpu_median_ms"] = median(readsCpu);
    state.counters["plist_cpu_median_ms"] = median(parsesCpu);
    state.counters["x_baseline"] = median(readsCpu) / median(parsesCpu);
}
BENCHMARK(BM_ReadQmimport)->Arg(bench_smoke::size(100000))->Iterations(bench_smoke::iterations(6))->Unit(benchmark::kMillisecond);

}  // namespace
