// TextExpander import speed.
// BM_Translate: translating a 1 MB snippet of mixed markers against 100 KB of
//   the same mix. Counters `large_ms`, `small_ms`, `x_baseline` =
//   large_ms / small_ms (target: at most 12, linear would be 10).
// BM_ImportFile: importing a settings file of 20,000 snippets against parsing
//   the same file with libplist alone. Counters `import_ms`, `plist_ms`,
//   `x_baseline` = import_ms / plist_ms (target: at most 5).
// Times are the thread's processor time, medians of the iterations.
#include <benchmark/benchmark.h>

#include "common/BenchSmoke.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <plist/plist.h>

#include "common/BenchTiming.h"
#include "common/RuleGenerator.h"
#include "exchange/foreign/TextExpanderImport.h"
#include "exchange/foreign/TextExpanderTranslation.h"

namespace {

using bench_rules::median;
using bench_rules::threadCpuNanoseconds;

QString mixedSnippet(qsizetype bytes) {
    static const QString piece = QStringLiteral(
        "Dear %fill:Name%, on %A %d.%m.%Y at %H:%M we meet. %%d is literal; "
        "%fillpopup:name=Room:red:blue:default=green% %fillpart:name=Extra%more text%fillpartend% "
        "%filltext:name=City:default=Berlin% due %@+3D%Y {braces} %snippet:sig% %clipboard%|\n");
    QString text;
    text.reserve(bytes + piece.size());
    while (text.size() < bytes) {
        text += piece;
    }
    text.truncate(bytes);
    return text + QStringLiteral("%<%>");
}

void BM_Translate(benchmark::State& state) {
    const QString large = mixedSnippet(bench_smoke::size(1024 * 1024));
    const QString small = mixedSnippet(bench_smoke::size(100 * 1024));
    std::vector<double> largeMs;
    std::vector<double> smallMs;
    for (auto _ : state) {
        std::int64_t start = threadCpuNanoseconds();
        benchmark::DoNotOptimize(exchange::foreign::translateTEText(large));
        largeMs.push_back(static_cast<double>(threadCpuNanoseconds() - start) / 1e6);
        start = threadCpuNanoseconds();
        benchmark::DoNotOptimize(exchange::foreign::translateTEText(small));
        smallMs.push_back(static_cast<double>(threadCpuNanoseconds() - start) / 1e6);
    }
    state.counters["large_ms"] = median(largeMs);
    state.counters["small_ms"] = median(smallMs);
    state.counters["x_baseline"] = median(largeMs) / median(smallMs);
}
BENCHMARK(BM_Translate)->Iterations(bench_smoke::iterations(7))->Unit(benchmark::kMillisecond);

QByteArray settingsFile(int snippets) {
    plist_t root = plist_new_dict();
    plist_t list = plist_new_array();
    for (int i = 0; i < snippets; ++i) {
        plist_t snippet = plist_new_dict();
        plist_dict_set_item(snippet, "uuidString", plist_new_string(QByteArray::number(i).constData()));
        plist_dict_set_item(snippet, "abbreviation", plist_new_string(("ab" + QByteArray::number(i)).constData()));
        plist_dict_set_item(snippet, "plainText",
                            plist_new_string(("Regards %fill:Name% on %d.%m.%Y, item " + QByteArray::number(i))
                                                 .constData()));
        plist_dict_set_item(snippet, "snippetType", plist_new_uint(0));
        plist_dict_set_item(snippet, "label", plist_new_string("label"));
        plist_array_append_item(list, snippet);
    }
    plist_dict_set_item(root, "snippetsTE3", list);
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(root, &xml, &length);
    QByteArray bytes(xml, static_cast<qsizetype>(length));
    free(xml);
    plist_free(root);
    return bytes;
}

void BM_ImportFile(benchmark::State& state) {
    bench_rules::installBenchServices();
    QTemporaryDir folder;
    const QString path = QDir(folder.path()).filePath(QStringLiteral("Bench.textexpander"));
    const int snippets = bench_smoke::size(20000);
    const QByteArray bytes = settingsFile(snippets);
    {
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
    }
    std::vector<double> importMs;
    std::vector<double> plistMs;
    for (auto _ : state) {
        std::int64_t start = threadCpuNanoseconds();
        const exchange::ImportedSets result = exchange::foreign::importTextExpanderFile(path);
        importMs.push_back(static_cast<double>(threadCpuNanoseconds() - start) / 1e6);
        if (result.failed() || result.sets.empty() || result.sets.front()->count() != snippets) {
            state.SkipWithError("the import did not read every snippet");
            return;
        }
        start = threadCpuNanoseconds();
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        const QByteArray data = file.readAll();
        plist_t root = nullptr;
        plist_from_xml(data.constData(), static_cast<uint32_t>(data.size()), &root);
        benchmark::DoNotOptimize(root);
        plist_free(root);
        plistMs.push_back(static_cast<double>(threadCpuNanoseconds() - start) / 1e6);
    }
    state.counters["import_ms"] = median(importMs);
    state.counters["plist_ms"] = median(plistMs);
    state.counters["x_baseline"] = median(importMs) / median(plistMs);
}
BENCHMARK(BM_ImportFile)->Iterations(bench_smoke::iterations(5))->Unit(benchmark::kMillisecond);

}  // namespace
