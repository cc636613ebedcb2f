// Script markers on the simulated platform.
//   - shell_echo: {/Shell echo hello} end to end (environment, spawn, read,
//     reap) against posix_spawn of `/bin/sh -c "echo hello"` and waitpid
//     alone, alternating. `x_baseline` is the ratio (target within 1.5x).
//   - javascript_beside_shell: {/JavaScript 6*7} (the request to the
//     helper started ahead, the script's run and the answer) against
//     {/Shell echo hello}, alternating; `x_shell` is the ratio of their
//     costs per expansion (target at most 2). Between two expansions the
//     benchmark waits, untimed, until the next helper has started, as the
//     time between a person's expansions allows; `ms_first` is the first
//     script of a run, whose helper starts when it is needed.
//   - sleep_timeout: {/Shell sleep 10 & sleep 10} under a 1 s time-out;
//     `s_elapsed` is the time to its result (target under 1.6 s) and
//     `grandchildren_left` counts processes of its group left afterwards
//     (target 0).
#include <benchmark/benchmark.h>

#include "common/BenchSmoke.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <thread>

#include "common/ExpansionBenchSupport.h"
#include "expansion/ExpansionContext.h"
#include "expansion/scripts/JavaScriptHelpers.h"
#include "expansion/scripts/JavaScriptScripts.h"
#include "expansion/scripts/ScriptingIncludes.h"
#include "foundation/LWDefaults.h"

extern char** environ;

namespace expansion_bench {
namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

void installScripts() {
    ExpansionServices services = ExpansionProcessor::services();
    services.includes = std::make_shared<ScriptingIncludes>();
    ExpansionProcessor::setServices(services);
}

bool spawnAlone() {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    char sh[] = "/bin/sh";
    char dashC[] = "-c";
    char command[] = "echo hello";
    char* argv[] = {sh, dashC, command, nullptr};
    pid_t pid = -1;
    const int error = ::posix_spawn(&pid, sh, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        return false;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return true;
}

void BM_ShellEcho(benchmark::State& state) {
    installScripts();
    ExpansionProcessor processor(ruleWithExpansion(QString()), QStringLiteral("xab"), fixedMoment());
    ExpansionContext::loadExpansionContext();
    double scriptSeconds = 0, spawnSeconds = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        const QString result = processor.parseString(QStringLiteral("{/Shell echo hello}"), {}, nullptr, true);
        const auto middle = Clock::now();
        const bool spawned = spawnAlone();
        const auto end = Clock::now();
        if (result != QLatin1String("hello") || !spawned) {
            state.SkipWithError("the script gave another result");
            break;
        }
        scriptSeconds += seconds(start, middle);
        spawnSeconds += seconds(middle, end);
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["x_baseline"] = scriptSeconds / spawnSeconds;
    state.counters["us_script"] = scriptSeconds / iterations * 1e6;
    state.counters["us_spawn"] = spawnSeconds / iterations * 1e6;
}
BENCHMARK(BM_ShellEcho)->Unit(benchmark::kMicrosecond)->MinTime(bench_smoke::minTime(2.0));

void BM_JavaScriptBesideShell(benchmark::State& state) {
    installScripts();
    JavaScriptScripts::setHelperPath(QStringLiteral(QM_JS_HELPER));
    ExpansionProcessor processor(ruleWithExpansion(QString()), QStringLiteral("xab"), fixedMoment());
    ExpansionContext::loadExpansionContext();
    JavaScriptHelpers::stopHelperAhead();
    const auto firstStart = Clock::now();
    const QString first = processor.parseString(QStringLiteral("{/JavaScript 6*7}"), {}, nullptr, true);
    const double firstSeconds = seconds(firstStart, Clock::now());
    double javaScriptSeconds = 0, shellSeconds = 0;
    for (auto _ : state) {
        if (first != QLatin1String("42") || !JavaScriptHelpers::helperAheadReady(60.0)) {
            state.SkipWithError("no JavaScript helper was started ahead");
            break;
        }
        const auto start = Clock::now();
        const QString value = processor.parseString(QStringLiteral("{/JavaScript 6*7}"), {}, nullptr, true);
        const auto middle = Clock::now();
        const QString echoed = processor.parseString(QStringLiteral("{/Shell echo hello}"), {}, nullptr, true);
        const auto end = Clock::now();
        if (value != QLatin1String("42") || echoed != QLatin1String("hello")) {
            state.SkipWithError("a script gave another result");
            break;
        }
        javaScriptSeconds += seconds(start, middle);
        shellSeconds += seconds(middle, end);
    }
    JavaScriptHelpers::stopHelperAhead();
    JavaScriptScripts::setHelperPath(QString());
    const double iterations = static_cast<double>(state.iterations());
    state.counters["x_shell"] = javaScriptSeconds / shellSeconds;
    state.counters["ms_javascript"] = javaScriptSeconds / iterations * 1e3;
    state.counters["ms_shell"] = shellSeconds / iterations * 1e3;
    state.counters["ms_first"] = firstSeconds * 1e3;
}
BENCHMARK(BM_JavaScriptBesideShell)->Unit(benchmark::kMillisecond)->MinTime(bench_smoke::minTime(2.0));

int processesInGroupOf(pid_t member) {
    // The group id of a member that was alive: every process whose group it
    // is, found in /proc.
    int count = 0;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        entry.toInt(&number);
        if (!number) {
            continue;
        }
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!stat.open(QIODevice::ReadOnly)) {
            continue;
        }
        const QByteArray line = stat.readAll();
        const qsizetype close = line.lastIndexOf(')');
        const QList<QByteArray> fields = line.mid(close + 2).split(' ');
        // state, ppid, pgrp
        if (fields.size() > 2 && fields.at(0) != "Z" && fields.at(2).toInt() == member) {
            ++count;
        }
    }
    return count;
}

void BM_SleepTimeout(benchmark::State& state) {
    installScripts();
    ExpansionContext::store().setDoubleForKey(1.0, QStringLiteral("shellScriptTimeout"));
    QTemporaryDir folder;
    const QString pidFile = folder.path() + QStringLiteral("/group.pid");
    double elapsed = 0;
    int left = 0;
    for (auto _ : state) {
        ExpansionProcessor processor(ruleWithExpansion(QString()), QStringLiteral("xab"), fixedMoment());
        const auto start = Clock::now();
        const QString result = processor.parseString(
            QStringLiteral("{/Shell echo $$ > '%1'; sleep 10 & sleep 10}").arg(pidFile), {}, nullptr, true);
        elapsed = seconds(start, Clock::now());
        benchmark::DoNotOptimize(result.constData());
        QFile file(pidFile);
        const pid_t group = file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toInt() : 0;
        file.remove();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        left = group > 0 ? processesInGroupOf(group) : -1;
    }
    ExpansionContext::store().setDoubleForKey(5.0, QStringLiteral("shellScriptTimeout"));
    state.counters["s_elapsed"] = elapsed;
    state.counters["grandchildren_left"] = left;
}
BENCHMARK(BM_SleepTimeout)->Unit(benchmark::kMillisecond)->Iterations(bench_smoke::iterations(1));

}  // namespace
}  // namespace expansion_bench

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    expansion_bench::ExpansionBenchEnvironment environment;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
