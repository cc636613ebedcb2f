// The program's own start and import at scale, end to end, each beside the
// core doing the same work alone:
// - BM_SetListAndMatcherOnlyStart: NOT the program's start (that is
//   bench_app_program_start, which starts the real binary): a base of
//   100,000 rules in 10 sets (imported by the core from CSV files); only the
//   set list's start (core set-up and load, rule and set objects), then the
//   matcher over the loaded sets until a typed abbreviation of the last set
//   is found, in this process. Counters: `setlist_matcher_ms`,
//   `core_load_ms` (the core's set-up and load of the same base),
//   `x_baseline`, `setlist_matcher_rss_mb`, the resident memory of a fresh
//   process of this program that started only the set list and the matcher
//   on the same base and then ran its event loop for a few seconds.
// - BM_ImportThroughProgram/0 (a CSV file) and /1 (the program's own
//   ".qmimport" set file) of 100,000 rules through the import sheet's run
//   (read, and stored, the CSV file by the core's import and the set file by
//   the program's save, on a thread of its own; placed on the main thread),
//   with a 1 ms timer on the main thread. Counters:
//   `import_ms`, `core_import_ms` (the core's import of the same rules from
//   the CSV file alone: the core reads no ".qmimport"),
//   `x_baseline` (target: at most 3), `longest_gap_ms` of the main thread's
//   timer during the run (target: under 100).
// - BM_OneEditedRuleSaved: on the started program, one rule of the large
//   base changed and its set's save written at once (what the set editor's
//   timer does on the main thread 6 s after an edit). Counter: `save_ms`
//   (target: under 100).
// - BM_SetEditorLargeSet: one set of 100,000 rules (stored by the core from
//   a CSV file) in the started program's set editor, offscreen: the set
//   opened in the rule table and drawn, a keystroke in the search field
//   (the first one, until its results are shown while the rules' texts are
//   read, then the median of the next ones, each adding a character, and one
//   deleting a character, which searches the whole set again), and one rule
//   edited in the table and its save written.
//   Each step runs from the event loop with a 1 ms timer on the main thread.
//   Counters: `open_ms`, `first_search_ms`, `search_ms`, `wider_search_ms`,
//   `edit_save_ms` (targets: under 100), `longest_gap_ms` of the timer over every step
//   (target: under 100), and `gap_<step>_ms`, the longest gap within each
//   step over all rounds.
// The base is seeded in a child process, so that the start measured here
// begins from a process that holds nothing of it.
#include <benchmark/benchmark.h>

#include "common/BenchSmoke.h"

#include <map>

#include <QApplication>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTimer>

#include <quillmate/QuillmateCoreWrapper.h>

#include <cstdio>
#include <cstring>
#include <functional>

#include <sys/wait.h>
#include <unistd.h>

#include "common/BenchTiming.h"
#include "common/LargeBase.h"
#include "common/SetListBench.h"
#include "exchange/ImportRunner.h"
#include "foundation/LWDefaults.h"
#include "exchange/SetListImport.h"
#include "keystroke/AbbreviationMatcher.h"
#include "keystroke/ActiveRuleSource.h"
#include "model/AbbreviationSet.h"
#include "model/setfiles/SetFiles.h"
#include "model/setlist/SetListStartup.h"
#include "model/storage/QMCore.h"
#include "windows/editor/SetEditorTables.h"
#include "windows/editor/SetStorageSetList.h"
#include "windows/editor/editing/RuleSearch.h"

namespace {

using bench_rules::nowNanoseconds;
using bench_large_base::csvFile;
using bench_large_base::useCoreFolder;
using bench_setlist::residentBytes;

constexpr int kSets = 10;
constexpr int kRulesPerSet = 10000;
// The rules of the whole base (and of the one large set), as the seeds and
// the CSV file hold them in this run.
int largeBaseRules() {
    return kSets * bench_smoke::size(kRulesPerSet);
}

QString& baseFolder() {
    static QString folder;
    return folder;
}

// One set of 100,000 rules, for the set editor.
QString& largeSetFolder() {
    static QString folder;
    return folder;
}

const QString kNoHeader = QStringLiteral("{\"has_header\": false}");

// The sets of the running set list, every enabled one active everywhere.
class StartedSets final : public keystroke::ActiveRuleSource {
  public:
    QList<AbbreviationSet*> setsWithoutHeaders() const override {
        SetStorage* storage = SetListStartup::storage();
        return storage != nullptr ? storage->setsWithoutHeaders() : QList<AbbreviationSet*>();
    }
    QList<AbbreviationSet*> activeSetsForApplication(const QString&) const override {
        QList<AbbreviationSet*> active;
        for (AbbreviationSet* set : setsWithoutHeaders()) {
            if (set->setIsEnabled()) {
                active.append(set);
            }
        }
        return active;
    }
};

// The program's set list started on the core folder in use, without the
// default sets a first start makes.
SetStorage* startSetList() {
    SetListStartup::Options options;
    options.createDefaults = false;
    SetListStartup::start(options);
    return SetListStartup::storage();
}

// The resident memory of a fresh process of this program that starts the
// set list and the matcher on the base, as the program does, and runs its
// event loop for a while: this process has loaded the base several times
// and keeps what its allocator holds from that.
constexpr char kStartMemoryOption[] = "--started-memory-of";

// The matcher over the started sets finds a rule of the last set.
bool findsTheLastSetsRule(keystroke::AbbreviationMatcher& matcher) {
    keystroke::FrontApplicationFacts front;
    front.pid = 4242;
    front.className = QStringLiteral("Editor");
    matcher.checkAbbreviations(front);
    return matcher.matchingAbbreviationInBuffer(QStringLiteral("ok brb")) != nullptr;
}

int reportStartedMemory(const QString& folder) {
    useCoreFolder(folder);
    startSetList();
    StartedSets source;
    keystroke::AbbreviationMatcher matcher(source);
    const bool found = findsTheLastSetsRule(matcher);
    QElapsedTimer running;
    running.start();
    while (running.elapsed() < 4000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    std::printf("%.1f\n", found ? residentBytes() / (1024.0 * 1024.0) : -1.0);
    std::fflush(stdout);
    SetListStartup::quit();
    return found ? 0 : 1;
}

double startedProcessResidentMegabytes() {
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {QString::fromLatin1(kStartMemoryOption), baseFolder()});
    if (!child.waitForFinished(120000) || child.exitCode() != 0) {
        return -1.0;
    }
    return child.readAllStandardOutput().trimmed().toDouble();
}

void BM_SetListAndMatcherOnlyStart(benchmark::State& state) {
    if (baseFolder().isEmpty()) {
        state.SkipWithError("the base could not be seeded");
        return;
    }
    std::vector<double> starts;
    std::vector<double> loads;
    bool found = false;
    for (auto _ : state) {
        // The core alone: set-up and load of the base.
        useCoreFolder(baseFolder());
        std::int64_t begin = nowNanoseconds();
        if (!QMCore::setupCoreDirectories()) {
            state.SkipWithError("the core could not load the base");
            return;
        }
        loads.push_back(static_cast<double>(nowNanoseconds() - begin) / 1e6);

        // The program: the set list's start, then the first match.
        useCoreFolder(baseFolder());
        begin = nowNanoseconds();
        startSetList();
        StartedSets source;
        keystroke::AbbreviationMatcher matcher(source);
        found = findsTheLastSetsRule(matcher);
        starts.push_back(static_cast<double>(nowNanoseconds() - begin) / 1e6);
        SetListStartup::quit();
    }
    if (!found) {
        state.SkipWithError("the typed abbreviation was not found");
        return;
    }
    state.counters["setlist_matcher_ms"] = bench_rules::median(starts);
    state.counters["core_load_ms"] = bench_rules::median(loads);
    state.counters["x_baseline"] = bench_rules::median(starts) / bench_rules::median(loads);
    state.counters["setlist_matcher_rss_mb"] = startedProcessResidentMegabytes();
}
BENCHMARK(BM_SetListAndMatcherOnlyStart)->Iterations(bench_smoke::iterations(3))->Unit(benchmark::kMillisecond);

// The same rules as the CSV file, in the program's own compact set file.
QString compactFile(const QString& folder) {
    auto set = std::make_shared<AbbreviationSet>();
    set->setVisibleName(QStringLiteral("Imported"));
    QList<AbbreviationPtr> rules;
    rules.reserve(largeBaseRules());
    for (int r = 0; r < largeBaseRules(); ++r) {
        AbbreviationPtr rule = Abbreviation::abbreviationWithExpansion(
            QStringLiteral("w99x%1q").arg(r), QStringLiteral("an expansion of about sixty bytes for rule number %1").arg(r));
        rule->setRank(r + 1.0);
        rules.append(rule);
    }
    set->setList(rules);
    const QString path = QDir(folder).filePath(QStringLiteral("Imported.qmimport"));
    return SetFiles::exportCompact(*set, path, QDateTime::currentDateTimeUtc()) ? path : QString();
}

void BM_OneEditedRuleSaved(benchmark::State& state) {
    if (baseFolder().isEmpty()) {
        state.SkipWithError("the base could not be seeded");
        return;
    }
    useCoreFolder(baseFolder());
    SetStorage* storage = startSetList();
    const QList<AbbreviationSet*> sets = storage != nullptr ? storage->setsWithoutHeaders() : QList<AbbreviationSet*>();
    if (sets.isEmpty() || sets.last()->list().isEmpty()) {
        state.SkipWithError("the program started without the base");
        return;
    }
    const AbbreviationPtr rule = sets.last()->list().first();
    std::vector<double> saves;
    int edit = 0;
    for (auto _ : state) {
        rule->setOptionForKey(QStringLiteral("edit %1").arg(++edit), QStringLiteral("benchNote"));
        const std::int64_t begin = nowNanoseconds();
        storage->flushPendingSaves();
        saves.push_back(static_cast<double>(nowNanoseconds() - begin) / 1e6);
    }
    SetListStartup::quit();
    state.counters["save_ms"] = bench_rules::median(saves);
}
BENCHMARK(BM_OneEditedRuleSaved)->Iterations(bench_smoke::iterations(5))->Unit(benchmark::kMillisecond);

// A 1 ms timer on the main thread that keeps the longest gap between its
// ticks: how long the event loop was held at one go.
class MainThreadGaps {
  public:
    MainThreadGaps() {
        ticks_.setInterval(1);
        QObject::connect(&ticks_, &QTimer::timeout, [this] {
            gap_ = std::max(gap_, static_cast<double>(sinceTick_.nsecsElapsed()) / 1e6);
            sinceTick_.restart();
        });
    }
    void start() {
        sinceTick_.start();
        ticks_.start();
    }
    void stop() { ticks_.stop(); }
    double longest() const { return gap_; }

  private:
    QElapsedTimer sinceTick_;
    double gap_ = 0.0;
    QTimer ticks_;
};

// Runs the step from the event loop with a 1 ms timer on the main thread;
// answers the step's time and the timer's longest gap, until the loop has
// been idle for a while after the step.
std::pair<double, double> timedOnMainThread(const std::function<void()>& step) {
    MainThreadGaps gaps;
    double took = -1.0;
    gaps.start();
    QTimer::singleShot(0, [&] {
        const std::int64_t begin = nowNanoseconds();
        step();
        took = static_cast<double>(nowNanoseconds() - begin) / 1e6;
    });
    QElapsedTimer after;
    while (took < 0.0 || !after.isValid() || after.elapsed() < 30) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (took >= 0.0 && !after.isValid()) {
            after.start();
        }
    }
    gaps.stop();
    return {took, gaps.longest()};
}

void BM_SetEditorLargeSet(benchmark::State& state) {
    if (largeSetFolder().isEmpty()) {
        state.SkipWithError("the large set could not be seeded");
        return;
    }
    useCoreFolder(largeSetFolder());
    SetStorage* storage = startSetList();
    if (storage == nullptr || storage->totalNumberOfAbbreviations() < largeBaseRules()) {
        state.SkipWithError("the program started without the large set");
        SetListStartup::quit();
        return;
    }
    std::vector<double> opens;
    std::vector<double> firstSearches;
    std::vector<double> searches;
    std::vector<double> widerSearches;
    std::vector<double> saves;
    double longestGap = 0.0;
    // The longest gap of each step, over every round: which step holds the
    // main thread longest.
    std::map<const std::vector<double>*, double> longestGapOf;
    int edit = 0;
    for (auto _ : state) {
        QTemporaryDir profile;
        LWDefaults defaults(LWDefaults::Options{profile.path(), [] { return QVariantMap{}; }, {}});
        editor::SetStorageSetList sets(*storage);
        editor::SetEditorTables tables(sets, defaults);
        tables.listSplitView()->resize(1200, 800);
        tables.listSplitView()->show();
        QLineEdit field;
        editor::editing::RuleSearch search(tables, &field);
        const auto note = [&](std::vector<double>& into, std::pair<double, double> measured) {
            into.push_back(measured.first);
            longestGap = std::max(longestGap, measured.second);
            double& ofStep = longestGapOf[&into];
            ofStep = std::max(ofStep, measured.second);
        };
        // Opening: the set list shown, the large set selected and drawn.
        note(opens, timedOnMainThread([&] {
                 tables.reloadSets();
                 QCoreApplication::processEvents();
             }));
        if (tables.ruleModel().rowCount() < largeBaseRules()) {
            state.SkipWithError("the editor did not show the large set");
            break;
        }
        // Until its results are shown: the rules' texts may still be read
        // in slices when the search begins.
        note(firstSearches, timedOnMainThread([&] {
                 field.setText(QStringLiteral("number 4"));
                 search.searchUsingToolbarTextField();
                 while (search.awaitingTexts()) {
                     QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
                 }
             }));
        for (const QString& text : {QStringLiteral("number 42"), QStringLiteral("number 424"),
                                    QStringLiteral("number 4242")}) {
            note(searches, timedOnMainThread([&] {
                     field.setText(text);
                     search.searchUsingToolbarTextField();
                 }));
        }
        // A character deleted: the text no longer narrows the previous one,
        // and the whole set is searched again.
        note(widerSearches, timedOnMainThread([&] {
                 field.setText(QStringLiteral("number 424"));
                 search.searchUsingToolbarTextField();
             }));
        note(saves, timedOnMainThread([&] {
                 const QModelIndex cell =
                     tables.ruleModel().index(0, editor::RuleTableModel::ExpansionColumn);
                 tables.ruleModel().setData(cell, QStringLiteral("edited %1").arg(++edit), Qt::EditRole);
                 storage->flushPendingSaves();
             }));
        field.clear();
        search.searchUsingToolbarTextField();
        tables.listSplitView()->hide();
    }
    SetListStartup::quit();
    state.counters["open_ms"] = bench_rules::median(opens);
    state.counters["first_search_ms"] = bench_rules::median(firstSearches);
    state.counters["search_ms"] = bench_rules::median(searches);
    state.counters["wider_search_ms"] = bench_rules::median(widerSearches);
    state.counters["edit_save_ms"] = bench_rules::median(saves);
    state.counters["longest_gap_ms"] = longestGap;
    state.counters["gap_open_ms"] = longestGapOf[&opens];
    state.counters["gap_first_search_ms"] = longestGapOf[&firstSearches];
    state.counters["gap_search_ms"] = longestGapOf[&searches];
    state.counters["gap_wider_search_ms"] = longestGapOf[&widerSearches];
    state.counters["gap_edit_save_ms"] = longestGapOf[&saves];
}
BENCHMARK(BM_SetEditorLargeSet)->Iterations(bench_smoke::iterations(3))->Unit(benchmark::kMillisecond);

void BM_ImportThroughProgram(benchmark::State& state) {
    QTemporaryDir work;
    const QString csv = csvFile(work.path(), QStringLiteral("Imported"), 99, kSets * kRulesPerSet, false);
    const QString file = state.range(0) == 0 ? csv : compactFile(work.path());
    if (file.isEmpty()) {
        state.SkipWithError("the file could not be written");
        return;
    }
    std::vector<double> imports;
    std::vector<double> coreImports;
    double longestGap = 0.0;
    for (auto _ : state) {
        QTemporaryDir coreAlone;
        useCoreFolder(coreAlone.path());
        QMCore::setupCoreDirectories();
        std::int64_t begin = nowNanoseconds();
        const QString coreAnswer = QMCore::importCSVFileOptions(csv, kNoHeader);
        coreImports.push_back(static_cast<double>(nowNanoseconds() - begin) / 1e6);
        if (!coreAnswer.contains(QStringLiteral("imported_sets"))) {
            state.SkipWithError("the core refused the file");
            return;
        }

        QTemporaryDir program;
        useCoreFolder(program.path());
        startSetList();
        {
            exchange::SetListImport import(*SetListStartup::storage(), {});
            exchange::ImportRunner runner(import);
            std::optional<exchange::QMImportOutcome> outcome;
            MainThreadGaps gaps;
            begin = nowNanoseconds();
            gaps.start();
            runner.start({file}, 9999, nullptr, [&](exchange::QMImportOutcome done) { outcome = std::move(done); });
            while (!outcome) {
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
            }
            imports.push_back(static_cast<double>(nowNanoseconds() - begin) / 1e6);
            gaps.stop();
            longestGap = std::max(longestGap, gaps.longest());
            SetStorage* storage = SetListStartup::storage();
            if (outcome->importedFileCount != 1 || storage->totalNumberOfAbbreviations() < largeBaseRules()) {
                state.SkipWithError("the program did not import every rule");
                SetListStartup::quit();
                return;
            }
        }
        SetListStartup::quit();
    }
    state.counters["import_ms"] = bench_rules::median(imports);
    state.counters["core_import_ms"] = bench_rules::median(coreImports);
    state.counters["x_baseline"] = bench_rules::median(imports) / bench_rules::median(coreImports);
    state.counters["longest_gap_ms"] = longestGap;
}
BENCHMARK(BM_ImportThroughProgram)->Arg(0)->Arg(1)->Iterations(bench_smoke::iterations(2))->Unit(benchmark::kMillisecond);

// The base of the start: ten sets imported by the core, in a child process
// (or one set of all the rules).
bool seedBase(const QString& folder, int sets, int rulesPerSet) {
    const pid_t child = fork();
    if (child < 0) {
        return false;
    }
    if (child == 0) {
        int argc = 1;
        char name[] = "seed";
        char* argv[] = {name, nullptr};
        QCoreApplication application(argc, argv);
        useCoreFolder(folder);
        bool ok = QMCore::setupCoreDirectories();
        for (int s = 0; s < sets && ok; ++s) {
            const QString path = csvFile(folder, QStringLiteral("Set %1").arg(s), s, rulesPerSet, s == sets - 1);
            ok = QMCore::importCSVFileOptions(path, kNoHeader).contains(QStringLiteral("imported_sets"));
            QFile::remove(path);
        }
        std::_Exit(ok ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], kStartMemoryOption) == 0) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        int qtArgc = 1;
        QApplication application(qtArgc, argv);
        return reportStartedMemory(QString::fromLocal8Bit(argv[2]));
    }
    QTemporaryDir base;
    if (base.isValid() && seedBase(base.path(), kSets, kRulesPerSet)) {
        baseFolder() = base.path();
    }
    QTemporaryDir large;
    if (large.isValid() && seedBase(large.path(), 1, kSets * kRulesPerSet)) {
        largeSetFolder() = large.path();
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
