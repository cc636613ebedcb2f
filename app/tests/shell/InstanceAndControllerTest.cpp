// One instance per user (the lock file and who may be ended), the control
// socket, and the controller driven through its commands with simulated
// session facts.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalServer>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest/QTest>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "foundation/LWChildProcess.h"
#include "foundation/LWDefaults.h"
#include "foundation/system/MainThreadWaits.h"
#include "keystroke/shell/AppController.h"
#include "keystroke/shell/ControlServer.h"
#include "keystroke/shell/CrashReporting.h"
#include "keystroke/shell/InstanceLock.h"
#include "keystroke/shell/ShellPreferences.h"
#include "platform/sim/FakeClock.h"
#include "platform/sim/HotKeyServiceSim.h"
#include "shell/ShellSimulation.h"

using keystroke::shell::AppController;
using keystroke::shell::ControlServer;
using keystroke::shell::InstanceLock;

namespace {

// A child of this test program that waits for a signal: it runs the same
// executable, as a hung instance would.
pid_t startWaitingChild() {
    const pid_t child = ::fork();
    if (child == 0) {
        for (;;) {
            ::pause();
        }
    }
    return child;
}

// A child running another program (sleep), returned only once it runs it:
// until its exec, a forked child is still this test program, which the lock
// rightly takes for one of ours. The pipe's end the child holds closes at
// the exec, whenever the machine gets to it.
pid_t startForeignSleeper() {
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) {
        return -1;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ready[0]);
        ::execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
        const char failed = 1;
        [[maybe_unused]] const auto written = ::write(ready[1], &failed, 1);
        ::_exit(127);
    }
    ::close(ready[1]);
    char failed = 0;
    ssize_t read = 0;
    do {
        read = ::read(ready[0], &failed, 1);
    } while (read < 0 && errno == EINTR);
    ::close(ready[0]);
    return child > 0 && read == 0 ? child : -1;
}

void writePid(const QString& path, long long pid) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QByteArray::number(pid) + '\n');
}

// Runs `work` on another thread and serves the event loop until it is done.
template <typename Work>
auto servedWhile(Work&& work) {
    auto result = std::async(std::launch::async, std::forward<Work>(work));
    while (result.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return result.get();
}

// Sends a request from another thread while this one serves the socket.
std::optional<QJsonObject> sendServed(const QJsonObject& request, const QString& path) {
    return servedWhile([request, path] { return ControlServer::send(request, 30000, path); });
}

}  // namespace

TEST(InstanceLock, SecondLockIsRefusedAndTheFileNamesTheHolder) {
    QTemporaryDir dir;
    const QString path = dir.filePath("instance.lock");
    InstanceLock first(path);
    ASSERT_TRUE(first.tryLock());
    EXPECT_EQ(first.recordedPid(), ::getpid());
    InstanceLock second(path);
    QString error;
    EXPECT_FALSE(second.tryLock(&error));
    EXPECT_EQ(error, "another instance runs");
    first.unlock();
    EXPECT_TRUE(second.tryLock());
}

TEST(InstanceLock, OnlyOurOwnProgramOfThisUserIsEnded) {
    QTemporaryDir dir;
    const QString path = dir.filePath("instance.lock");
    const QString self = QCoreApplication::applicationFilePath();
    EXPECT_FALSE(InstanceLock::isOurInstance(::getpid(), self));
    EXPECT_FALSE(InstanceLock::isOurInstance(1, self));

    // A process running another program is never signalled, whatever the
    // lock file says.
    const pid_t other = startForeignSleeper();
    ASSERT_GT(other, 0) << "sleep did not start";
    writePid(path, other);
    InstanceLock lock(path);
    EXPECT_FALSE(InstanceLock::isOurInstance(other, self));
    EXPECT_FALSE(lock.endRecordedInstance(self, InstanceLock::QuitMode::Kill, 200));
    EXPECT_EQ(::kill(other, 0), 0) << "the foreign process was signalled";
    ::kill(other, SIGKILL);
    ::waitpid(other, nullptr, 0);

    // A hung copy of our own program is ended.
    const pid_t hung = startWaitingChild();
    writePid(path, hung);
    EXPECT_TRUE(InstanceLock::isOurInstance(hung, self));
    EXPECT_TRUE(lock.endRecordedInstance(self, InstanceLock::QuitMode::QuitKill, 2000));
    pid_t reaped = 0;
    int status = 0;
    QElapsedTimer waited;
    waited.start();
    while (reaped == 0 && waited.elapsed() < 30000) {
        reaped = ::waitpid(hung, &status, WNOHANG);
        QTest::qWait(20);
    }
    EXPECT_EQ(reaped, hung);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    if (reaped != hung) {
        ::kill(hung, SIGKILL);
        ::waitpid(hung, nullptr, 0);
    }

    EXPECT_EQ(InstanceLock::quitModeFromSetting("QUIT"), InstanceLock::QuitMode::Quit);
    EXPECT_EQ(InstanceLock::quitModeFromSetting("kill"), InstanceLock::QuitMode::Kill);
    EXPECT_EQ(InstanceLock::quitModeFromSetting("whatever"), InstanceLock::QuitMode::QuitKill);
}

TEST(ControlServer, AnswersJsonAndReplacesAStaleSocket) {
    QTemporaryDir dir;
    const QString path = dir.filePath("control");
    {
        // A socket file left by an instance that was killed.
        QLocalServer stale;
        stale.setSocketOptions(QLocalServer::UserAccessOption);
        ASSERT_TRUE(stale.listen(path));
        stale.close();
        QFile marker(path);
        if (!marker.exists()) {
            // Qt removed it on close: leave a plain file of that name.
            ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
        }
    }
    ControlServer server;
    QString error;
    ASSERT_TRUE(server.listen(path, &error)) << error.toStdString();
    server.registerCommand("echo", [](const QJsonObject& request) {
        return QJsonObject{{"text", request.value("text")}};
    });
    const auto echoed = sendServed({{"command", "echo"}, {"text", "hi"}}, path);
    ASSERT_TRUE(echoed);
    EXPECT_EQ(echoed->value("ok").toBool(), true);
    EXPECT_EQ(echoed->value("text").toString(), "hi");

    const auto unknown = sendServed({{"command", "nothing"}}, path);
    ASSERT_TRUE(unknown);
    EXPECT_FALSE(unknown->value("ok").toBool());
    EXPECT_EQ(unknown->value("error").toString(), "unknown command");

    // A command that answers later (off the main thread's work, as the kept
    // changes' reads): the connection waits, other requests are served
    // meanwhile, and the answer reaches the asker.
    std::vector<ControlServer::Reply> waiting;
    server.registerDeferredCommand(
        "later", [&waiting](const QJsonObject& request, ControlServer::Reply reply) {
            waiting.push_back([reply, text = request.value("text")](const QJsonObject&) {
                reply(QJsonObject{{"text", text}});
            });
        });
    EXPECT_TRUE(server.commandNames().contains("later"));
    auto later = std::async(std::launch::async, [path] {
        return ControlServer::send({{"command", "later"}, {"text", "late"}}, 30000, path);
    });
    while (waiting.empty()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    const auto meanwhile = sendServed({{"command", "echo"}, {"text", "first"}}, path);
    ASSERT_TRUE(meanwhile);
    EXPECT_EQ(meanwhile->value("text").toString(), "first");
    EXPECT_NE(later.wait_for(std::chrono::milliseconds(0)), std::future_status::ready);
    waiting.front()({});
    while (later.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    const auto answered = later.get();
    ASSERT_TRUE(answered);
    EXPECT_TRUE(answered->value("ok").toBool());
    EXPECT_EQ(answered->value("text").toString(), "late");
    // Run in place, it says that its answer comes later.
    EXPECT_FALSE(server.perform({{"command", "later"}}).value("ok").toBool());

    ControlServer second;
    EXPECT_FALSE(second.listen(path, &error));
    EXPECT_TRUE(error.contains("another instance"));
    EXPECT_FALSE(ControlServer::send({{"command", "echo"}}, 300, dir.filePath("nobody")));
}

namespace {

// A client of the control socket as a script is: it connects, writes, and
// reads answer lines, on a thread of its own while this one serves.
class LineClient {
  public:
    explicit LineClient(const QString& path) : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray native = QFile::encodeName(path);
        std::memcpy(address.sun_path, native.constData(), std::size_t(native.size()));
        timeval patience{5, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
        ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~LineClient() { ::close(fd_); }
    LineClient(const LineClient&) = delete;
    LineClient& operator=(const LineClient&) = delete;

    // The whole of the bytes, or false: a server that closes on a long line
    // before reading it leaves its writer with a broken pipe.
    bool write(const QByteArray& bytes) {
        for (qsizetype sent = 0; connected_ && sent < bytes.size();) {
            const ssize_t wrote = ::send(fd_, bytes.constData() + sent, std::size_t(bytes.size() - sent), MSG_NOSIGNAL);
            if (wrote <= 0) {
                return false;
            }
            sent += wrote;
        }
        return connected_;
    }
    // The next `count` answers; fewer when the connection ends or stays
    // silent for five seconds.
    QList<QJsonObject> read(int count) {
        QList<QJsonObject> answers;
        while (answers.size() < count) {
            const qsizetype end = pending_.indexOf('\n');
            if (end >= 0) {
                answers.append(QJsonDocument::fromJson(pending_.left(end)).object());
                pending_.remove(0, end + 1);
                continue;
            }
            char buffer[4096];
            const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
            if (got <= 0) {
                break;
            }
            pending_.append(buffer, got);
        }
        return answers;
    }
    // Whether the server ended the connection (rather than the wait ending).
    bool closedByServer() {
        char byte = 0;
        return ::recv(fd_, &byte, 1, 0) == 0;
    }

  private:
    int fd_;
    bool connected_ = false;
    QByteArray pending_;
};

QByteArray requestLine(const char* command, const char* text = "") {
    return QJsonDocument(QJsonObject{{"command", command}, {"text", text}}).toJson(QJsonDocument::Compact) + '\n';
}

QStringList textsOf(const QList<QJsonObject>& answers) {
    QStringList texts;
    for (const QJsonObject& answer : answers) {
        texts << (answer.value("ok").toBool() ? answer.value("text").toString() : answer.value("error").toString());
    }
    return texts;
}

}  // namespace

// Every line written on one connection is one request with one answer, in
// the order written, a command that answers later included; a line longer
// than the bound, however long, is answered "request too long" and the
// lines after it are still served. The connection then stays for a request
// written later.
TEST(ControlServer, EachLineOfOneConnectionGetsItsAnswer) {
    QTemporaryDir dir;
    const QString path = dir.filePath("control");
    ControlServer server;
    ASSERT_TRUE(server.listen(path));
    server.registerCommand("echo", [](const QJsonObject& request) {
        return QJsonObject{{"text", request.value("text")}};
    });
    server.registerDeferredCommand("later", [](const QJsonObject& request, ControlServer::Reply reply) {
        QTimer::singleShot(50, [reply, text = request.value("text")] { reply(QJsonObject{{"text", text}}); });
    });
    const QByteArray overLong(ControlServer::kMaxRequestBytes + 10, ' ');
    const QByteArray megabyte(1024 * 1024, ' ');
    const struct {
        const char* name;
        QByteArray written;
        QStringList answers;  // each answer's "text", or its error
    } cases[] = {
        {"two requests in one write", requestLine("echo", "one") + requestLine("echo", "two"), {"one", "two"}},
        {"a later answer keeps its place", requestLine("later", "first") + requestLine("echo", "second"),
         {"first", "second"}},
        {"a line just over the bound", overLong + '\n' + requestLine("echo", "after"), {"request too long", "after"}},
        {"a line of a megabyte", megabyte + '\n' + requestLine("echo", "after"), {"request too long", "after"}},
        {"no JSON object, then one", "[1,2]\n" + requestLine("echo", "ok"), {"the request is not a JSON object", "ok"}},
    };
    for (const auto& c : cases) {
        const auto [written, answers] = servedWhile([&c, path] {
            LineClient client(path);
            const bool whole = client.write(c.written);
            // One more request once the first are answered: an extra answer
            // would come before its own.
            QList<QJsonObject> read = client.read(int(c.answers.size()));
            client.write(requestLine("echo", "again"));
            read += client.read(1);
            return std::make_pair(whole, read);
        });
        ASSERT_TRUE(written) << c.name << ": the request could not be written whole";
        EXPECT_EQ(textsOf(answers), c.answers + QStringList{"again"}) << c.name;
    }
}

// A client may write its next request any time after the last answer: the
// connection is kept until the client closes it or leaves it idle. The idle
// time is well above the longest pause, so that a loaded machine's late
// client thread still writes within it.
TEST(ControlServer, AConnectionServesLaterRequestsUntilItIsIdle) {
    QTemporaryDir dir;
    const QString path = dir.filePath("control");
    ControlServer server;
    server.setIdleMilliseconds(2000);
    ASSERT_TRUE(server.listen(path));
    server.registerCommand("echo", [](const QJsonObject& request) {
        return QJsonObject{{"text", request.value("text")}};
    });
    for (const int pause : {0, 50, 300}) {
        const auto [answers, closed] = servedWhile([path, pause] {
            LineClient client(path);
            client.write(requestLine("echo", "first"));
            QList<QJsonObject> read = client.read(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(pause));
            client.write(requestLine("echo", "second"));
            read += client.read(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(pause));
            client.write(requestLine("echo", "third"));
            read += client.read(1);
            // Then silence: the server ends the connection.
            return std::make_pair(read, client.closedByServer());
        });
        EXPECT_EQ(textsOf(answers), (QStringList{"first", "second", "third"})) << pause << " ms apart";
        EXPECT_TRUE(closed) << pause << " ms apart: an idle connection was kept";
    }
}

// While a command holds the main thread and serves `status` meanwhile, many
// clients connect: the connections' table grows and moves its entries under
// the command that is still running, whose connection's next line must
// still be answered, from the connection as it is now.
TEST(ControlServer, ConnectionsOpenedDuringAWaitingCommandLeaveItsConnectionWhole) {
    QTemporaryDir dir;
    const QString path = dir.filePath("control");
    ControlServer server;
    ASSERT_TRUE(server.listen(path));
    constexpr int kWatchers = 50;
    std::atomic<int> statuses = 0;
    std::atomic<bool> holding = false;
    server.registerCommand("status", [&statuses](const QJsonObject&) {
        ++statuses;
        return QJsonObject{{"enabled", true}};
    });
    server.registerCommand("echo", [](const QJsonObject& request) {
        return QJsonObject{{"text", request.value("text")}};
    });
    server.registerCommand("hold", [&](const QJsonObject&) {
        // As an expansion's script does: the main thread waits and serves
        // read-only requests, here until every watcher was answered.
        holding = true;
        QElapsedTimer waited;
        waited.start();
        while (statuses < kWatchers && waited.elapsed() < 20000) {
            mainthreadwaits::serveDuringMainThreadWait();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        holding = false;
        return QJsonObject{{"text", "held"}, {"statuses", statuses.load()}};
    });
    const auto answers = servedWhile([&] {
        LineClient client(path);
        client.write(requestLine("hold") + requestLine("echo", "after"));
        while (!holding) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::vector<std::future<std::optional<QJsonObject>>> watchers;
        for (int i = 0; i < kWatchers; ++i) {
            watchers.push_back(std::async(std::launch::async, [path] {
                return ControlServer::send({{"command", "status"}}, 10000, path);
            }));
        }
        for (auto& watcher : watchers) {
            watcher.wait();
        }
        return client.read(2);
    });
    ASSERT_EQ(textsOf(answers), (QStringList{"held", "after"}));
    EXPECT_EQ(answers.first().value("statuses").toInt(), kWatchers) << "status was not answered during the wait";
}

// A line written on the connection whose request holds the main thread
// (an expansion waiting for its script) is taken in during the wait, where
// the socket gives no second signal, and answered after the first, in order:
// the same `status` that another connection has answered meanwhile.
TEST(ControlServer, ALineWrittenWhileItsConnectionsRequestHoldsTheMainThreadIsAnsweredNext) {
    QTemporaryDir dir;
    const QString path = dir.filePath("control");
    ControlServer server;
    ASSERT_TRUE(server.listen(path));
    std::atomic<int> statuses = 0;
    std::atomic<bool> holding = false;
    server.registerCommand("status", [&statuses](const QJsonObject&) {
        return QJsonObject{{"text", "status"}, {"count", ++statuses}};
    });
    server.registerCommand("hold", [&](const QJsonObject&) {
        holding = true;
        // Until another connection's status was answered: by then the wait
        // has read what this connection wrote before that status was sent.
        QElapsedTimer waited;
        waited.start();
        while (statuses < 1 && waited.elapsed() < 20000) {
            mainthreadwaits::serveDuringMainThreadWait();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        holding = false;
        return QJsonObject{{"text", "held"}};
    });
    const auto [answers, watcher] = servedWhile([&] {
        LineClient client(path);
        client.write(requestLine("hold"));
        while (!holding) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        client.write(requestLine("status"));
        const auto other = ControlServer::send({{"command", "status"}}, 10000, path);
        return std::make_pair(client.read(2), other);
    });
    ASSERT_TRUE(watcher);
    EXPECT_EQ(watcher->value("count").toInt(), 1) << "status was not answered during the wait";
    ASSERT_EQ(textsOf(answers), (QStringList{"held", "status"}));
    EXPECT_EQ(answers.last().value("count").toInt(), 2);
}

namespace {

struct ControllerFixture : ::testing::Test {
    shell_test::SimCapture capture;
    shell_test::SimPresenter presenter;
    platform::sim::FakeClock clock;
    keystroke::shell::StatusFacts session;
    QStringList clears;
    std::unique_ptr<AppController> controller;
    ControlServer server;

    void SetUp() override {
        AppController::Services services;
        services.sessionFacts = [this] { return session; };
        services.capture = &capture;
        services.presenter = &presenter;
        services.clearTypingBuffer = [this](const QString& reason) { clears << reason; };
        services.loadSets = [](QString*) { return true; };
        controller = std::make_unique<AppController>(std::move(services), clock);
        controller->registerControlCommands(server);
    }
};

}  // namespace

TEST_F(ControllerFixture, StartsCaptureAndPausesThroughCommands) {
    ASSERT_TRUE(controller->continueStartup());
    EXPECT_TRUE(capture.installed);
    EXPECT_EQ(presenter.icon, "Qsmall");

    EXPECT_TRUE(server.perform({{"command", "pause"}}).value("ok").toBool());
    EXPECT_EQ(presenter.icon, "QsmallPause");
    EXPECT_EQ(presenter.text, "Expansion is paused.");
    EXPECT_EQ(clears, QStringList{"(CLR-en--P)"});
    const QJsonObject status = server.perform({{"command", "status"}});
    EXPECT_FALSE(status.value("enabled").toBool());
    EXPECT_TRUE(status.value("paused").toBool());
    server.perform({{"command", "resume"}});
    EXPECT_TRUE(controller->supervisor().isEnabled());

    session.keyboardGrabbed = true;
    controller->updateStatus(false);
    EXPECT_EQ(presenter.icon, "QsmallPW");
    EXPECT_TRUE(presenter.text.contains("holds the keyboard"));
}

TEST_F(ControllerFixture, ATemporaryPauseLastsUntilTheNextAbbreviationAndTheStatusSaysSo) {
    ASSERT_TRUE(controller->continueStartup());
    // Nothing to end while expansion runs.
    EXPECT_FALSE(controller->endTemporaryPause());
    controller->pauseTemporarily();
    QJsonObject status = server.perform({{"command", "status"}});
    EXPECT_TRUE(status.value("paused").toBool());
    EXPECT_TRUE(status.value("pausedUntilNextAbbreviation").toBool());
    EXPECT_TRUE(controller->supervisor().lastStatusLine().contains(QStringLiteral("P")));
    // The keystrokes still reach the matcher: the next abbreviation ends it.
    EXPECT_TRUE(controller->supervisor().isEnabled());
    EXPECT_TRUE(controller->endTemporaryPause());
    status = server.perform({{"command", "status"}});
    EXPECT_FALSE(status.value("paused").toBool());
    EXPECT_FALSE(status.value("pausedUntilNextAbbreviation").toBool());
    EXPECT_FALSE(controller->isPausedTemporarily());
    EXPECT_FALSE(controller->endTemporaryPause());
    EXPECT_EQ(presenter.icon, "Qsmall");
    // A cancelled expansion ends it as well, without starting a manual pause.
    EXPECT_FALSE(controller->endTemporaryPauseAfterCancellation());
    controller->pauseTemporarily();
    EXPECT_TRUE(controller->endTemporaryPauseAfterCancellation());
    status = server.perform({{"command", "status"}});
    EXPECT_FALSE(status.value("paused").toBool());
    EXPECT_FALSE(status.value("pausedUntilNextAbbreviation").toBool());
    EXPECT_FALSE(controller->isPausedManually());
}

TEST_F(ControllerFixture, SecondStartIsToldAndMissingEnginePartsSaySo) {
    controller->continueStartup();
    server.perform({{"command", "activate"}, {"arguments", QJsonArray{"--x"}}});
    EXPECT_EQ(presenter.messages, QStringList{"Quillmate is already running."});
    EXPECT_EQ(server.perform({{"command", "status"}}).value("secondStarts").toInt(), 1);
    const QJsonObject expand = server.perform({{"command", "expand"}, {"text", "sig"}});
    EXPECT_FALSE(expand.value("ok").toBool());
    EXPECT_TRUE(expand.value("error").toString().contains("not available"));
}

TEST_F(ControllerFixture, ExpandAlwaysSaysWhyItExpandedNothing) {
    // Without a text, before anything else is asked.
    const QJsonObject bare = server.perform({{"command", "expand"}});
    EXPECT_FALSE(bare.value("ok").toBool());
    EXPECT_TRUE(bare.value("error").toString().contains("\"text\""))
        << bare.value("error").toString().toStdString();

    // The engine's reason reaches the reply.
    AppController::Services services;
    services.sessionFacts = [this] { return session; };
    services.expandAbbreviation = [](const QString& text, QString* why) {
        if (text == "sig") {
            return true;
        }
        *why = "no active rule has this abbreviation for the application in front";
        return false;
    };
    AppController withEngine(std::move(services), clock);
    ControlServer commands;
    withEngine.registerControlCommands(commands);
    EXPECT_TRUE(commands.perform({{"command", "expand"}, {"text", "sig"}}).value("ok").toBool());
    const QJsonObject unknown = commands.perform({{"command", "expand"}, {"text", "nope"}});
    EXPECT_FALSE(unknown.value("ok").toBool());
    EXPECT_TRUE(unknown.value("error").toString().startsWith("no active rule"));
}

TEST_F(ControllerFixture, SetPausedTakesTheCommandLinesWordsAndSaysWhatItMisses) {
    controller->continueStartup();
    const struct {
        QJsonValue paused;
        bool ok;
        bool pausedAfter;
    } cases[] = {
        {"1", true, true},    {"no", true, false},     {true, true, true},
        {false, true, false}, {"maybe", false, false}, {QJsonValue(), false, false},
    };
    for (const auto& c : cases) {
        QJsonObject request{{"command", "setPaused"}};
        if (!c.paused.isNull()) {
            request.insert("paused", c.paused);
        }
        const QJsonObject reply = server.perform(request);
        EXPECT_EQ(reply.value("ok").toBool(), c.ok) << QJsonDocument(reply).toJson().toStdString();
        EXPECT_EQ(controller->isPausedManually(), c.pausedAfter);
        if (!c.ok) {
            EXPECT_TRUE(reply.value("error").toString().contains("\"paused\""));
        }
    }
}

TEST_F(ControllerFixture, PrefListsEveryNamedSettingAtItsKindAndTakesTheGuidesSettings) {
    namespace prefs = keystroke::shell::ShellPreferences;
    LWDefaults& defaults = LWDefaults::userDefaults();
    const QStringList touched = {
        "QuickExpansion",         "updateInterval",      "Open Window at Start", "Expansion Sound",
        "returnExpandsWholeWord", "tabExpandsWholeWord", "logExpansionText",     "showWindowHotkey",
        "shellTestWait",          "shellTestBookkeeping"};
    for (const QString& key : touched) {
        defaults.setObjectForKey(QVariant(), key);
    }
    prefs::addNamedSettings(
        {{"shellTestWait", QMetaType::Double, QVariant(10.0), std::pair(0.0, 60.0), false}});
    defaults.setObjectForKey(QVariant(5), "shellTestBookkeeping");
    auto listed = [this] {
        return server.perform({{"command", "pref"}}).value("settings").toObject();
    };

    // Unset settings show their standard value, each of its own kind; the
    // store's other keys are not listed.
    const QJsonObject before = listed();
    const struct {
        const char* key;
        QJsonValue value;
    } standard[] = {
        {"QuickExpansion", true},          {"updateInterval", 2},
        {"Open Window at Start", false},   {"Expansion Sound", ""},
        {"returnExpandsWholeWord", false}, {"enterExpandsWholeWord", false},
        {"tabExpandsWholeWord", false},    {"allowAllSources", false},
        {"logExpansionText", false},       {"showWindowHotkey", ""},
        {"shellTestWait", 10.0},
    };
    for (const auto& c : standard) {
        EXPECT_EQ(before.value(c.key), c.value) << c.key;
    }
    for (const QString& key : prefs::windowPreferences().keys()) {
        EXPECT_TRUE(before.contains(key)) << key.toStdString();
    }
    EXPECT_FALSE(before.contains("shellTestBookkeeping"));

    // The settings the guide names are taken, and listed as stored.
    const QJsonObject changed =
        server.perform({{"command", "pref"},
                        {"settings", QJsonObject{{"returnExpandsWholeWord", "1"},
                                                 {"tabExpandsWholeWord", "yes"},
                                                 {"shellTestWait", "30"},
                                                 {"updateInterval", "3"}}}});
    EXPECT_TRUE(changed.value("ok").toBool()) << QJsonDocument(changed).toJson().toStdString();
    const QJsonObject after = listed();
    EXPECT_EQ(after.value("returnExpandsWholeWord"), QJsonValue(true));
    EXPECT_EQ(after.value("tabExpandsWholeWord"), QJsonValue(true));
    EXPECT_EQ(after.value("shellTestWait"), QJsonValue(30.0));
    EXPECT_EQ(after.value("updateInterval"), QJsonValue(3));
    EXPECT_FALSE(
        server.perform({{"command", "pref"}, {"settings", QJsonObject{{"shellTestWait", "61"}}}})
            .value("ok")
            .toBool());

    // A link never turns on the log of typed text.
    const QJsonObject link = controller->preferences({{"logExpansionText", "1"}}, false);
    EXPECT_FALSE(link.value("ok").toBool());
    EXPECT_TRUE(link.value("refused").toArray().first().toString().startsWith("logExpansionText"));
    EXPECT_FALSE(defaults.boolForKey("logExpansionText"));
    for (const QString& key : touched) {
        defaults.setObjectForKey(QVariant(), key);
    }
}

TEST_F(ControllerFixture, SettingsSnapshotOnlyForLocalPeers) {
    const QJsonObject local = controller->preferences({}, true);
    EXPECT_TRUE(local.value("settings").isObject());
    const QJsonObject link = controller->preferences({}, false);
    EXPECT_FALSE(link.value("ok").toBool());
    EXPECT_FALSE(link.contains("settings"));
    const QJsonObject refused =
        server.perform({{"command", "pref"}, {"settings", QJsonObject{{"noSuchKey", 1}}}});
    EXPECT_FALSE(refused.value("ok").toBool());
    // Settings that are no object of names and values are a malformed
    // request, not a read of every setting.
    for (const QJsonValue& malformed : {QJsonValue(QJsonArray{1, 2}), QJsonValue("x"), QJsonValue(QJsonValue::Null)}) {
        const QJsonObject answer = server.perform({{"command", "pref"}, {"settings", malformed}});
        EXPECT_FALSE(answer.value("ok").toBool());
        EXPECT_FALSE(answer.contains("settings"));
        EXPECT_TRUE(answer.value("error").toString().contains("\"settings\" must be an object"));
    }
}

TEST_F(ControllerFixture, PauseHotKeyTogglesAndReportsAClash) {
    platform::sim::HotKeyServiceSim service;
    LWHotKey::setService(&service);
    EXPECT_EQ(controller->setPauseHotKey("1179648,49"), "");
    controller->continueStartup();
    ASSERT_TRUE(service.press(49, 0x120000));
    EXPECT_TRUE(controller->isPausedManually());

    LWHotKey other(49, 0x120000, [](LWHotKey&) {});
    EXPECT_FALSE(other.registerHotKey());
    service.takeByOtherApplication(35, 0x60000);
    const QJsonObject taken =
        server.perform({{"command", "pauseHotKey"}, {"shortcut", "393216,35"}});
    EXPECT_FALSE(taken.value("ok").toBool());
    EXPECT_TRUE(taken.value("error").toString().contains("another application"));
    // Refused, the shortcut in place stays, in the settings as registered.
    EXPECT_EQ(LWDefaults::userDefaults().stringForKey("pauseHotkey"), "1179648,49");
    EXPECT_TRUE(controller->pauseHotKey().isEnabled());
    // What is taken is stored as "pref" stores it; what is refused is not.
    EXPECT_EQ(controller->setPauseHotKey(" 786432 , 35 "), "");
    EXPECT_EQ(LWDefaults::userDefaults().stringForKey("pauseHotkey"), "786432,35");
    for (const char* refused : {"-262144,35", "9223372036854775807,35", "0,35"}) {
        EXPECT_FALSE(controller->setPauseHotKey(refused).isEmpty()) << refused;
        EXPECT_EQ(LWDefaults::userDefaults().stringForKey("pauseHotkey"), "786432,35") << refused;
    }
    EXPECT_EQ(controller->setPauseHotKey(""), "");
    LWDefaults::userDefaults().setObjectForKey(QVariant(), "pauseHotkey");
    LWHotKey::setService(nullptr);
}

TEST_F(ControllerFixture, CrashReportingStaysLocalKeepsItsTagsAndFollowsTheStatus) {
    namespace CR = keystroke::shell::CrashReporting;
    CR::stop();
    LWDefaults::userDefaults().setBoolForKey(false, "shareInfoWithDevelopers");
    controller->continueStartup();
    EXPECT_FALSE(CR::isRunning());

    CR::ScopeFacts facts;
    facts.updateInterval = 2;
    facts.rulesPerSet = {3, 8};
    EXPECT_TRUE(CR::start(true, facts));
    auto tags = CR::tags();
    EXPECT_EQ(tags.value("updateInterval"), "weekly");
    EXPECT_EQ(tags.value("setCount"), "2");
    EXPECT_EQ(tags.value("ruleCount"), "11");
    EXPECT_EQ(tags.value("maxRulesPerSet"), "8");
    EXPECT_EQ(tags.value("keyboard"), "unknown");
    EXPECT_EQ(tags.value("processResolution"), "frontProcess");

    session.screenLocked = true;
    controller->updateStatus(false);
    tags = CR::tags();
    EXPECT_EQ(tags.value("enabled"), "no");
    EXPECT_EQ(tags.value("secureInputHolder"), "screen locker");
    const QJsonObject diagnostics = server.perform({{"command", "diagnostics"}});
    EXPECT_TRUE(diagnostics.value("crashReporting").toBool());
    EXPECT_EQ(diagnostics.value("tags").toObject().value("enabled").toString(), "no");
    CR::stop();
}
