// The restore of kept changes (the file the end of a refused session left),
// through the restore's own steps on the real core, as the program runs
// them off its main thread: N kept deletions that the store refuses as they
// are (rule tombstones without their set, which are dropped), beside N kept
// rules of a set the store does not have yet (the baseline). Counters:
// `deletions_ms`, `rules_ms`, the cost per record of each in microseconds,
// and `x_baseline` = deletions_ms / rules_ms. A restore of deletions that
// grows with the square of their number shows as `per_deletion_us` rising
// from 10,000 to 100,000.
#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QUuid>

#include "common/BenchSmoke.h"
#include "common/BenchTiming.h"
#include "common/RuleGenerator.h"
#include "model/recovery/UnsavedChanges.h"
#include "model/setlist/CoreSetListStore.h"
#include "model/storage/QMCore.h"

namespace {

using bench_rules::median;
using bench_rules::nowNanoseconds;

const QString keptSetUuid = QStringLiteral("2bc65d83-ed84-4115-94da-3580e10a091e");

QJsonObject keptSet() {
    return QJsonObject{{"uuid", keptSetUuid},
                       {"deleted", false},
                       {"enabled", true},
                       {"name", "Recovered"},
                       {"options", QJsonArray{"case_ignore", "expand_at_word_break"}},
                       {"purpose", "shortcut_expansion"},
                       {"rank", 50},
                       {"rule_type", "abbreviation_rules"},
                       {"timestamp", "2026-12-15T01:00:00.000Z"}};
}

QJsonObject keptRule(int i) {
    return QJsonObject{{"abbreviation", QStringLiteral("r%1").arg(i)},
                       {"abbreviation_type", "text/plain"},
                       {"deleted", false},
                       {"enabled", true},
                       {"expansion", QString::fromLatin1(QByteArray("Expansion of a kept rule").toBase64())},
                       {"expansion_encoding", "base64"},
                       {"expansion_type", "text/plain"},
                       {"options", QJsonArray{"case_match", "expand_on_match", "chain_none"}},
                       {"rank", i},
                       {"timestamp", "2026-12-15T01:00:00.000Z"},
                       {"uuid", QUuid::createUuid().toString(QUuid::WithoutBraces)},
                       {"set_uuid", keptSetUuid}};
}

// A deletion as the damaged file holds it: the rule's set is not named.
QJsonObject keptDeletion() {
    return QJsonObject{{"array", "rules"},
                       {"record", QJsonObject{{"uuid", QUuid::createUuid().toString(QUuid::WithoutBraces)},
                                              {"deleted", true},
                                              {"timestamp", "2027-01-01T00:00:00.000Z"}}}};
}

bool writeKept(const QString& path, const QJsonArray& sets, const QJsonArray& rules, const QJsonArray& deletions) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    const QJsonObject document{{"kept_at", "2026-12-15T01:00:00.000Z"},
                               {"sets", sets},
                               {"rules", rules},
                               {"deletions", deletions}};
    return file.open(QIODevice::WriteOnly) && file.write(QJsonDocument(document).toJson(QJsonDocument::Compact)) > 0;
}

// A core of its own in a fresh folder.
struct FreshCore {
    QTemporaryDir folder;
    FreshCore() {
        QMCore::forgetSetUpForTesting();
        QMCore::Hooks hooks;
        hooks.localCoreDirectory = folder.path();
        QMCore::setHooks(hooks);
        QMCore::setupCoreDirectories();
    }
    ~FreshCore() {
        QMCore::setHooks({});
        QMCore::forgetSetUpForTesting();
    }
    QString keptPath() const { return folder.filePath("Unsaved Changes/changes.json"); }
};

void BM_RestoreKept(benchmark::State& state) {
    bench_rules::installBenchServices();
    const int count = static_cast<int>(bench_smoke::size(state.range(0)));
    std::vector<double> rulesMs;
    std::vector<double> deletionsMs;
    qsizetype dropped = 0;
    for (auto _ : state) {
        state.PauseTiming();
        {
            FreshCore core;
            QJsonArray rules;
            for (int i = 0; i < count; ++i) {
                rules.append(keptRule(i));
            }
            if (!writeKept(core.keptPath(), QJsonArray{keptSet()}, rules, {})) {
                state.SkipWithError("the file could not be written");
                return;
            }
            state.ResumeTiming();
            std::int64_t start = nowNanoseconds();
            UnsavedChanges::Restored result;
            std::optional<UnsavedChanges::Kept> kept = UnsavedChanges::readForRestore(core.keptPath(), result);
            CoreSetListStore store;
            store.leavePendingDeletions();
            if (!kept || !UnsavedChanges::restoreRecords(store, std::move(*kept), result, {}, nullptr) ||
                result.rules != count) {
                state.SkipWithError("the rules were not restored");
                return;
            }
            rulesMs.push_back(static_cast<double>(nowNanoseconds() - start) / 1e6);
            state.PauseTiming();
        }
        {
            FreshCore core;
            QJsonArray deletions;
            for (int i = 0; i < count; ++i) {
                deletions.append(keptDeletion());
            }
            if (!writeKept(core.keptPath(), {}, {}, deletions)) {
                state.SkipWithError("the file could not be written");
                return;
            }
            state.ResumeTiming();
            const std::int64_t start = nowNanoseconds();
            UnsavedChanges::Restored result;
            std::optional<UnsavedChanges::Kept> kept = UnsavedChanges::readForRestore(core.keptPath(), result);
            if (!kept) {
                state.SkipWithError("the deletions were not read");
                return;
            }
            UnsavedChanges::restoreDeletions(*kept, result);
            deletionsMs.push_back(static_cast<double>(nowNanoseconds() - start) / 1e6);
            dropped = result.dropped;
        }
    }
    state.counters["rules_ms"] = median(rulesMs);
    state.counters["deletions_ms"] = median(deletionsMs);
    state.counters["per_rule_us"] = median(rulesMs) * 1000.0 / count;
    state.counters["per_deletion_us"] = median(deletionsMs) * 1000.0 / count;
    state.counters["dropped"] = static_cast<double>(dropped);
    state.counters["x_baseline"] = median(deletionsMs) / median(rulesMs);
}
BENCHMARK(BM_RestoreKept)->Arg(10000)->Arg(100000)->ArgName("records")->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
