#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <sys/stat.h>
#include <csignal>

#include "FoundationTestSupport.h"
#include "foundation/LWChildProcess.h"
#include "foundation/LWScripts.h"
#include "foundation/QMPaths.h"

using foundation_test::ScopedEnv;

namespace {

// Whether a process has ended: it is gone, or only a zombie waiting for
// whoever adopted it.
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

// A private runtime folder and a folder of scripts for each test.
class ScriptsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(runtime_.isValid());
        ASSERT_TRUE(scripts_.isValid());
        env_ = std::make_unique<ScopedEnv>("XDG_RUNTIME_DIR", runtime_.path().toUtf8());
        LWScripts::setGracePeriodSeconds(0.1);
    }
    void TearDown() override { LWScripts::setGracePeriodSeconds(0.5); }

    QString script(const QString& name, const QByteArray& body) {
        const QString path = scripts_.path() + "/" + name;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\n" + body);
        file.close();
        QFile::setPermissions(
            path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        return path;
    }

    QStringList leftovers() const {
        return QDir(runtime_.path() + "/Quillmate")
            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }

    QTemporaryDir runtime_;
    QTemporaryDir scripts_;
    std::unique_ptr<ScopedEnv> env_;
};

}  // namespace

TEST_F(ScriptsTest, OutputOfBothStreamsInTheOrderWritten) {
    const QString path = script("both.sh",
                                "echo one\n"
                                "echo two >&2\n"
                                "echo three\n"
                                "printf '%s|' \"$@\"\n"
                                "pwd\n");
    const std::optional<QString> output =
        LWScripts::runShellScriptWithParametersTimeout(path, {"a b", "c"}, 5.0);
    ASSERT_TRUE(output.has_value());
    EXPECT_EQ(*output, "one\ntwo\nthree\na b|c|" + QDir::homePath() + "\n");
    EXPECT_TRUE(leftovers().isEmpty());
    // The temporary folder is the user's alone.
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(runtime_.path() + "/Quillmate").constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
}

TEST_F(ScriptsTest, ParametersAreNeverExpandedByAShell) {
    const QString marker = scripts_.path() + "/injected";
    const QString path = script("args.sh", "for a in \"$@\"; do printf '[%s]' \"$a\"; done\n");
    const QStringList parameters{"$(touch " + marker + ")", "`id`", "*", "$HOME", "a;b", "'q'"};
    const std::optional<QString> output =
        LWScripts::runShellScriptWithParametersTimeout(path, parameters, 5.0);
    ASSERT_TRUE(output.has_value());
    EXPECT_EQ(*output, "[$(touch " + marker + ")][`id`][*][$HOME][a;b]['q']");
    EXPECT_FALSE(QFile::exists(marker));

    const std::optional<QString> argv =
        LWScripts::commandResult({"/bin/echo", "$(touch " + marker + ")", ";", "ls"});
    ASSERT_TRUE(argv.has_value());
    EXPECT_EQ(*argv, "$(touch " + marker + ") ; ls\n");
    EXPECT_FALSE(QFile::exists(marker));
}

TEST_F(ScriptsTest, ChildIgnoringTermIsKilledAtTheTimeOutWithItsGroup) {
    const QString pidFile = scripts_.path() + "/grandchild.pid";
    const QString path = script("stubborn.sh",
                                "trap '' TERM\n"
                                "echo started\n"
                                "sh -c 'trap \"\" TERM; sleep 30' &\n"
                                "echo $! > " +
                                    pidFile.toUtf8() +
                                    "\n"
                                    "while :; do sleep 1; done\n");
    QElapsedTimer timer;
    timer.start();
    const std::optional<QString> output =
        LWScripts::runShellScriptWithParametersTimeout(path, {}, 1.5);
    // Long enough for the script to start on a busy machine, far below its
    // endless loop.
    EXPECT_LT(timer.elapsed(), 6000);
    ASSERT_TRUE(output.has_value());
    EXPECT_EQ(*output, "started\n");  // what it wrote so far
    EXPECT_TRUE(leftovers().isEmpty());
    // The background child of the script went with it.
    QFile file(pidFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const pid_t grandchild = file.readAll().trimmed().toInt();
    ASSERT_GT(grandchild, 0);
    bool gone = false;
    for (int i = 0; i < 200 && !gone; ++i) {
        gone = processEnded(grandchild);
        if (!gone) {
            QThread::msleep(5);
        }
    }
    EXPECT_TRUE(gone);
}

TEST_F(ScriptsTest, RunnerReportsTimeOutStatusAndReapsTheChild) {
    LWChildProcess::Options options;
    options.program = "/bin/sh";
    // Long enough for the shell to set its trap on a loaded machine; a TERM
    // before that would end it early with -SIGTERM.
    options.arguments = {"-c", "trap '' TERM; echo x; sleep 5"};
    options.timeoutSeconds = 1.0;
    options.graceSeconds = 0.1;
    const LWChildProcess::Result result = LWChildProcess::run(options);
    EXPECT_TRUE(result.started);
    EXPECT_TRUE(result.timedOut);
    EXPECT_EQ(result.status(), -SIGKILL);
    EXPECT_EQ(result.output, "x\n");

    options.arguments = {"-c", "exit 3"};
    options.timeoutSeconds = 5;
    const LWChildProcess::Result exited = LWChildProcess::run(options);
    EXPECT_FALSE(exited.timedOut);
    EXPECT_EQ(exited.exitCode(), 3);
    EXPECT_TRUE(leftovers().isEmpty());
}

TEST_F(ScriptsTest, FailuresAnswerTheirTexts) {
    const std::optional<QString> missing =
        LWScripts::runShellScriptWithParametersTimeout(scripts_.path() + "/missing.sh", {}, 1.0);
    ASSERT_TRUE(missing.has_value());
    EXPECT_TRUE(missing->startsWith("script missing.sh failed: ")) << missing->toStdString();

    const QString notExecutable = scripts_.path() + "/plain.sh";
    QFile file(notExecutable);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\necho hi\n");
    file.close();
    const std::optional<QString> refused =
        LWScripts::runShellScriptWithParametersTimeout(notExecutable, {}, 1.0);
    ASSERT_TRUE(refused.has_value());
    EXPECT_TRUE(refused->startsWith("script plain.sh failed: "));

    // Output that is not UTF-8 answers nothing, in both operations.
    const QString binary = script("binary.sh", "printf '\\377\\376'\n");
    EXPECT_FALSE(LWScripts::runShellScriptWithParametersTimeout(binary, {}, 5.0).has_value());
    EXPECT_FALSE(LWScripts::shellCommandResult("printf '\\377'").has_value());

    // A private folder that cannot be made: no child runs.
    ScopedEnv blocked("XDG_RUNTIME_DIR", scripts_.path().toUtf8());
    QFile squatter(scripts_.path() + "/Quillmate");
    ASSERT_TRUE(squatter.open(QIODevice::WriteOnly));
    squatter.close();
    EXPECT_EQ(LWScripts::runShellScriptWithParametersTimeout(binary, {}, 5.0),
              std::optional<QString>("cannot create temporary file"));
}

TEST_F(ScriptsTest, ShellCommandLinesHaveATimeOut) {
    EXPECT_EQ(LWScripts::shellCommandResult("true"), std::optional<QString>(""));
    EXPECT_EQ(LWScripts::shellCommandResult("echo a; echo b >&2; echo c"),
              std::optional<QString>("a\nc\n"));
    QElapsedTimer timer;
    timer.start();
    // The time-out leaves the shell time to start and print on a loaded
    // machine (0.2 s was seen too short there); it still ends the command
    // long before its own end.
    const std::optional<QString> slow = LWScripts::shellCommandResult("echo early; sleep 60", 3.0);
    EXPECT_LT(timer.elapsed(), 30000);
    EXPECT_EQ(slow, std::optional<QString>("early\n"));
    EXPECT_FALSE(LWScripts::commandResult({"/nonexistent/program"}).has_value());
    EXPECT_TRUE(leftovers().isEmpty());
}

TEST(QMPathsPrivate, RuntimeFolderMustBeTheUsersAlone) {
    QTemporaryDir base;
    ASSERT_TRUE(base.isValid());
    ScopedEnv env("XDG_RUNTIME_DIR", base.path().toUtf8());
    const QString folder = base.path() + "/Quillmate";
    ASSERT_TRUE(QDir().mkdir(folder));
    ASSERT_TRUE(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                  QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                                  QFileDevice::ExeOther));
    EXPECT_EQ(QMPaths::privateRuntimeDirectory(), folder);
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);  // tightened

    // A symbolic link in its place is refused.
    QTemporaryDir other;
    ASSERT_TRUE(QDir(folder).removeRecursively());
    ASSERT_TRUE(QFile::link(other.path(), folder));
    QString error;
    EXPECT_TRUE(QMPaths::privateRuntimeDirectory(&error).isNull());
    EXPECT_TRUE(error.contains("not a folder"));
}
