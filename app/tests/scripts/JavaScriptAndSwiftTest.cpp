// {/JavaScript …} markers and "{--JavaScript}" preprocessing scripts run in
// the JavaScript helper; {/Swift …} runs through `swift` on the search path.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <csignal>

#include "common/LogCapture.h"
#include "expansion/ExpansionPreprocessing.h"
#include "expansion/scripts/JavaScriptHelpers.h"
#include "expansion/scripts/JavaScriptScripts.h"
#include "expansion/scripts/ScriptEnvironment.h"
#include "scripts/ScriptsTestSupport.h"

using namespace scripts_test;

namespace {

class JavaScriptTest : public ScriptsFixture {
  protected:
    void SetUp() override {
        ScriptsFixture::SetUp();
        JavaScriptScripts::setHelperPath(QStringLiteral(QM_JS_HELPER));
        // The helper's own start can take seconds on a busy machine.
        store->setDoubleForKey(30.0, "shellScriptTimeout");
    }
    void TearDown() override {
        JavaScriptScripts::setHelperPath(QString());
        ScriptsFixture::TearDown();
    }
};

TEST_F(JavaScriptTest, TheValueReplacesTheMarker) {
    const struct {
        const char* marker;
        const char* expected;
    } cases[] = {
        {"{/JavaScript 6*7}", "42"},
        {"{/javascript 'a' + \"b\"}", "ab"},
        // As the script assistant and the imports write it.
        {"{/JavaScript\n[1, 2].map(x => x * 2).join('-')\n}", "2-4"},
        {"{/JavaScript (function () { return 'é✓'; })()}", "é✓"},
        {"{/JavaScript 0.1 + 0.2}", "0.30000000000000004"},
        // No value, or an exception: the empty text.
        {"{/JavaScript var x = 1;}", ""},
        {"{/JavaScript null}", ""},
        {"{/JavaScript throw new Error('no')}", ""},
        {"{/JavaScript 1 +}", ""},
        // Nothing but the language itself: no files, processes or network.
        {"{/JavaScript [typeof require, typeof XMLHttpRequest, typeof Qt, typeof fetch, typeof process]}",
         "undefined,undefined,undefined,undefined,undefined"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(evaluate(c.marker), c.expected) << c.marker;
    }
    EXPECT_GE(desktop->runningMarks, 1);
    EXPECT_FALSE(desktop->running);
}

TEST_F(JavaScriptTest, ScriptsReadTheExpansionsValuesAndLogTheirConsole) {
    ExpansionContext::setContextObjectForKey("hello", "myVar");
    app_test::LogCapture log(Logger::Debug);
    EXPECT_EQ(process("{/JavaScript console.log('for the log', 7); environment.Quillmate_abbreviation + "
                      "environment.myVar}"),
              "xabhello");
    EXPECT_TRUE(log.contains("JavaScript console: for the log 7")) << log.all().toStdString();
    EXPECT_EQ(evaluate("{/JavaScript environment.Quillmate_date + ' ' + environment.Quillmate_time}"),
              "2024-03-05 09:07:03");
    EXPECT_EQ(evaluate("{/JavaScript environment.PATH}"), ScriptEnvironment::scriptPaths().join(':'));
}

TEST_F(JavaScriptTest, ARunawayScriptEndsAtItsTimeOutOrMemoryLimit) {
    store->setDoubleForKey(1.0, "shellScriptTimeout");
    app_test::LogCapture log(Logger::Warning);
    // Stopped at its time-out, a script has written nothing: the empty text.
    EXPECT_EQ(evaluate("<{/JavaScript for (;;) {}}>"), "<>");
    EXPECT_TRUE(log.contains("time-out")) << log.all().toStdString();
    // Neither catching the interruption nor a value's own toString escapes it.
    EXPECT_EQ(evaluate("<{/JavaScript for (;;) { try { for (;;) {} } catch (e) {} }}>"), "<>");
    EXPECT_EQ(evaluate("<{/JavaScript ({toString() { for (;;) {} }})}>"), "<>");
    EXPECT_EQ(log.all().count("time-out"), 3) << log.all().toStdString();

    // A gigabyte at once is refused inside the script; growing without end
    // ends the helper at its memory limit.
    EXPECT_EQ(evaluate("{/JavaScript try { new ArrayBuffer(1 << 30).byteLength } catch (e) { 'refused' }}"),
              "refused");
    // The growth takes the engine 2-5 s of CPU before the limit stops it,
    // which a machine at load 40 stretched to 30 s of the clock: the
    // time-out only bounds a helper whose limit no longer holds.
    store->setDoubleForKey(120.0, "shellScriptTimeout");
    EXPECT_EQ(evaluate("{/JavaScript const a = []; for (;;) a.push('x'.repeat(1 << 24) + a.length);}"),
              "cannot run /JavaScript script");
    EXPECT_EQ(evaluate("{/JavaScript 'still' + ' here'}"), "still here");
}

// The CPU ticks a process has used and its state letter, from /proc.
struct ProcessUse {
    QByteArray state;
    qint64 ticks = -1;
};
ProcessUse processUse(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    // state is the first field after the name; utime and stime the 12th and 13th.
    return fields.size() > 12 ? ProcessUse{fields.at(0), fields.at(11).toLongLong() + fields.at(12).toLongLong()}
                              : ProcessUse{};
}

TEST_F(JavaScriptTest, EachScriptTakesTheHelperStartedAheadAndANewOneWaits) {
    JavaScriptHelpers::stopHelperAhead();
    EXPECT_EQ(JavaScriptHelpers::helperAheadProcessId(), 0);
    EXPECT_EQ(evaluate("{/JavaScript 6*7}"), "42");

    // The next helper waits, idle, blocked on reading its script.
    const qint64 first = JavaScriptHelpers::helperAheadProcessId();
    ASSERT_GT(first, 0);
    ASSERT_TRUE(JavaScriptHelpers::helperAheadReady(60.0));
    // Its last steps after saying it is ready may still take a tick on a
    // busy machine: it is asleep soon after, and stays so. A helper that
    // polled would use a tick every 10 ms of the 300.
    for (int tries = 0; tries < 50 && processUse(first).state != "S"; ++tries) {
        QThread::msleep(100);
    }
    const ProcessUse before = processUse(first);
    QThread::msleep(300);
    const ProcessUse after = processUse(first);
    EXPECT_EQ(before.state, "S");
    EXPECT_EQ(after.state, "S");
    EXPECT_LE(after.ticks - before.ticks, 2) << "the waiting helper used the processor";

    // A script takes it, and it ends with that script; another one waits.
    ExpansionContext::setContextObjectForKey("second", "myVar");
    EXPECT_EQ(evaluate("{/JavaScript environment.myVar}"), "second");
    const qint64 second = JavaScriptHelpers::helperAheadProcessId();
    EXPECT_NE(second, first);
    EXPECT_NE(::kill(pid_t(first), 0), 0) << "a taken helper outlived its script";

    // A helper of another path is not taken; stopping ends the one waiting.
    const QFileInfo helper(QStringLiteral(QM_JS_HELPER));
    JavaScriptScripts::setHelperPath(helper.absolutePath() + QStringLiteral("/./") + helper.fileName());
    EXPECT_EQ(evaluate("{/JavaScript 'other'}"), "other");
    EXPECT_NE(::kill(pid_t(second), 0), 0);
    const qint64 third = JavaScriptHelpers::helperAheadProcessId();
    ASSERT_GT(third, 0);
    JavaScriptHelpers::stopHelperAhead();
    EXPECT_EQ(JavaScriptHelpers::helperAheadProcessId(), 0);
    EXPECT_NE(::kill(pid_t(third), 0), 0);
}

TEST_F(JavaScriptTest, WithoutTheHelperOrTrustNothingRuns) {
    JavaScriptScripts::setHelperPath(runScripts.path() + "/quillmate-js");
    EXPECT_EQ(evaluate("{/JavaScript 6*7}"), "cannot run /JavaScript script");
    JavaScriptScripts::setHelperPath(QStringLiteral(QM_JS_HELPER));

    SetTrust::recordOrigin("IMPORTED", SetOrigin::imported);
    EXPECT_EQ(processRule(ruleInSet("<{/JavaScript 6*7}>", "IMPORTED")), "<>");
    EXPECT_EQ(processRule(ruleInSet("{--JavaScript}\n['NAME', 'World']\n{--}\nHello NAME", "IMPORTED")),
              "Hello NAME");
    EXPECT_TRUE(desktop->notices.back().contains("may not run scripts until you allow it"));
}

TEST_F(JavaScriptTest, PreprocessingReplacesTheKeysItGives) {
    const struct {
        const char* script;
        const char* expected;
    } cases[] = {
        // The first array of even, non-zero length alternates keys and values.
        {"[['NAME', 'World']]", "Hello World, World!"},
        {"['x', [], ['odd'], ['NAME', 'World', '!', '?'], ['NAME', 'later']]", "Hello World, World?"},
        // An object's keys and values.
        {"({NAME: 'you', '!': 42})", "Hello you, you42"},
        // The rest of the expansion is readable.
        {"[['NAME', String(expansion.length)]]", "Hello 17, 17!"},
        // No pairs, no result or an error: the text without its script.
        {"[]", "Hello NAME, NAME!"},
        {"[['NAME', null]]", "Hello NAME, NAME!"},
        {"throw 1", "Hello NAME, NAME!"},
    };
    for (const auto& c : cases) {
        const QString expansion =
            QStringLiteral("{--JavaScript}\n%1\n{--}\nHello NAME, NAME!").arg(QString::fromUtf8(c.script));
        EXPECT_EQ(process(expansion), c.expected) << c.script;
    }
    EXPECT_TRUE(desktop->notices.isEmpty());
}

// A script that gives far more pairs than are taken: the helper reads and
// sends no more than the bound, tells how many there were, and the person
// is told of the cut.
TEST_F(JavaScriptTest, PreprocessingPairsBeyondTheBoundAreNotReadAndTheCutIsTold) {
    const QString script = QStringLiteral(
        "var a = []; for (var i = 0; i < 100000; i++) { a.push('<' + i + '>', 'v' + i); } [a]\n");
    EXPECT_EQ(process("{--JavaScript}\n" + script + "{--}\n<0>|<9999>|<10000>"),
              "v0|v9999|<10000>");
    ASSERT_FALSE(desktop->notices.isEmpty());
    EXPECT_TRUE(desktop->notices.back().contains(
        "gave 100000 replacements. Only the first 10000 were used"))
        << desktop->notices.back().toStdString();

    ExpansionPreprocessing::Script given;
    given.language = QStringLiteral("JavaScript");
    given.script = script;
    qsizetype pairsGiven = 0;
    ExpansionProcessor processor(plainRule("<0>"), QStringLiteral("xab"),
                                 expansion_test::referenceMoment());
    const auto pairs =
        JavaScriptScripts::preprocessingReplacements(processor, given, "<0>", &pairsGiven);
    ASSERT_TRUE(pairs);
    EXPECT_EQ(pairs->size(), ExpansionPreprocessing::kMaxReplacementPairs);
    EXPECT_EQ(pairsGiven, 100000);
}

TEST_F(JavaScriptTest, ANestedRulesPreprocessingRunsToo) {
    lookup->add("pre", "{--JavaScript}\n[['WHO', environment.Quillmate_abbreviation]]\n{--}\nby WHO");
    EXPECT_EQ(process("<{\"pre\"}>"), "<by xab>");
}

class SwiftTest : public ScriptsFixture {};

TEST_F(SwiftTest, SwiftRunsThroughTheSwiftOnTheSearchPath) {
    QDir(runScripts.path()).mkpath("bin");
    // Stands for the toolchain's `swift -`, which reads the script on
    // standard input.
    writeExecutable("bin/swift", "#!/bin/sh\n[ \"$1\" = - ] || exit 9\nprintf 'swift ran: %s' \"$(cat)\"\n");
    store->setStringForKey(runScripts.path() + "/bin", "scriptPaths");
    EXPECT_EQ(process("{/Swift print(1)}"), "swift ran: print(1)");
    EXPECT_TRUE(desktop->alerts.isEmpty());
}

TEST_F(SwiftTest, WithoutSwiftItIsNotAvailable) {
    if (ScriptEnvironment::scriptLanguagePath("swift")) {
        GTEST_SKIP() << "a Swift toolchain is installed";
    }
    EXPECT_EQ(process("{/Swift print(1)} {/swift print(2)}"), "cannot run /Swift script cannot run /swift script");
    EXPECT_EQ(desktop->alerts, QStringList{"Swift"});
    EXPECT_EQ(ExpansionProcessor::expansionCancellationType(), "Swift missing");
    EXPECT_EQ(missingInterpreterAlert("Swift").message, "Swift is not available.");
}

}  // namespace
