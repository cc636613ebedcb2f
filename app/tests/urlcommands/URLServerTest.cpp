#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <cstring>
#include <future>
#include <string>
#include <thread>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/ScopedEnv.h"
#include "foundation/Logger.h"
#include "foundation/QMURLServer.h"
#include "keystroke/shell/ControlServer.h"
#include "keystroke/shell/InstanceLock.h"

namespace {

bool processEventsUntil(const std::function<bool()>& condition, int milliseconds = 5000) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > milliseconds) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Hands a URL over on another thread while this one runs the server's loop.
bool handOverWhileServing(const QString& url, QMURLOrigin origin, const QString& path) {
    auto result = std::async(std::launch::async,
                             [=] { return QMURLServer::handOver(url, origin, 3000, path); });
    processEventsUntil(
        [&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    return result.get();
}

struct Received {
    QUrl url;
    QMURLOrigin origin;
};

// A second start of the program in a private home whose runtime folder
// (where the running instance's sockets are) is `runtime`.
QProcessEnvironment secondStartEnvironment(const QTemporaryDir& home, const QString& runtime) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_RUNTIME_DIR", runtime);
    environment.insert("XDG_CONFIG_HOME", home.filePath("config"));
    environment.insert("XDG_DATA_HOME", home.filePath("data"));
    environment.insert("XDG_STATE_HOME", home.filePath("state"));
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    return environment;
}

class URLServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        path_ = dir_.filePath("commands");
        server_.setDispatcher([this](const QUrl& url, QMURLOrigin origin) {
            received_.push_back({url, origin});
        });
    }
    QTemporaryDir dir_;
    QString path_;
    QMURLServer server_;
    std::vector<Received> received_;
};

TEST_F(URLServerTest, HandsTheURLAndItsOriginToTheRunningInstance) {
    ASSERT_TRUE(server_.listen(path_));
    // Owner-only socket.
    EXPECT_EQ(QFileInfo(path_).permissions() &
                  (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther),
              0);
    EXPECT_TRUE(
        handOverWhileServing("quillmate://search?text=a%20b", QMURLOrigin::LocalSocket, path_));
    EXPECT_TRUE(handOverWhileServing("quillmate://quit", QMURLOrigin::Link, path_));
    ASSERT_TRUE(processEventsUntil([this] { return received_.size() == 2; }));
    EXPECT_EQ(received_[0].url, QUrl("quillmate://search?text=a%20b"));
    EXPECT_EQ(received_[0].origin, QMURLOrigin::LocalSocket);
    EXPECT_EQ(received_[1].origin, QMURLOrigin::Link);
}

TEST_F(URLServerTest, RefusesMalformedRequestsAndMissingListeners) {
    EXPECT_FALSE(QMURLServer::handOver("quillmate://x", QMURLOrigin::Link, 500, path_));
    ASSERT_TRUE(server_.listen(path_));
    EXPECT_FALSE(handOverWhileServing("not a url at all", QMURLOrigin::Link, path_));
    EXPECT_FALSE(
        handOverWhileServing(QString(QMURLServer::kMaxLineBytes, u'a'), QMURLOrigin::Link, path_));
    QCoreApplication::processEvents();
    EXPECT_TRUE(received_.empty());
}

// Sends raw bytes as a client would, on another thread while this one serves,
// and answers the server's reply.
QByteArray sendRawWhileServing(const QString& path, const QByteArray& request) {
    auto reply = std::async(std::launch::async, [=] {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray native = QFile::encodeName(path);
        std::memcpy(address.sun_path, native.constData(), std::size_t(native.size()));
        QByteArray answer;
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
            qsizetype sent = 0;
            while (sent < request.size()) {
                const ssize_t n = ::send(fd, request.constData() + sent,
                                         std::size_t(request.size() - sent), MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                sent += n;
            }
            char buffer[64];
            ssize_t n = 0;
            while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
                answer.append(buffer, n);
        }
        ::close(fd);
        return answer;
    });
    processEventsUntil(
        [&] { return reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    return reply.get();
}

TEST_F(URLServerTest, AnOverLongRequestIsRefusedWholeAndOnlyItsLengthLogged) {
    ASSERT_TRUE(server_.listen(path_));
    QStringList lines;
    const Logger::Sink previous = Logger::setSink([&lines](const QString& line) { lines << line; });
    const QByteArray secret(70000 - 31, 'q');
    const QByteArray request = "local quillmate://search?text=" + secret + "\n";
    ASSERT_GT(request.size(), QMURLServer::kMaxLineBytes);
    EXPECT_EQ(sendRawWhileServing(path_, request), "refused\n");
    // A request right at the limit still runs.
    const QByteArray fits = "local quillmate://search?text=" +
                            QByteArray(QMURLServer::kMaxLineBytes - 31, 'a') + "\n";
    ASSERT_EQ(fits.size(), QMURLServer::kMaxLineBytes);
    EXPECT_EQ(sendRawWhileServing(path_, fits), "ok\n");
    ASSERT_TRUE(processEventsUntil([this] { return !received_.empty(); }));
    QCoreApplication::processEvents();
    Logger::setSink(previous);
    ASSERT_EQ(received_.size(), 1u);
    EXPECT_EQ(received_[0].url.query().size(), QMURLServer::kMaxLineBytes - 31 + 5);
    EXPECT_TRUE(lines.join('\n').contains("refused a request of")) << lines.join('\n').toStdString();
    for (const QString& line : lines)
        EXPECT_FALSE(line.contains("qqqq")) << line.toStdString();
}

// A script's answer given later can be large (a set of many rules listed):
// it reaches the client whole and in order, and the connection then closes.
TEST_F(URLServerTest, ALargeDeferredScriptAnswerArrivesWholeThenTheConnectionCloses) {
    QByteArray large;
    for (int i = 0; large.size() < 5 * 1024 * 1024 + 12345; ++i) {
        large += "{\"rule\":" + QByteArray::number(i) + "},";
    }
    large += "\n";
    server_.setDeferredScriptHandler(
        [large](const QByteArray&, const std::function<void(const QByteArray&)>& reply) {
            QTimer::singleShot(0, [large, reply] { reply(large); });
            return true;
        });
    ASSERT_TRUE(server_.listen(path_));
    const std::string socketPath = path_.toStdString();
    // Read to the end on another thread, as a script would, while this one
    // runs the server's loop.
    auto read = std::async(std::launch::async, [socketPath] {
        std::string got;
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            return got;
        }
        const std::string request = "script {\"command\":\"getSet\"}\n";
        if (::write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
            char buffer[65536];
            for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
                got.append(buffer, static_cast<std::size_t>(n));
            }
        }
        ::close(fd);
        return got;
    });
    ASSERT_TRUE(processEventsUntil(
        [&] { return read.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 60000));
    const std::string got = read.get();
    EXPECT_EQ(got.size(), static_cast<std::size_t>(large.size()));
    EXPECT_TRUE(got == large.toStdString()) << "the answer arrived altered";
}

TEST_F(URLServerTest, AForeignUserIsRefused) {
    std::vector<QString> refusals;
    QObject::connect(&server_, &QMURLServer::refused,
                     [&refusals](const QString& reason) { refusals.push_back(reason); });
    // The peer's id comes from the kernel; a server that accepts only
    // another user turns this process away.
    server_.setAllowedUserID(::getuid() + 1);
    ASSERT_TRUE(server_.listen(path_));
    EXPECT_FALSE(handOverWhileServing("quillmate://quit", QMURLOrigin::LocalSocket, path_));
    processEventsUntil([&] { return !refusals.empty(); }, 1000);
    EXPECT_TRUE(received_.empty());
    ASSERT_EQ(refusals.size(), 1u);
    EXPECT_TRUE(refusals[0].contains(QString::number(::getuid())));
}

TEST_F(URLServerTest, AnotherUsersProcessIsRefusedEvenWhenItCanReachTheSocket) {
    if (::getuid() != 0) {
        GTEST_SKIP() << "needs root to act as another user";
    }
    // A socket that everyone may open, so that only the peer check stands
    // between the other user and the commands.
    ASSERT_EQ(::chmod(QFile::encodeName(dir_.path()).constData(), 0755), 0);
    ASSERT_TRUE(server_.listen(path_, nullptr, QLocalServer::WorldAccessOption));
    const QByteArray path = QFile::encodeName(path_);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
            ::_exit(3);
        }
        // The client checks the listener's owner too; speak the protocol by
        // hand so the server's side is what is tested.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.constData(), static_cast<std::size_t>(path.size()));
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            ::_exit(4);
        }
        const char request[] = "local quillmate://quit\n";
        if (::write(fd, request, sizeof(request) - 1) < 0) {
            ::_exit(5);
        }
        char reply[16] = {};
        const ssize_t n = ::read(fd, reply, sizeof(reply) - 1);
        ::_exit(n > 0 && std::strncmp(reply, "refused", 7) == 0 ? 0 : 6);
    }
    int status = 0;
    ASSERT_TRUE(processEventsUntil([&] { return ::waitpid(child, &status, WNOHANG) == child; }));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    QCoreApplication::processEvents();
    EXPECT_TRUE(received_.empty());
}

TEST_F(URLServerTest, AStaleSocketIsReplacedALiveOneIsNot) {
    {
        QMURLServer first;
        ASSERT_TRUE(first.listen(path_));
        QString error;
        EXPECT_FALSE(server_.listen(path_, &error));
        EXPECT_TRUE(error.contains("another instance"));
    }
    // A socket file nobody listens on, as a crashed instance leaves it.
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(path_);
        std::memcpy(address.sun_path, path.constData(), static_cast<std::size_t>(path.size()));
        ::unlink(path.constData());
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        ::close(fd);
    }
    ASSERT_TRUE(QFileInfo::exists(path_));
    EXPECT_TRUE(server_.listen(path_));
    EXPECT_TRUE(handOverWhileServing("quillmate://x", QMURLOrigin::Link, path_));
}

TEST_F(URLServerTest, ASecondStartOfTheProgramHandsItsURLOver) {
    QTemporaryDir home;
    const QString runtime = home.filePath("runtime");
    ASSERT_EQ(::mkdir(QFile::encodeName(runtime).constData(), 0700), 0);
    app_test::ScopedEnv runtimeDir("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    QString error;
    ASSERT_TRUE(server_.listen(QString(), &error)) << error.toStdString();
    EXPECT_TRUE(server_.socketPath().startsWith(runtime));

    // A second start hands its URL over before it loads anything, but a
    // sanitizer build at low priority on a loaded machine takes seconds to
    // get there: the wait is for the program to end, with a generous deadline.
    auto run = [&](const QStringList& arguments) -> ::testing::AssertionResult {
        QProcess program;
        program.setProcessEnvironment(secondStartEnvironment(home, runtime));
        QElapsedTimer elapsed;
        elapsed.start();
        program.start(QM_APP_PROGRAM, arguments);
        if (!program.waitForStarted()) {
            return ::testing::AssertionFailure()
                   << "did not start: " << program.errorString().toStdString();
        }
        const bool ended =
            processEventsUntil([&] { return program.state() == QProcess::NotRunning; }, 120000);
        const auto said = [&] {
            return " after " + std::to_string(elapsed.elapsed()) + " ms, " +
                   std::to_string(received_.size()) + " URLs received; standard error: " +
                   program.readAllStandardError().right(4000).toStdString() +
                   "; standard output: " +
                   program.readAllStandardOutput().right(2000).toStdString();
        };
        if (!ended) {
            return ::testing::AssertionFailure() << "still ran" << said();
        }
        if (program.exitStatus() != QProcess::NormalExit || program.exitCode() != 0) {
            return ::testing::AssertionFailure()
                   << "ended with status " << program.exitCode()
                   << (program.exitStatus() == QProcess::CrashExit ? " (crash)" : "") << said();
        }
        return ::testing::AssertionSuccess();
    };
    EXPECT_TRUE(run({"quillmate://search?text=hello"}));
    EXPECT_TRUE(run({"--from-link", "quillmate://vcheck"}));
    // The URLs are handed over before the programs end; they are dispatched
    // from this loop.
    ASSERT_TRUE(processEventsUntil([this] { return received_.size() == 2; })) << received_.size();
    EXPECT_EQ(received_[0].url, QUrl("quillmate://search?text=hello"));
    EXPECT_EQ(received_[0].origin, QMURLOrigin::LocalSocket);
    EXPECT_EQ(received_[1].url, QUrl("quillmate://vcheck"));
    EXPECT_EQ(received_[1].origin, QMURLOrigin::Link);
}

TEST_F(URLServerTest, ASecondStartWhileTheInstanceStartsHandsItsURLOverOnceItListens) {
    QTemporaryDir home;
    const QString runtime = home.filePath("runtime");
    ASSERT_EQ(::mkdir(QFile::encodeName(runtime).constData(), 0700), 0);
    app_test::ScopedEnv runtimeDir("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    // An instance in its start: it holds the lock and answers on its control
    // socket (which drops a URL), but its URL socket is not open yet.
    keystroke::shell::InstanceLock lock(keystroke::shell::InstanceLock::defaultPath());
    ASSERT_TRUE(lock.tryLock());
    keystroke::shell::ControlServer control;
    int activations = 0;
    control.registerCommand("activate", [&activations](const QJsonObject&) {
        ++activations;
        return QJsonObject{};
    });
    QString error;
    ASSERT_TRUE(control.listen(QString(), &error)) << error.toStdString();

    QProcess program;
    program.setProcessEnvironment(secondStartEnvironment(home, runtime));
    QElapsedTimer elapsed;
    elapsed.start();
    program.start(QM_APP_PROGRAM, {"quillmate://search?text=late"});
    ASSERT_TRUE(program.waitForStarted()) << program.errorString().toStdString();
    const auto said = [&] {
        return " after " + std::to_string(elapsed.elapsed()) + " ms, " +
               std::to_string(activations) + " activations; standard error: " +
               program.readAllStandardError().right(4000).toStdString() +
               "; standard output: " + program.readAllStandardOutput().right(2000).toStdString();
    };
    // The URL socket opens 3 s later (on a quiet machine the start has
    // found it closed by then), or once the start gave up on it.
    processEventsUntil([&] {
        return elapsed.elapsed() > 3000 || activations > 0 || program.state() == QProcess::NotRunning;
    }, 10000);
    ASSERT_TRUE(server_.listen(QString(), &error)) << error.toStdString();
    EXPECT_TRUE(processEventsUntil([&] { return program.state() == QProcess::NotRunning; }, 120000))
        << "still ran" << said();
    EXPECT_EQ(program.exitCode(), 0) << said();
    ASSERT_TRUE(processEventsUntil([this] { return !received_.empty(); }, 120000)) << said();
    EXPECT_EQ(received_.size(), 1U);
    EXPECT_EQ(received_[0].url, QUrl("quillmate://search?text=late"));
    EXPECT_EQ(activations, 0);
    if (program.state() != QProcess::NotRunning) {
        program.kill();
        program.waitForFinished();
    }
}

}  // namespace

namespace {

// How long a test waits for a start of the program to end.
constexpr int kProgramEndWaitMs = 120000;

TEST(ProgramStart, WithoutADisplayTheProgramSaysSoInOneLineAndFails) {
    QTemporaryDir home;
    for (const char* display : {"", ":987"}) {
        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove("QT_QPA_PLATFORM");
        environment.remove("DISPLAY");
        if (*display)
            environment.insert("DISPLAY", display);
        environment.insert("XDG_CONFIG_HOME", home.filePath("config"));
        environment.insert("XDG_DATA_HOME", home.filePath("data"));
        environment.insert("XDG_STATE_HOME", home.filePath("state"));
        environment.insert("XDG_RUNTIME_DIR", home.filePath("runtime"));
        program.setProcessEnvironment(environment);
        program.start(QM_APP_PROGRAM, QStringList{});
        ASSERT_TRUE(program.waitForStarted());
        // A sanitizer build at low priority on a loaded machine took 20 s
        // to get this far.
        ASSERT_TRUE(program.waitForFinished(kProgramEndWaitMs))
            << "still runs; standard error: " << program.readAllStandardError().toStdString();
        const QByteArray errors = program.readAllStandardError();
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << errors.toStdString();
        EXPECT_NE(program.exitCode(), 0);
        EXPECT_EQ(errors.count('\n'), 1) << errors.toStdString();
        EXPECT_TRUE(errors.startsWith("quillmate: ")) << errors.toStdString();
        EXPECT_TRUE(errors.contains("display")) << errors.toStdString();
    }
}

}  // namespace

namespace {

TEST(ProgramStart, OffscreenTheCheckNamesOnlyTheSeamsOfTheKeyboard) {
    QTemporaryDir home;
    const QString runtime = home.filePath("runtime");
    ASSERT_EQ(::mkdir(QFile::encodeName(runtime).constData(), 0700), 0);
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("XDG_CONFIG_HOME", home.filePath("config"));
    environment.insert("XDG_DATA_HOME", home.filePath("data"));
    environment.insert("XDG_STATE_HOME", home.filePath("state"));
    environment.insert("XDG_RUNTIME_DIR", runtime);
    program.setProcessEnvironment(environment);
    program.start(QM_APP_PROGRAM, {"--check-hooks"});
    ASSERT_TRUE(program.waitForStarted());
    // It composes the whole program: more than a minute for a sanitizer
    // build at low priority on a loaded machine.
    ASSERT_TRUE(program.waitForFinished(kProgramEndWaitMs))
        << "still runs; standard error: " << program.readAllStandardError().toStdString();
    const QByteArray errors = program.readAllStandardError();
    QStringList missing = QString::fromUtf8(program.readAllStandardOutput())
                              .split('\n', Qt::SkipEmptyParts);
    missing.sort();
    // Offscreen there is no keyboard to watch: only the keystroke road and
    // what hangs on it (the input form, the expansion history, the
    // expansion of rules from scripts) are missing; the set list answers the
    // options lookup and "set assignments in use".
    EXPECT_EQ(missing, (QStringList{"expansion history", "input form", "keystroke engine",
                                    "rule expansion from scripts"}))
        << errors.toStdString();
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 3);
}

}  // namespace
