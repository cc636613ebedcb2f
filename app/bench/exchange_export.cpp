// Exporting a set as a ".qmimport" (building the archive's objects, encoding
// them as a binary property list, scrambling and writing the file) against
// building the archive's objects alone, for 10,000 and 100,000 rules.
// Counters: `median_ms` and `cpu_median_ms` of the export (wall clock and
// processor time), `table_median_ms` and `table_cpu_median_ms` of building
// the objects, `x_baseline` the ratio of processor times and
// `x_baseline_wall` that of the wall clock; `read_cpu_median_ms` and
// `x_read` put the read of the same file beside the export.
// BM_LibplistWriter times libplist's own writer on the same property list,
// which the export used before (10,000 rules only: it is quadratic).
#include <benchmark/benchmark.h>

#include "common/BenchSmoke.h"

#include <QFile>
#include <QTemporaryDir>

#include <plist/plist.h>

#include "common/BenchTiming.h"
#include "common/RuleGenerator.h"
#include "exchange/OwnSetFiles.h"
#include "model/setfiles/KeyedArchive.h"
#include "model/setfiles/SetArchive.h"
#include "model/setfiles/SetFiles.h"

namespace {

using bench_rules::median;
using bench_rules::nowNanoseconds;
using bench_rules::threadCpuNanoseconds;

AbbreviationSetPtr benchSet(int ruleCount) {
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
    return set;
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void BM_ExportQmimport(benchmark::State& state) {
    bench_rules::installBenchServices();
    const int ruleCount = static_cast<int>(state.range(0));
    AbbreviationSetPtr set = benchSet(ruleCount);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bench.qmimport"));
    const QDateTime date = QDateTime::currentDateTimeUtc();
    std::vector<double> exports;
    std::vector<double> exportsCpu;
    std::vector<double> tables;
    std::vector<double> tablesCpu;
    bool written = true;
    // The sides take turns going first, so that neither always runs on
    // memory the other just gave back.
    auto exportSide = [&] {
        const std::int64_t start = nowNanoseconds();
        const std::int64_t cpu = threadCpuNanoseconds();
        written = SetFiles::exportCompact(*set, path, date) && written;
        exportsCpu.push_back(static_cast<double>(threadCpuNanoseconds() - cpu) / 1e6);
        exports.push_back(static_cast<double>(nowNanoseconds() - start) / 1e6);
    };
    auto tableSide = [&] {
        const std::int64_t start = nowNanoseconds();
        const std::int64_t cpu = threadCpuNanoseconds();
        const QVariantMap options = set->cleanOptions().value_or(set->setOptions());
        QVariant table = SetArchive::encodeSet(*set, options);
        benchmark::DoNotOptimize(table);
        table = QVariant();
        tablesCpu.push_back(static_cast<double>(threadCpuNanoseconds() - cpu) / 1e6);
        tables.push_back(static_cast<double>(nowNanoseconds() - start) / 1e6);
    };
    int turn = 0;
    for (auto _ : state) {
        if (turn++ % 2 == 0) {
            exportSide();
            tableSide();
        } else {
            tableSide();
            exportSide();
        }
    }
    const QByteArray bytes = readFile(path);
    std::vector<double> readsCpu;
    qsizetype read = 0;
    for (int i = 0; i < 3; ++i) {
        const std::int64_t cpu = threadCpuNanoseconds();
        exchange::OwnSetRead result = exchange::readCompactSetData(bytes, QStringLiteral("b.qmimport"));
        readsCpu.push_back(static_cast<double>(threadCpuNanoseconds() - cpu) / 1e6);
        read = result.set ? result.set->count() : 0;
    }
    if (!written || read != ruleCount) {
        state.SkipWithError("the file did not write and read back whole");
        return;
    }
    state.counters["rules"] = static_cast<double>(read);
    state.counters["file_kb"] = static_cast<double>(bytes.size()) / 1024.0;
    state.counters["median_ms"] = median(exports);
    state.counters["table_median_ms"] = median(tables);
    state.counters["x_baseline_wall"] = median(exports) / median(tables);
    // The ratio of processor time: on a machine shared with other work the
    // wall clock also counts waiting.
    state.counters["cpu_median_ms"] = median(exportsCpu);
    state.counters["table_cpu_median_ms"] = median(tablesCpu);
    state.counters["x_baseline"] = median(exportsCpu) / median(tablesCpu);
    state.counters["read_cpu_median_ms"] = median(readsCpu);
    state.counters["x_read"] = median(exportsCpu) / median(readsCpu);
}
BENCHMARK(BM_ExportQmimport)->Arg(bench_smoke::size(10000))->Arg(bench_smoke::size(100000))->Iterations(bench_smoke::iterations(6))->Unit(benchmark::kMillisecond);

// libplist's writer on the property list of the same export.
void BM_LibplistWriter(benchmark::State& state) {
    bench_rules::installBenchServices();
    const int ruleCount = static_cast<int>(state.range(0));
    AbbreviationSetPtr set = benchSet(ruleCount);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bench.qmimport"));
    if (!SetFiles::exportCompact(*set, path, QDateTime::currentDateTimeUtc())) {
        state.SkipWithError("the file could not be written");
        return;
    }
    QByteArray plain = readFile(path);
    ArchiveScrambler::prepareArchiveData(plain);
    plist_t root = nullptr;
    plist_from_bin(plain.constData(), static_cast<uint32_t>(plain.size()), &root);
    std::vector<double> writesCpu;
    uint32_t written = 0;
    for (auto _ : state) {
        const std::int64_t cpu = threadCpuNanoseconds();
        char* bytes = nullptr;
        uint32_t length = 0;
        plist_to_bin(root, &bytes, &length);
        benchmark::DoNotOptimize(bytes);
        plist_to_bin_free(bytes);
        written = length;
        writesCpu.push_back(static_cast<double>(threadCpuNanoseconds() - cpu) / 1e6);
    }
    plist_free(root);
    state.counters["rules"] = ruleCount;
    state.counters["file_kb"] = written / 1024.0;
    state.counters["ours_kb"] = static_cast<double>(plain.size()) / 1024.0;
    state.counters["cpu_median_ms"] = median(writesCpu);
}
BENCHMARK(BM_LibplistWriter)->Arg(bench_smoke::size(10000))->Iterations(bench_smoke::iterations(2))->Unit(benchmark::kMillisecond);

}  // namespace
