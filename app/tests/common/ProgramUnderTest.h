#pragma once
// The program itself, started by a test on the test X server: a private home
// with its own XDG folders and a runtime folder only the user may enter, an
// environment that keeps the program away from the desktop's session bus and
// input methods, its control socket to ask it things, and an ending that
// asks it to quit and kills it if it does not.
#include <gtest/gtest.h>

#include "keystroke/shell/ControlServer.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <sys/stat.h>

namespace app_test {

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
    QProcess* launch(const QStringList& arguments = {}) {
        processes_.push_back(std::make_unique<QProcess>());
        QProcess* process = processes_.back().get();
        process->setProcessEnvironment(environment());
        process->start(QM_APP_PROGRAM, arguments);
        EXPECT_TRUE(process->waitForStarted());
        return process;
    }

    // Starts the program and waits until it expands; under
    // ASSERT_NO_FATAL_FAILURE where the test goes on after it.
    void start() {
        QProcess* process = launch();
        ASSERT_EQ(process->state(), QProcess::Running);
        ASSERT_TRUE(waitUntilExpanding()) << process->readAllStandardError().toStdString();
    }

    bool waitUntilExpanding() const {
        return waitUntil([&] {
            const auto status = ask({{"command", "status"}});
            return status && status->value("enabled").toBool();
        });
    }

    std::optional<QJsonObject> ask(const QJsonObject& request) const {
        return keystroke::shell::ControlServer::send(request, 3000, controlPath());
    }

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
