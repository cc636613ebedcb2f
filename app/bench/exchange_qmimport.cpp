// Reading a ".qmimport" of 100,000 rules into set objects (unscrambling,
// decoding the keyed archive through its limits, building the set and its
// rules) against parsing the same archive bytes with libplist alone.
// Counters: `median_ms` of the import read, `plist_median_ms` of the parse,
// `x_baseline` their ratio (target: within 3).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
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
    qsizetype read = 0;
    for (auto _ : state) {
        std::int64_t start = nowNanoseconds();
        {
            const exchange::OwnSetRead result = exchange::readCompactSetData(bytes, QStringLiteral("b.qmimport"));
            read = result.set ? result.set->count() : 0;
            reads.push_back(static_cast<double>(nowNanoseconds() - start) / 1e6);
        }
        start = nowNanoseconds();
        plist_t root = nullptr;
        plist_from_bin(plain.constData(), static_cast<uint32_t>(plain.size()), &root);
        benchmark::DoNotOptimize(root);
        plist_free(root);
        parses.push_back(static_cast<double>(nowNanoseconds() - start) / 1e6);
    }
    if (read != ruleCount) {
        state.SkipWithError("the file did not read back whole");
        return;
    }
    state.counters["rules"] = static_cast<double>(read);
    state.counters["median_ms"] = median(reads);
    state.counters["plist_median_ms"] = median(parses);
    state.counters["x_baseline"] = median(reads) / median(parses);
}
BENCHMARK(BM_ReadQmimport)->Arg(100000)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
