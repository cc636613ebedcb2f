#pragma once
// The program itself, started by a test on the test X server: a private home
// with its own XDG folders and a runtime folder only the user may enter, an
// environment that keeps the program away from the desktop's session bus and
// input methods, its control socket to ask it things, and an ending that
// asks it to quit and kills it if it does not.
#include <gtest/gtest.h>

#include "foundation/QMURLServer.h"
#include "keystroke/shell/ControlServer.h"

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace app_test {

// How long a start, a hand-over or an end of the program is waited for: a
// sanitizer build at the lowest priority beside a parallel build needs tens
// of seconds of the clock for what takes one quietly (a test that fails
// still fails, only later).
constexpr int kProgramWaitMs = 120000;

// Turns the event loop every `step` milliseconds until the condition holds
// or the time is up; the condition's last answer.
inline bool waitUntil(const std::function<bool()>& condition, int milliseconds = 20000, int step = 50) {
    for (int waited = 0; waited < milliseconds; waited += step) {
        if (condition()) {
            return true;
        }
        QTest::qWait(step);
    }
    return condition();
}

class ProgramUnderTest {
  public:
    enum class Ending {
        QuitFirst,  // ask over the control socket, kill only if it stays
        Kill,
    };

    // For the fixture's SetUp, under ASSERT_NO_FATAL_FAILURE.
    void prepareHome() {
        ASSERT_TRUE(home_.isValid());
        ASSERT_EQ(::mkdir(QFile::encodeName(runtime()).constData(), 0700), 0);
    }

    QString path() const { return home_.path(); }
    QString filePath(const QString& relative) const { return home_.filePath(relative); }
    QString runtime() const { return home_.filePath("runtime"); }
    QString controlPath() const { return QDir(runtime()).filePath("Quillmate/control"); }

    // The user's settings.json as the program will find it at start.
    void writeSettings(const QByteArray& json) const {
        const QString folder = filePath("config/Quillmate");
        ASSERT_TRUE(QDir().mkpath(folder));
        QFile file(folder + "/settings.json");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(json), json.size());
    }

    // The X server the program is started on; empty: the tests' own.
    void setDisplay(const QString& display) { display_ = display; }

    QProcessEnvironment environment() const {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        if (!display_.isEmpty()) {
            environment.insert("DISPLAY", display_);
        }
        environment.insert("HOME", path());
        environment.insert("XDG_RUNTIME_DIR", runtime());
        environment.insert("XDG_CONFIG_HOME", filePath("config"));
        environment.insert("XDG_DATA_HOME", filePath("data"));
        environment.insert("XDG_STATE_HOME", filePath("state"));
        environment.insert("XDG_CACHE_HOME", filePath("cache"));
        environment.insert("QT_QPA_PLATFORM", "xcb");
        environment.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + filePath("no-bus"));
        environment.remove("WAYLAND_DISPLAY");
        environment.remove("XDG_SESSION_TYPE");
        environment.remove("GTK_IM_MODULE");
        environment.remove("QT_IM_MODULE");
        environment.remove("XMODIFIERS");
        return environment;
    }

    // Starts one more instance (earlier ones stay until the ending); it
    // becomes `process()`.
    QProcess* launch(const QStringList& arguments = {}) { return launchWrapped({}, arguments); }

    // The same with the program started by another (`wrapper` the command
    // and its arguments before the program's path), such as one that runs
    // it as another user.
    QProcess* launchWrapped(const QStringList& wrapper, const QStringList& arguments = {}) {
        processes_.push_back(std::make_unique<QProcess>());
        QProcess* process = processes_.back().get();
        process->setProcessEnvironment(environment());
        // QM_PROGRAM_UNDER_TEST: another build of the program (a soak runs
        // the Release one).
        const QString program = qEnvironmentVariableIsEmpty("QM_PROGRAM_UNDER_TEST")
                                    ? QStringLiteral(QM_APP_PROGRAM)
                                    : qEnvironmentVariable("QM_PROGRAM_UNDER_TEST");
        if (wrapper.isEmpty()) {
            process->start(program, arguments);
        } else {
            process->start(wrapper.value(0), wrapper.mid(1) + QStringList{program} + arguments);
        }
        EXPECT_TRUE(process->waitForStarted());
        return process;
    }

    // Starts the program and waits until it expands; under
    // ASSERT_NO_FATAL_FAILURE where the test goes on after it.
    void start() {
        QProcess* process = launch();
        ASSERT_EQ(process->state(), QProcess::Running);
        ASSERT_TRUE(waitUntilExpanding());
    }

    // Waits until the instance started last reports "enabled". A sanitizer
    // build started at the lowest priority beside a parallel build takes tens
    // of seconds to get there, so the deadline is generous; a start that
    // failed ends the wait at once (the program ended). A failure says what
    // was seen: how long, whether the program still ran, its last status
    // answer and its standard error.
    ::testing::AssertionResult waitUntilExpanding(int milliseconds = kProgramWaitMs) const {
        QElapsedTimer elapsed;
        elapsed.start();
        std::optional<QJsonObject> lastStatus;
        qint64 firstAnswerMs = -1;
        const auto expanding = [&] {
            lastStatus = ask({{"command", "status"}});
            if (lastStatus && firstAnswerMs < 0) {
                firstAnswerMs = elapsed.elapsed();
            }
            return lastStatus && lastStatus->value("enabled").toBool();
        };
        QProcess* instance = process();
        while (!expanding()) {
            if (instance != nullptr && instance->state() == QProcess::NotRunning) {
                break;
            }
            if (elapsed.elapsed() >= milliseconds) {
                break;
            }
            QTest::qWait(50);
        }
        if (lastStatus && lastStatus->value("enabled").toBool()) {
            return ::testing::AssertionSuccess();
        }
        ::testing::AssertionResult failure = ::testing::AssertionFailure();
        failure << "the program did not report \"enabled\" within " << elapsed.elapsed() << " ms";
        if (instance == nullptr) {
            return failure << " (no program was started)";
        }
        if (instance->state() == QProcess::NotRunning) {
            failure << "; it ended with "
                    << (instance->exitStatus() == QProcess::CrashExit ? "a crash, " : "")
                    << "status " << instance->exitCode();
        } else {
            failure << "; it still runs (pid " << instance->processId() << ")";
        }
        if (lastStatus) {
            failure << "; the control socket first answered after " << firstAnswerMs
                    << " ms, last with "
                    << QJsonDocument(*lastStatus).toJson(QJsonDocument::Compact).toStdString();
        } else {
            failure << "; the control socket never answered ("
                    << (QFile::exists(controlPath()) ? "it is there" : "it was never made") << ")";
        }
        const QByteArray errors = instance->readAllStandardError();
        return failure << "; standard error: "
                       << (errors.isEmpty() ? std::string("(nothing)")
                                            : errors.right(4000).toStdString());
    }


    // A command that answers once its work is done (a restore) is given a
    // longer wait: a loaded machine takes seconds over it.
    std::optional<QJsonObject> ask(const QJsonObject& request, int waitMs = 3000) const {
        return keystroke::shell::ControlServer::send(request, waitMs, controlPath());
    }

    // The program's answer to a command, {} when none comes: a check on it
    // then fails instead of the test crashing. The wait is generous, since
    // a loaded machine answers late and a later check relies on the answer.
    QJsonObject answer(const QJsonObject& request) const {
        return ask(request, 30000).value_or(QJsonObject{});
    }

    // The program's windows as it reports them ({} when it does not answer),
    // with the places of the widgets named in `locate`.
    QJsonObject windowsState(const QJsonArray& locate = {}) const {
        QJsonObject request{{"command", "windows"}};
        if (!locate.isEmpty())
            request.insert("locate", locate);
        return ask(request).value_or(QJsonObject{});
    }
    // The same, printed for a failed check.
    std::string windowsShown() const {
        return QJsonDocument(windowsState()).toJson(QJsonDocument::Compact).toStdString();
    }
    // The X id of the program's window with that title, or 0.
    quint64 windowTitled(const QString& title) const {
        for (const QJsonValue& window : windowsState().value("windows").toArray()) {
            if (window.toObject().value("title").toString() == title) {
                return window.toObject().value("id").toString().toULongLong();
            }
        }
        return 0;
    }

    // A request on the scripts' socket, as a script sends it; {} when
    // nothing answers. The wait is as generous as `answer`'s: a set read
    // whole took the loaded program over 5 s.
    QJsonObject script(const QJsonObject& request) const {
        const auto reply = QMURLServer::sendScript(QJsonDocument(request).toJson(QJsonDocument::Compact), 30000,
                                                   QDir(runtime()).filePath("Quillmate/commands"));
        return reply ? QJsonDocument::fromJson(*reply).object() : QJsonObject{};
    }

#ifdef QM_EXPANDER_PROGRAM
    // Imports a set file into the program's data with the command-line
    // expander, as a user outside the program's editor does; under
    // ASSERT_NO_FATAL_FAILURE.
    void importWithExpander(const QString& file) const {
        QProcess expander;
        expander.setProcessEnvironment(environment());
        expander.start(QM_EXPANDER_PROGRAM,
                       {QStringLiteral("--base-dir"), filePath("data/Quillmate"), QStringLiteral("--import"), file});
        expander.closeWriteChannel();
        // 100,000 rules take 16 s in a sanitizer build alone, over a minute
        // beside the other X11 test parts on a loaded machine.
        ASSERT_TRUE(expander.waitForFinished(180000));
        ASSERT_EQ(expander.exitCode(), 0) << expander.readAllStandardError().toStdString();
    }
#endif

    // The instance started last, or none.
    QProcess* process() const { return processes_.empty() ? nullptr : processes_.back().get(); }

    // For the fixture's TearDown: ends every instance still running.
    void end(Ending ending) {
        for (const auto& process : processes_) {
            if (process->state() == QProcess::NotRunning) {
                continue;
            }
            if (ending == Ending::QuitFirst) {
                ask({{"command", "quit"}});
                if (process->waitForFinished(10000)) {
                    continue;
                }
            }
            process->kill();
            process->waitForFinished(5000);
        }
        processes_.clear();
    }

  private:
    QTemporaryDir home_;
    QString display_;
    std::vector<std::unique_ptr<QProcess>> processes_;
};

}  // namespace app_test
