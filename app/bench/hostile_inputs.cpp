// Outside input built to be expensive, at two sizes: every benchmark runs the
// same operation on an input of size 1x and on one of size 10x in each
// iteration, and the counter `x_1x` is the median time at 10x divided by the
// median time at 1x. Work that grows with the input gives about 10, work
// that grows with its square about 100 (target: under 15). The inputs are
// those that once froze the program:
//   - NestedSlashMarkers: an expansion of "{/" n times then "}" n times,
//     processed whole (20 and 200 levels; 200 is as deep as markers nest).
//   - DottedLinkHost: the link "quillmate://" + "a." n times + "?x=1"
//     dispatched with the catch-all registered (3,200 and 32,000 labels).
//   - ConflictOfNonWordUnits: the conflict question for a rule whose
//     abbreviation is n "{" (2,000 and 20,000), added to a set's conflict
//     index beside it, as adding such a rule asks it.
//   - PreprocessingPairs: the pairs a preprocessing script gives, applied to
//     an expansion of a thousand characters (1,000 and 10,000 pairs, one key
//     given twice in every ten); `ms_40000` is the 40,000 pairs that once
//     held the main thread for 14 s, of which only the bound is taken.
//   - DeepZipEntry: an archive whose one entry lies n folders deep (200 and
//     2,000), refused.
//   - SettingsOfBadLines, SettingsOfOneBigKey: a damaged settings file read
//     and summed up for the person as the start does: lines of one quote
//     each (1.6 and 16 MB) and one key of 1.5 and 15 MB.
//   - ZipEntriesAtTheDepthCap: an archive of n files in one folder as deep as
//     allowed (100 and 1,000), unpacked, listed and removed; and archives of
//     100 and 1,000 files each in its own chain of folders that deep
//     (`ms_chains100`, `ms_chains1000`: refused by the folder cap).
#include <benchmark/benchmark.h>

#include "common/BenchSmoke.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <archive.h>
#include <archive_entry.h>

#include <chrono>
#include <stdexcept>
#include <vector>

#include "common/BenchTiming.h"
#include "common/ExpansionBenchSupport.h"
#include "exchange/foreign/SecureUnpack.h"
#include "expansion/ExpansionPreprocessing.h"
#include "foundation/LWDefaultsFile.h"
#include "foundation/QMURLCommands.h"
#include "model/Abbreviation.h"
#include "model/PrefixList.h"

namespace hostile_bench {
namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

// Runs `small()` and `large()` in every iteration and reports the ratio of
// their median times (a machine shared with other work delays single runs,
// of files most of all).
template <typename Small, typename Large>
void compareSizes(benchmark::State& state, Small&& small, Large&& large) {
    std::vector<double> smallTimes;
    std::vector<double> largeTimes;
    for (auto _ : state) {
        auto start = Clock::now();
        small();
        smallTimes.push_back(seconds(Clock::now() - start));
        start = Clock::now();
        large();
        largeTimes.push_back(seconds(Clock::now() - start));
    }
    const double largeMedian = bench_rules::median(largeTimes);
    state.counters["x_1x"] = largeMedian / bench_rules::median(smallTimes);
    state.counters["ms_10x"] = largeMedian * 1e3;
}

// ------------------------------------------------------------------ markers

QString nestedSlashes(int levels) {
    return QStringLiteral("{/").repeated(levels) + QString(levels, QLatin1Char('}'));
}

void BM_NestedSlashMarkers(benchmark::State& state) {
    const ExpansionRule small = expansion_bench::ruleWithExpansion(nestedSlashes(20));
    const ExpansionRule large = expansion_bench::ruleWithExpansion(nestedSlashes(200));
    const auto process = [](const ExpansionRule& rule) {
        ExpansionProcessor processor(rule, QStringLiteral("xab"), expansion_bench::fixedMoment());
        benchmark::DoNotOptimize(processor.processExpansion().length());
    };
    compareSizes(state, [&] { process(small); }, [&] { process(large); });
}
BENCHMARK(BM_NestedSlashMarkers)->Unit(benchmark::kMillisecond);

// -------------------------------------------------------------------- links

QString dottedLink(int labels) {
    return QStringLiteral("quillmate://") + QStringLiteral("a.").repeated(labels) + QStringLiteral("?x=1");
}

void BM_DottedLinkHost(benchmark::State& state) {
    QMURLCommands commands;
    int ran = 0;
    const auto none = [&ran](const QUrl&, QMURLOrigin) -> std::optional<QVariant> {
        ++ran;
        return std::nullopt;
    };
    for (const char* name : {"*", "quit", "open", "vcheck", "updateplist", "search", "appsetting", "pref",
                             "statistics"}) {
        commands.registerCommand(QString::fromLatin1(name), none);
    }
    const QString small = dottedLink(3'200);
    const QString large = dottedLink(32'000);
    compareSizes(
        state, [&] { commands.dispatch(QUrl(small), QMURLOrigin::Link); },
        [&] { commands.dispatch(QUrl(large), QMURLOrigin::Link); });
    state.counters["ran"] = ran;
}
BENCHMARK(BM_DottedLinkHost)->Unit(benchmark::kMillisecond);

// ------------------------------------------------------------ conflict index

void BM_ConflictOfNonWordUnits(benchmark::State& state) {
    const auto question = [](qsizetype braces) {
        PrefixList index;
        const AbbreviationPtr other =
            Abbreviation::abbreviationWithExpansion(QStringLiteral("abc"), QStringLiteral("x"));
        const AbbreviationPtr added =
            Abbreviation::abbreviationWithExpansion(QString(braces, u'{'), QStringLiteral("x"));
        index.addAbbreviationPrefixes(other.get());
        index.addAbbreviationPrefixes(added.get());
        benchmark::DoNotOptimize(index.abbreviationInConflictWith(*added));
        return index.entriesVisitedByLastQuestion();
    };
    std::size_t visited = 0;
    compareSizes(
        state, [&] { question(2'000); }, [&] { visited = question(20'000); });
    state.counters["visited_10x"] = static_cast<double>(visited);
}
BENCHMARK(BM_ConflictOfNonWordUnits)->Unit(benchmark::kMillisecond);

// ------------------------------------------------------- preprocessing pairs

void BM_PreprocessingPairs(benchmark::State& state) {
    const auto pairs = [](int count) {
        ExpansionPreprocessing::Replacements made;
        for (int i = 0; i < count; ++i) {
            // Every tenth pair gives a key of the pair before again.
            const int key = i % 10 == 9 ? i - 1 : i;
            made.append({QStringLiteral("<key%1>").arg(key), QStringLiteral("value %1").arg(i)});
        }
        return made;
    };
    QString expansion;
    for (int i = 0; expansion.size() < 1'000; i += 37) {
        expansion += QStringLiteral("Dear <key%1>, ").arg(i);
    }
    const ExpansionPreprocessing::Replacements small = pairs(1'000);
    const ExpansionPreprocessing::Replacements large = pairs(10'000);
    const ExpansionPreprocessing::Replacements hostile = pairs(40'000);
    const auto apply = [&expansion](const ExpansionPreprocessing::Replacements& given) {
        QString text = expansion;
        benchmark::DoNotOptimize(ExpansionPreprocessing::applyReplacements(text, given).pairsLeftOut);
        benchmark::DoNotOptimize(text.size());
    };
    compareSizes(state, [&] { apply(small); }, [&] { apply(large); });
    const auto start = Clock::now();
    apply(hostile);
    state.counters["ms_40000"] = seconds(Clock::now() - start) * 1e3;
}
BENCHMARK(BM_PreprocessingPairs)->Unit(benchmark::kMillisecond);

// --------------------------------------------------------------------- zips

// Writes a zip of the given files (name, contents).
QString writeZip(const QString& path, const QStringList& names) {
    archive* zip = archive_write_new();
    archive_write_set_format_zip(zip);
    if (archive_write_open_filename(zip, QFile::encodeName(path).constData()) != ARCHIVE_OK) {
        throw std::runtime_error("cannot write the archive");
    }
    for (const QString& name : names) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, name.toUtf8().constData());
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, 0644);
        archive_entry_set_size(entry, 2);
        archive_write_header(zip, entry);
        archive_write_data(zip, "{}", 2);
        archive_entry_free(entry);
    }
    archive_write_close(zip);
    archive_write_free(zip);
    return path;
}

void BM_DeepZipEntry(benchmark::State& state) {
    QTemporaryDir folder;
    const QString small =
        writeZip(folder.filePath("small.zip"), {QStringLiteral("d/").repeated(200) + "x.json"});
    const QString large =
        writeZip(folder.filePath("large.zip"), {QStringLiteral("d/").repeated(2'000) + "x.json"});
    bool refused = true;
    const auto unpack = [&](const QString& zip) {
        refused = !exchange::foreign::unpackZip(zip, folder.path()).ok() && refused;
    };
    compareSizes(state, [&] { unpack(small); }, [&] { unpack(large); });
    if (!refused) {
        state.SkipWithError("an entry deeper than the cap was unpacked");
    }
}
BENCHMARK(BM_DeepZipEntry)->Unit(benchmark::kMillisecond);

void BM_ZipEntriesAtTheDepthCap(benchmark::State& state) {
    QTemporaryDir folder;
    const QString chain =
        QStringLiteral("d/").repeated(exchange::foreign::UnpackLimits{}.maxDepth - 1);
    // Files in one folder as deep as allowed: what such an archive may hold.
    const auto inOneFolder = [&chain](int count) {
        QStringList names;
        for (int i = 0; i < count; ++i) {
            names.append(chain + QStringLiteral("f%1.json").arg(i));
        }
        return names;
    };
    const QString small = writeZip(folder.filePath("small.zip"), inOneFolder(100));
    const QString large = writeZip(folder.filePath("large.zip"), inOneFolder(1'000));
    qsizetype listed = 0;
    const auto unpackAndList = [&](const QString& zip) {
        const exchange::foreign::UnpackedArchive unpacked = exchange::foreign::unpackZip(zip, folder.path());
        listed = exchange::foreign::regularFilesBelow(unpacked.folder()).size();
    };
    compareSizes(state, [&] { unpackAndList(small); }, [&] { unpackAndList(large); });
    state.counters["files_10x"] = static_cast<double>(listed);
    // Each file in its own chain of folders (100 and 1,000 chains): refused
    // from the archive's directory by the folder cap.
    const auto chains = [&chain](int count) {
        QStringList names;
        for (int i = 0; i < count; ++i) {
            names.append(QStringLiteral("f%1/").arg(i) + chain + "x.json");
        }
        return names;
    };
    const QString chains100 = writeZip(folder.filePath("chains100.zip"), chains(100));
    const QString chains1000 = writeZip(folder.filePath("chains1000.zip"), chains(1'000));
    std::vector<double> refusals;
    for (const QString& zip : {chains100, chains1000}) {
        const auto start = Clock::now();
        const bool refused = !exchange::foreign::unpackZip(zip, folder.path()).ok();
        refusals.push_back(seconds(Clock::now() - start));
        if (!refused) {
            state.SkipWithError("an archive of thousands of folders was unpacked");
        }
    }
    state.counters["ms_chains100"] = refusals[0] * 1e3;
    state.counters["ms_chains1000"] = refusals[1] * 1e3;
}
BENCHMARK(BM_ZipEntriesAtTheDepthCap)->Unit(benchmark::kMillisecond)->Iterations(bench_smoke::iterations(5));

// ------------------------------------------------------------ settings file

// A damaged settings file read as the start reads it, with the sentence the
// person is told: lines of one quote each (1.6 and 16 MB, the reader's
// bound) and one key of 1.5 and 15 MB.
void readDamagedSettings(const QByteArray& bytes) {
    const LWDefaultsFile::Decoded decoded = LWDefaultsFile::decode(bytes);
    benchmark::DoNotOptimize(LWDefaultsFile::problemSummary(decoded));
}

void BM_SettingsOfBadLines(benchmark::State& state) {
    const QByteArray small = QByteArray("\"\n").repeated(800 * 1024);
    const QByteArray large = QByteArray("\"\n").repeated(8 * 1024 * 1024 - 1);
    compareSizes(state, [&] { readDamagedSettings(small); }, [&] { readDamagedSettings(large); });
}
BENCHMARK(BM_SettingsOfBadLines)->Unit(benchmark::kMillisecond)->Iterations(bench_smoke::iterations(5));

void BM_SettingsOfOneBigKey(benchmark::State& state) {
    const auto withKey = [](qsizetype bytes) {
        return "{\"" + QByteArray(bytes, 'k') + "\": null}\n";
    };
    const QByteArray small = withKey(1536 * 1024);
    const QByteArray large = withKey(15 * 1024 * 1024);
    compareSizes(state, [&] { readDamagedSettings(small); }, [&] { readDamagedSettings(large); });
}
BENCHMARK(BM_SettingsOfOneBigKey)->Unit(benchmark::kMillisecond)->Iterations(bench_smoke::iterations(5));

}  // namespace
}  // namespace hostile_bench

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    expansion_bench::ExpansionBenchEnvironment environment;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
