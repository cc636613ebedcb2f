// The real program's start on a large base, as a user with one meets it:
// 100,000 rules imported with the command-line expander (`quillmate-expand
// --import`), either one CSV file (one set, /0) or ten CSV files of 10,000
// rules (ten sets, /1), into a private home; the program `quillmate` is
// started there on an X server of its own (Xvfb, started here unless
// QM_BENCH_DISPLAY names one, as scripts/measure-large-start does with a
// window manager) with a receiving window in front, and `brb ` is typed on a
// second master keyboard every 100 ms until the expansion arrives in the
// window. The first iteration is the first start after the import, the
// others restarts. Counters:
// - `first_start_ms`, `restart_ms` (the slower restart): launch to the first
//   expansion seen in the window (target: under 1,500 each);
// - `core_load_ms`: the core's own set-up and load of the same base in a
//   fresh process of its own, as the program's start meets it (a process's
//   first load also makes its heap), the middle of three;
//   `core_load_warm_ms`: the same load repeated in this process, the middle
//   of three; `x_baseline`: the slowest start over `core_load_ms` (target:
//   at most 1.5);
// - `rss_mb`: the program's resident memory 3 s after its first expansion,
//   `hwm_mb` its peak, the largest of the starts (target: under 150);
// - `longest_stall_ms`: the longest main-thread stall the program logged
//   (QM_DEBUG_STALLS_MS) that ended after its first expansion (target: under
//   100), and `start_stall_ms`, the longest stall before that.
// Each start's figures are printed on standard error as well.
// BM_RealProgramStartLargeExpansion starts the program three times on a base
// of one set holding `brb` and one rule whose expansion is 20 MB (imported
// the same way), with the same counters but the core's load; each start's
// stalls are printed with when they ended.
// QM_BENCH_PROGRAM names another build of the program to start (to compare
// two builds under the same load); QM_DEBUG_STALLS_MS, when set, is the
// program's stall threshold (default 100). With QM_DEBUG_START=1 the
// program's own start trace is printed under each start.
#include <benchmark/benchmark.h>

#include "common/BenchSmoke.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QPlainTextEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <optional>
#include <vector>

#include <sys/stat.h>

#include "common/BenchTiming.h"
#include "common/LargeBase.h"
#include "keystroke/shell/ControlServer.h"
#include "model/storage/QMCore.h"

// X11 last: its macros clash with the headers above.
// The person at a second keyboard, as the tests of the running program type.
#include "output_x11/Typist.h"

namespace {

using bench_rules::nowNanoseconds;

constexpr int kRules = 100000;

// A private home with the program's folders, as a user's.
class ProgramHome {
  public:
    ProgramHome() {
        if (home_.isValid()) {
            ::mkdir(QFile::encodeName(runtime()).constData(), 0700);
            QDir().mkpath(dataFolder());
        }
    }
    bool valid() const { return home_.isValid(); }
    QString filePath(const QString& relative) const { return home_.filePath(relative); }
    QString runtime() const { return filePath(QStringLiteral("runtime")); }
    QString dataFolder() const { return filePath(QStringLiteral("data/Quillmate")); }
    QString controlPath() const { return QDir(runtime()).filePath(QStringLiteral("Quillmate/control")); }

    QProcessEnvironment environment(const QString& display) const {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), display);
        environment.insert(QStringLiteral("HOME"), home_.path());
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), filePath(QStringLiteral("data")));
        environment.insert(QStringLiteral("XDG_STATE_HOME"), filePath(QStringLiteral("state")));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), filePath(QStringLiteral("cache")));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                           QStringLiteral("unix:path=") + filePath(QStringLiteral("no-bus")));
        environment.insert(QStringLiteral("QM_DEBUG_STALLS_MS"),
                           qEnvironmentVariable("QM_DEBUG_STALLS_MS", QStringLiteral("100")));
        for (const char* name : {"WAYLAND_DISPLAY", "XDG_SESSION_TYPE", "GTK_IM_MODULE", "QT_IM_MODULE",
                                 "XMODIFIERS"}) {
            environment.remove(QString::fromLatin1(name));
        }
        return environment;
    }

  private:
    QTemporaryDir home_;
};

// The README's command-line import: one set per CSV file.
bool importWithExpander(const ProgramHome& home, const QStringList& files) {
    QStringList arguments{QStringLiteral("--base-dir"), home.dataFolder()};
    for (const QString& path : files) {
        if (path.isEmpty()) {
            return false;
        }
        arguments << QStringLiteral("--import") << path;
    }
    QProcess expander;
    expander.setProcessEnvironment(home.environment(QString()));
    expander.start(QString::fromLocal8Bit(QM_EXPANDER_PROGRAM), arguments);
    expander.closeWriteChannel();
    return expander.waitForFinished(300000) && expander.exitStatus() == QProcess::NormalExit &&
           expander.exitCode() == 0;
}

bool importWithExpander(const ProgramHome& home, int sets) {
    QTemporaryDir folder;
    QStringList files;
    for (int s = 0; s < sets; ++s) {
        files << bench_large_base::csvFile(folder.path(), QStringLiteral("Set %1").arg(s), s, kRules / sets,
                                           s == sets - 1);
    }
    return importWithExpander(home, files);
}

// One set: `brb` and a rule `hugeq` whose expansion is 20 MB of one letter.
bool importLargeExpansion(const ProgramHome& home) {
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("Large.csv"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    const QByteArray text =
        "brb,be right back\nhugeq," + QByteArray(bench_smoke::size(20 * 1000 * 1000), 'y') + "\n";
    if (file.write(text) != text.size()) {
        return false;
    }
    file.close();
    return importWithExpander(home, QStringList{path});
}

// A figure of /proc/<pid>/status ("VmRSS", "VmHWM") in MiB.
double statusMegabytesOf(qint64 pid, const char* name) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1.0;
    }
    const QRegularExpression line(QString::fromLatin1(name) + QStringLiteral(":\\s+(\\d+) kB"));
    const QRegularExpressionMatch match = line.match(QString::fromLatin1(status.readAll()));
    return match.hasMatch() ? match.captured(1).toDouble() / 1024.0 : -1.0;
}

struct StartFigures {
    double startMs = -1.0;
    double rssMb = -1.0;
    double hwmMb = -1.0;
    double stallAfterMs = 0.0;
    double stallBeforeMs = 0.0;
    QString stalls;  // every stall logged: "N ms until T ms"
};

// How often `brb ` is typed while the program starts: a start is measured
// long by up to this step (by half of it on average). Not shorter: every
// `brb ` typed after the program began to watch the keyboard and before its
// event loop runs is expanded once it does, one after the other (at 25 ms,
// some 80 expansions on a busy machine, still playing into the next start's
// window and holding the main thread).
constexpr qint64 typingStepMs = 100;

// Starts the program in the home, types `brb ` into the receiver on the
// second keyboard every `typingStepMs` until the expansion arrives, keeps the
// program running for a while and asks it to quit.

std::optional<StartFigures> startProgram(const ProgramHome& home, const QString& display,
                                         QPlainTextEdit& receiver, Typist& keyboard) {
    receiver.clear();
    // The second keyboard's focus, and the first one's (where the program's
    // output goes) through the window manager.
    keyboard.focus(receiver.winId());
    receiver.activateWindow();
    QProcess program;
    program.setProcessEnvironment(home.environment(display));
    const std::int64_t launched = nowNanoseconds();
    program.start(qEnvironmentVariable("QM_BENCH_PROGRAM", QString::fromLocal8Bit(QM_APP_PROGRAM)), {});
    if (!program.waitForStarted()) {
        return std::nullopt;
    }
    StartFigures figures;
    QElapsedTimer deadline;
    deadline.start();
    const auto expanded = [&] { return receiver.toPlainText().contains(QStringLiteral("be right back")); };
    while (deadline.elapsed() < 120000 && program.state() == QProcess::Running && !expanded()) {
        keyboard.type(QStringLiteral("brb "));
        QElapsedTimer pause;
        pause.start();
        while (pause.elapsed() < typingStepMs && !expanded()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            QThread::msleep(2);
        }
        if (expanded()) {
            figures.startMs = static_cast<double>(nowNanoseconds() - launched) / 1e6;
        }
    }
    // The program runs on for a while, as its background work after a start does.
    QElapsedTimer running;
    running.start();
    while (figures.startMs >= 0.0 && running.elapsed() < 3000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    figures.rssMb = statusMegabytesOf(program.processId(), "VmRSS");
    figures.hwmMb = statusMegabytesOf(program.processId(), "VmHWM");
    keystroke::shell::ControlServer::send({{QStringLiteral("command"), QStringLiteral("quit")}}, 5000,
                                          home.controlPath());
    if (!program.waitForFinished(30000)) {
        program.kill();
        program.waitForFinished(5000);
    }
    // "main thread stalled N ms (until T ms after the start)"
    const QString log = QString::fromLocal8Bit(program.readAllStandardError());
    const QRegularExpression stall(QStringLiteral("main thread stalled (\\d+) ms \\(until (\\d+) ms"));
    for (auto it = stall.globalMatch(log); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        const double length = match.captured(1).toDouble();
        const double until = match.captured(2).toDouble();
        double& longest = until > figures.startMs ? figures.stallAfterMs : figures.stallBeforeMs;
        longest = std::max(longest, length);
        figures.stalls += QStringLiteral(" %1@%2").arg(match.captured(1), match.captured(2));
    }
    if (figures.startMs < 0.0) {
        std::fprintf(stderr, "the program did not expand:\n%s\n", log.toLocal8Bit().constData());
        return std::nullopt;
    }
    std::fprintf(stderr,
                 "start %.0f ms, resident %.1f MiB (peak %.1f), stalls %.0f ms before, %.0f ms after"
                 " (ms@ended:%s)\n",
                 figures.startMs, figures.rssMb, figures.hwmMb, figures.stallBeforeMs, figures.stallAfterMs,
                 figures.stalls.toLocal8Bit().constData());
    // With QM_DEBUG_START (passed on to the program) its own steps and
    // stalls follow.
    if (qEnvironmentVariableIsSet("QM_DEBUG_START")) {
        for (const QString& line : log.split(QLatin1Char('\n'))) {
            if (line.startsWith(QLatin1String("start: ")) || line.contains(QLatin1String("main thread stalled"))) {
                std::fprintf(stderr, "  %s\n", line.toLocal8Bit().constData());
            }
        }
    }
    return figures;
}

QString& displayName() {
    static QString name;
    return name;
}

// Starts the program on the base once per iteration and sets the counters
// of the starts; the slowest start, or nothing when one failed.
std::optional<double> measureStarts(benchmark::State& state, const ProgramHome& home) {
    Typist keyboard(displayName().toLocal8Bit(), "qmbench");
    if (!keyboard.ready()) {
        state.SkipWithError("no second keyboard on the X server");
        return std::nullopt;
    }
    QPlainTextEdit receiver;
    receiver.resize(400, 100);
    receiver.show();
    receiver.activateWindow();
    QElapsedTimer shown;
    shown.start();
    while (shown.elapsed() < 500) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    std::vector<double> starts;
    double rss = 0.0;
    double hwm = 0.0;
    double stallAfter = 0.0;
    double stallBefore = 0.0;
    for (auto _ : state) {
        const std::optional<StartFigures> figures = startProgram(home, displayName(), receiver, keyboard);
        if (!figures) {
            state.SkipWithError("the program did not expand the typed abbreviation");
            return std::nullopt;
        }
        starts.push_back(figures->startMs);
        rss = std::max(rss, figures->rssMb);
        hwm = std::max(hwm, figures->hwmMb);
        stallAfter = std::max(stallAfter, figures->stallAfterMs);
        stallBefore = std::max(stallBefore, figures->stallBeforeMs);
    }
    state.counters["first_start_ms"] = starts.front();
    state.counters["restart_ms"] =
        starts.size() > 1 ? *std::max_element(starts.begin() + 1, starts.end()) : 0.0;
    state.counters["rss_mb"] = rss;
    state.counters["hwm_mb"] = hwm;
    state.counters["longest_stall_ms"] = stallAfter;
    state.counters["start_stall_ms"] = stallBefore;
    return *std::max_element(starts.begin(), starts.end());
}

constexpr const char* kCoreLoadOption = "--core-load-of=";

// The core's load of the base in `folder` in a fresh process (this program,
// started with kCoreLoadOption), the middle of three; -1 when one failed.
double coreLoadInFreshProcessesMs(const QString& folder) {
    std::vector<double> loads;
    for (int i = 0; i < 3; ++i) {
        QProcess load;
        load.start(QCoreApplication::applicationFilePath(),
                   {QString::fromLatin1(kCoreLoadOption) + folder});
        if (!load.waitForFinished(120000) || load.exitCode() != 0) {
            return -1.0;
        }
        bool number = false;
        const double took = QString::fromLatin1(load.readAllStandardOutput()).trimmed().toDouble(&number);
        if (!number) {
            return -1.0;
        }
        loads.push_back(took);
    }
    std::ranges::sort(loads);
    std::fprintf(stderr, "core's load in fresh processes %.0f %.0f %.0f ms\n", loads[0], loads[1], loads[2]);
    return loads[1];
}

// The body of such a process: the load's milliseconds on standard output.
int loadCoreOnly(const QString& folder) {
    bench_large_base::useCoreFolder(folder);
    const std::int64_t begin = bench_rules::nowNanoseconds();
    const bool loaded = QMCore::setupCoreDirectories();
    const double took = static_cast<double>(bench_rules::nowNanoseconds() - begin) / 1e6;
    if (!loaded) {
        return 1;
    }
    std::printf("%.3f\n", took);
    std::fflush(stdout);
    // The process ends without unloading: its time is measured above.
    std::_Exit(0);
}

void BM_RealProgramStart(benchmark::State& state) {
    const int sets = state.range(0) == 0 ? 1 : 10;
    ProgramHome home;
    if (!home.valid() || !importWithExpander(home, sets)) {
        state.SkipWithError("the base could not be imported");
        return;
    }
    std::fprintf(stderr, "base of %d set(s), %d rules, imported\n", sets, kRules);
    const std::optional<double> slowest = measureStarts(state, home);
    if (!slowest) {
        return;
    }
    const double load = coreLoadInFreshProcessesMs(home.dataFolder());
    state.counters["sets"] = sets;
    state.counters["core_load_ms"] = load;
    state.counters["core_load_warm_ms"] = bench_large_base::coreLoadMs(home.dataFolder());
    state.counters["x_baseline"] = load > 0.0 ? *slowest / load : -1.0;
}
BENCHMARK(BM_RealProgramStart)->Arg(0)->Arg(1)->Iterations(bench_smoke::iterations(3))->Unit(benchmark::kMillisecond);

void BM_RealProgramStartLargeExpansion(benchmark::State& state) {
    ProgramHome home;
    if (!home.valid() || !importLargeExpansion(home)) {
        state.SkipWithError("the base could not be imported");
        return;
    }
    std::fprintf(stderr, "base of one set with a 20 MB expansion imported\n");
    measureStarts(state, home);
}
BENCHMARK(BM_RealProgramStartLargeExpansion)->Iterations(bench_smoke::iterations(3))->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string_view(argv[1]).starts_with(kCoreLoadOption)) {
        QCoreApplication application(argc, argv);
        return loadCoreOnly(QString::fromLocal8Bit(argv[1] + std::strlen(kCoreLoadOption)));
    }
    // An X server of our own unless one is named: the program needs one to
    // watch the keyboard, and a window to type into.
    QProcess server;
    displayName() = qEnvironmentVariable("QM_BENCH_DISPLAY");
    if (displayName().isEmpty()) {
        server.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"),
                                              QStringLiteral("-noreset"), QStringLiteral("-screen"),
                                              QStringLiteral("0"), QStringLiteral("1280x800x24")});
        if (!server.waitForStarted() || !server.waitForReadyRead(20000)) {
            std::fprintf(stderr, "no X server for the program (Xvfb did not start)\n");
            return 1;
        }
        displayName() = QStringLiteral(":") + QString::fromLatin1(server.readLine().trimmed());
    }
    qputenv("DISPLAY", displayName().toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "xcb");
    int qtArgc = 1;
    QApplication application(qtArgc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (server.state() == QProcess::Running) {
        server.terminate();
        server.waitForFinished(5000);
    }
    return 0;
}
