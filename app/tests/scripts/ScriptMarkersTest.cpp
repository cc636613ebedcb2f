// Script markers, runner files, executable and AppleScript items, the
// result block and the child processes they run.
#include <QElapsedTimer>
#include <QProcessEnvironment>
#include <QThread>

#include <chrono>
#include <csignal>
#include <thread>

#include "common/LogCapture.h"
#include "common/ScopedEnv.h"
#include "expansion/scripts/LWAppleScript.h"
#include "expansion/scripts/ScriptEnvironment.h"
#include "foundation/LWChildProcess.h"
#include "scripts/ScriptsTestSupport.h"

using namespace scripts_test;

namespace {

bool processEnded(pid_t pid) {
    if (::kill(pid, 0) != 0) {
        return true;
    }
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return true;
    }
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    return close >= 0 && line.mid(close + 2, 1) == "Z";
}

bool haveInterpreter(const char* name) {
    return ScriptEnvironment::scriptLanguagePath(QString::fromLatin1(name)).has_value();
}

class ScriptMarkersTest : public ScriptsFixture {};

TEST_F(ScriptMarkersTest, ShellSeesExpansionValuesWhileTheApplicationEnvironmentStaysUnchanged) {
    app_test::ScopedEnv noProxy("http_proxy", QByteArray());
    const QStringList before = QProcessEnvironment::systemEnvironment().toStringList();
    ExpansionContext::setContextObjectForKey("hello", "myVar");
    ExpansionContext::setContextObjectForKey("http://proxy.invalid", "http_proxy");
    ExpansionContext::setContextObjectForKey("value", "X1");

    EXPECT_EQ(process("{/Shell echo $Quillmate_abbreviation}"), "xab");
    EXPECT_EQ(evaluate("{/Shell printf %s \"$myVar\"}"), "hello");
    EXPECT_EQ(evaluate("{/Shell printf %s \"${http_proxy-none}\"}"), "none");
    EXPECT_EQ(evaluate("{/Shell printf %s \"$PATH\"}"), ScriptEnvironment::scriptPaths().join(':'));
    EXPECT_EQ(evaluate("{/Shell printf %s \"$Quillmate_date $Quillmate_time\"}"), "2024-03-05 09:07:03");
    // Keys that cannot be variables leave the context.
    EXPECT_FALSE(ExpansionContext::containsKey("X1"));

    EXPECT_EQ(QProcessEnvironment::systemEnvironment().toStringList(), before);
    EXPECT_FALSE(qEnvironmentVariableIsSet("Quillmate_abbreviation"));
    EXPECT_FALSE(qEnvironmentVariableIsSet("myVar"));
}

TEST_F(ScriptMarkersTest, ShellResultsAndFailures) {
    const struct {
        const char* marker;
        const char* expected;
    } cases[] = {
        {"{/Shell echo hello}", "hello"},
        {"{/shell printf 'a\\n\\n'}", "a\n"},
        {"{/Shell echo out; exit 3}", ""},
        {"{/Shell echo err >&2}", ""},
        {"{/AppleScript return 1}", "cannot run /AppleScript script"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(evaluate(c.marker), c.expected) << c.marker;
    }
    EXPECT_EQ(desktop->runningMarks, 4);
    EXPECT_FALSE(desktop->running);
}

TEST_F(ScriptMarkersTest, LogsShowLengthsNotScripts) {
    app_test::LogCapture log(Logger::Trace);
    EXPECT_EQ(evaluate("{/Shell printf %s s3cr3t-value}"), "s3cr3t-value");
    EXPECT_FALSE(log.contains("s3cr3t")) << log.all().toStdString();
    EXPECT_TRUE(log.contains("inline script parameter of length 22"));
}

TEST_F(ScriptMarkersTest, MarkerValuesCanBeShellQuoted) {
    ExpansionContext::setContextObjectForKey("a'b; echo pwned", "name");
    store->setBoolForKey(true, "shellQuoteMarkerValues");
    EXPECT_EQ(evaluate("{/Shell printf %s {{name}}}"), "a'b; echo pwned");
    EXPECT_EQ(evaluate("{/Shell printf %s {unknown marker}}"), "{unknownmarker}");
    // Off (the default), the value is script text: here a broken one.
    store->setBoolForKey(false, "shellQuoteMarkerValues");
    EXPECT_EQ(evaluate("{/Shell printf %s {{name}}}"), "");
}

TEST_F(ScriptMarkersTest, TimeOutKillsTheGroupAndSaysSo) {
    store->setDoubleForKey(1.0, "shellScriptTimeout");
    const QString pidFile = runScripts.path() + "/grandchild.pid";
    app_test::LogCapture log(Logger::Warning);
    QElapsedTimer timer;
    timer.start();
    const QString result =
        evaluate("{/Shell sleep 60 & echo $! > '" + pidFile + "'; echo partial; sleep 60}");
    const qint64 elapsed = timer.elapsed();
    // What the script wrote until its time-out is its result; the call ends
    // at the time-out, however loaded the machine, far before the script.
    EXPECT_EQ(result, "partial");
    EXPECT_LT(elapsed, 30000);
    EXPECT_TRUE(log.contains("time-out"));
    QFile file(pidFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const pid_t grandchild = file.readAll().trimmed().toInt();
    ASSERT_GT(grandchild, 0);
    // Killed with its group; it is gone once the kernel has run its end.
    QElapsedTimer waited;
    waited.start();
    bool gone = processEnded(grandchild);
    while (!gone && waited.elapsed() < 30000) {
        QThread::msleep(5);
        gone = processEnded(grandchild);
    }
    EXPECT_TRUE(gone);
}

TEST_F(ScriptMarkersTest, InterpreterRunners) {
    if (!haveInterpreter("python3")) {
        GTEST_SKIP() << "python3 is not installed";
    }
    // An interpreter's own start can take seconds on a busy machine; the
    // time-out is not what this test is about.
    store->setDoubleForKey(60.0, "shellScriptTimeout");
    EXPECT_EQ(evaluate("{/Python3 print(6*7)}"), "42\n");
    EXPECT_EQ(process("{/python import os; print(os.environ['Quillmate_abbreviation'])}"), "xab\n");
    if (!haveInterpreter("perl")) {
        GTEST_SKIP() << "perl is not installed";
    }
    EXPECT_EQ(evaluate("{/Perl print 2*3}"), "6");
    EXPECT_EQ(process("{/Perl print $ENV{Quillmate_abbreviation}}"), "xab");
}

TEST_F(ScriptMarkersTest, TheUsersRunnerFileWins) {
    writeExecutable("RunRuby.ruby", "#!/bin/sh\nprintf 'ruby:%s' \"$1\"\n");
    writeExecutable("RunPython3.py", "#!/bin/sh\nprintf 'py:%s' \"$1\"\n");
    writeExecutable("RunPython2.py", "#!/bin/sh\nprintf 'py2:%s' \"$1\"\n");
    EXPECT_EQ(evaluate("{/Ruby puts 1}"), "ruby:puts 1");
    EXPECT_EQ(evaluate("{/Python3 x}"), "py:x");
    EXPECT_EQ(evaluate("{/Python2 y}"), "py2:y");
    EXPECT_TRUE(desktop->alerts.isEmpty());
}

TEST_F(ScriptMarkersTest, AMissingInterpreterAlertsOnceAndCancels) {
    EXPECT_EQ(process("{/Python2 print 1} {/Python2 print 2}"),
              "cannot run /Python2 script cannot run /Python2 script");
    EXPECT_EQ(desktop->alerts, QStringList{"Python"});
    EXPECT_EQ(ExpansionProcessor::expansionCancellationType(), "Python missing");

    // Each expansion may alert again.
    if (!haveInterpreter("php")) {
        EXPECT_EQ(process("{/PHP echo 1;}"), "cannot run /PHP script");
        EXPECT_EQ(desktop->alerts, (QStringList{"Python", "PHP"}));
        EXPECT_EQ(missingInterpreterAlert("PHP").message, "PHP is not available.");
    }
}

TEST_F(ScriptMarkersTest, ExecutableItemsGetTheirArgument) {
    const QString tool = writeExecutable("tool.sh", "#!/bin/sh\nprintf '%s:%s' \"$#\" \"$1\"\n");
    EXPECT_EQ(ExecutableItems::executableItemResult(tool, "", true, 5), "0:");
    EXPECT_EQ(ExecutableItems::executableItemResult(tool, "a b; c", true, 5), "1:a b; c");
    EXPECT_EQ(ExecutableItems::executableItemResult(tool, "x", false, 5), "");

    const QString binary = writeExecutable("binary.sh", "#!/bin/sh\nprintf '\\377'\n");
    EXPECT_EQ(ExecutableItems::executableItemResult(binary, "", true, 5), "<?>");
    // Stopped at its time-out, an item answers what it wrote until then: a
    // time-out the start of a shell reaches on a loaded machine too (0.2 s
    // did not at load 30), far before the item would end.
    const QString slow = writeExecutable("slow.sh", "#!/bin/sh\nprintf partial; sleep 60\n");
    EXPECT_EQ(ExecutableItems::executableItemResult(slow, "", true, 2.0), "partial");
    EXPECT_EQ(ExecutableItems::executableItemResult(runScripts.path() + "/missing", "", true, 5),
              "<script error>");

    // Inside an expansion: the evaluated parameter, expansion paused and the
    // pause restored exactly.
    functions->toolPath = tool;
    ExpansionContext::setContextObjectForKey("value", "arg");
    desktop->pause = ScriptDesktop::Pause::temporary;
    EXPECT_EQ(evaluate("{tool {{arg}}}"), "1:value");
    EXPECT_TRUE(desktop->pauseChanges.isEmpty());
    EXPECT_EQ(desktop->pause, ScriptDesktop::Pause::temporary);
    desktop->pause = ScriptDesktop::Pause::none;
    EXPECT_EQ(evaluate("{tool}"), "0:");
    EXPECT_EQ(desktop->pauseChanges,
              (QList<ScriptDesktop::Pause>{ScriptDesktop::Pause::manual, ScriptDesktop::Pause::none}));
}

TEST_F(ScriptMarkersTest, ResultBlocksAssignAndPostProcess) {
    const struct {
        const char* output;
        const char* expected;
    } cases[] = {
        {"{{postProcessing=all}}[{/Shell echo inner}]", "[inner]"},
        {"{{postProcessing=marker}}[{/Shell echo inner}]", "[]"},
        {"{{greeting=hi}}rest {{greeting}}", "rest {{greeting}}"},
        {"{{postProcessing=marker}}{{greeting}}!", "hi!"},
    };
    for (const auto& c : cases) {
        functions->toolPath = writeExecutable("block.sh", QByteArray("#!/bin/sh\nprintf '%s' '") +
                                                              c.output + "'\n");
        EXPECT_EQ(evaluate("{tool}"), c.expected) << c.output;
    }
    EXPECT_EQ(ExpansionContext::contextObjectForKey("greeting"), "hi");
}

TEST_F(ScriptMarkersTest, AppleScriptItemsAndTheWrapperAnswerTheirError) {
    functions->toolPath = writeExecutable("item.applescript", "return \"x\"\n");
    EXPECT_EQ(evaluate("{item.applescript p}"),
              "<script error: AppleScript is not available on this system>");

    EXPECT_FALSE(LWAppleScript::scriptWithSource(std::nullopt));
    std::optional<LWAppleScript> script = LWAppleScript::scriptWithSource(QStringLiteral("return 1"));
    ASSERT_TRUE(script);
    EXPECT_EQ(script->source(), "return 1");
    EXPECT_FALSE(script->error());
    EXPECT_FALSE(script->run());
    ASSERT_TRUE(script->error());
    EXPECT_EQ(script->error()->value(LWAppleScript::numberKey).toInt(), -1);
    EXPECT_FALSE(script->runHandler("expand", QStringList{"a", "b"}));
    EXPECT_FALSE(LWAppleScript::scriptWithPath(runScripts.path() + "/missing.scpt"));
}

TEST_F(ScriptMarkersTest, BuiltInRunnersArePrivateFiles) {
    const std::optional<QString> runner = ScriptMarkers::builtInRunnerPath("RunPerl.perl");
    ASSERT_TRUE(runner);
    const QFileInfo info(*runner);
    EXPECT_FALSE(info.isSymLink());
    EXPECT_EQ(info.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup |
                                    QFileDevice::WriteOther),
              QFileDevice::Permissions());
    QFile file(*runner);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "#!/bin/sh\nexec perl -e \"$1\"\n");
    EXPECT_FALSE(ScriptMarkers::builtInRunnerPath("RunAnything.sh"));
}

TEST_F(ScriptMarkersTest, ScriptPathsPutTheUsersFoldersFirstOnce) {
    store->setStringForKey(runScripts.path() + ":/usr/bin:/does/not/exist", "scriptPaths");
    const QStringList paths = ScriptEnvironment::scriptPaths();
    ASSERT_GE(paths.size(), 2);
    EXPECT_EQ(paths.at(0), runScripts.path());
    EXPECT_EQ(paths.at(1), "/usr/bin");
    EXPECT_EQ(paths.count("/usr/bin"), 1);
    EXPECT_FALSE(paths.contains("/does/not/exist"));
}

TEST(ChildProcessPipe, OutputIsReadWhileTheChildRunsAndCapped) {
    LWChildProcess::Options options;
    options.program = "/bin/sh";
    options.arguments = {"-c", "head -c 1048576 /dev/zero"};
    options.outputThroughPipe = true;
    LWChildProcess::Result result = LWChildProcess::run(options);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.output.size(), 1048576);
    EXPECT_TRUE(result.outputFile.isEmpty());

    options.maximumOutputBytes = 1000;
    result = LWChildProcess::run(options);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.output.size(), 1000);
    EXPECT_TRUE(result.outputTruncated);

    // A grandchild that keeps the pipe open does not hold the caller: the
    // call ends long before the grandchild would.
    options.arguments = {"-c", "sleep 120 & echo $!; echo done"};
    QElapsedTimer timer;
    timer.start();
    result = LWChildProcess::run(options);
    EXPECT_LT(timer.elapsed(), 60000);
    const QList<QByteArray> lines = result.output.split('\n');
    ASSERT_EQ(lines.size(), 3) << result.output.toStdString();
    EXPECT_EQ(lines.at(1), "done");
    const pid_t grandchild = lines.at(0).toInt();
    ASSERT_GT(grandchild, 0);
    ::kill(grandchild, SIGKILL);
}

// A child started ahead: its input goes in as it reads it, beside the output
// it writes meanwhile, and it never outlives its owner.
TEST(ChildProcessStartedAhead, TakesItsInputWhenFinishedAndIsReapedWhenDropped) {
    LWChildProcess::Options options;
    options.program = "/bin/sh";
    // How the child stands when it is handed its input.
    enum class Before { Waiting, Wrote, EitherWay, Ended };
    const struct {
        const char* script;
        Before before;
        QByteArray input;
        QByteArray expected;
        bool timedOut;
    } cases[] = {
        // It waits for its input, then reads it to its end.
        {"echo ready; read line; echo \"got:$line\"", Before::Waiting, "hello\n",
         "ready\ngot:hello\n", false},
        // Much input echoed back: written while its output is read.
        {"cat", Before::Waiting, QByteArray(4 << 20, 'x'), QByteArray(4 << 20, 'x'), false},
        // A child that reads nothing of its input ends the run at once,
        // whether it ended before the hand-over or during it.
        {"echo quick", Before::EitherWay, QByteArray(1 << 20, 'y'), "quick\n", false},
        // One that ended before it was handed anything answers what it wrote.
        {"echo early; exit 3", Before::Ended, "unread\n", "early\n", false},
        // The time-out counts from the hand-over; the output until then stays.
        {"echo partial; cat; sleep 10", Before::Wrote, "", "partial\n", true},
    };
    for (const auto& c : cases) {
        options.arguments = {"-c", c.script};
        QString error;
        std::unique_ptr<LWChildProcess::Waiting> child = LWChildProcess::startWaiting(options, &error);
        ASSERT_TRUE(child) << error.toStdString();
        if (c.before == Before::Waiting) {
            EXPECT_FALSE(child->ended()) << c.script;
        } else if (c.before == Before::Ended) {
            QElapsedTimer waited;
            waited.start();
            while (!child->ended() && waited.elapsed() < 30000) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            ASSERT_TRUE(child->ended()) << c.script;
        } else if (c.before == Before::Wrote) {
            ASSERT_TRUE(child->wroteWithin(30.0)) << c.script;
        }
        // A time-out that only the child that sleeps reaches, however loaded
        // the machine.
        const double timeout = c.timedOut ? 1.0 : 60.0;
        const LWChildProcess::Result result =
            LWChildProcess::finish(std::move(child), c.input, timeout);
        EXPECT_TRUE(result.started);
        EXPECT_EQ(result.timedOut, c.timedOut) << c.script;
        EXPECT_TRUE(result.output == c.expected) << c.script << ": " << result.output.left(40).toStdString();
        if (c.before == Before::Ended) {
            EXPECT_EQ(result.exitCode(), 3) << c.script;
        }
    }

    // Dropped unfinished, a child that waits is ended and reaped.
    options.arguments = {"-c", "echo ready; cat >/dev/null"};
    QString error;
    std::unique_ptr<LWChildProcess::Waiting> child = LWChildProcess::startWaiting(options, &error);
    ASSERT_TRUE(child);
    const pid_t pid = child->pid();
    EXPECT_TRUE(child->wroteWithin(30.0));
    child.reset();
    EXPECT_NE(::kill(pid, 0), 0);

    options.program = "/does/not/exist";
    EXPECT_FALSE(LWChildProcess::startWaiting(options, &error));
    EXPECT_FALSE(error.isEmpty());
}

}  // namespace
