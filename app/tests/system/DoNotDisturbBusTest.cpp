// Do Not Disturb from a notification server on a private session bus.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QObject>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <atomic>
#include <chrono>

#include "SystemTestSupport.h"
#include "foundation/system/LWUtilities.h"

namespace {

// The part of a notification server that publishes its inhibition.
class FakeNotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
    Q_PROPERTY(bool Inhibited READ inhibited)
  public:
    // It answers late, as a busy desktop's server does: later than the main
    // thread could ever wait for it.
    bool inhibited() const {
        QThread::msleep(500);
        return inhibit.load();
    }
    std::atomic<bool> inhibit{false};
};

// How long the server's answer is waited for: its thread answers late on a
// busy machine (a test that fails still fails, only later).
constexpr int kAnswerWaitMs = 120000;

// Turns the event loop, through which the answer comes, until the program
// has the expected answer.
::testing::AssertionResult answerCame(bool expected) {
    QElapsedTimer waited;
    waited.start();
    while (LWUtilities::lastNotificationServerAnswer() != expected &&
           waited.elapsed() < kAnswerWaitMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    const std::optional<bool> answer = LWUtilities::lastNotificationServerAnswer();
    if (answer == expected) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "after " << waited.elapsed() << " ms the last answer is "
           << (!answer ? "none" : *answer ? "inhibited" : "not inhibited");
}

TEST(DoNotDisturbBusTest, FollowsTheNotificationServersInhibition) {
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (daemon.isEmpty()) {
        GTEST_SKIP() << "no dbus-daemon to run a private session bus";
    }
    // A clock the test moves: how long an answer is kept.
    SimulatedDesktop sim;
    QProcess bus;
    bus.start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"),
                       QStringLiteral("--print-address")});
    ASSERT_TRUE(bus.waitForReadyRead(10000));
    const QString address = QString::fromUtf8(bus.readLine().trimmed());
    struct Stop {
        QProcess& bus;
        ~Stop() {
            LWUtilities::setNotificationBusForTesting(std::nullopt);
            QDBusConnection::disconnectFromBus(QStringLiteral("qmnotify-client"));
            QDBusConnection::disconnectFromBus(QStringLiteral("qmnotify-server"));
            bus.terminate();
            bus.waitForFinished(5000);
        }
    } stop{bus};

    QDBusConnection client =
        QDBusConnection::connectToBus(address, QStringLiteral("qmnotify-client"));
    ASSERT_TRUE(client.isConnected());
    // No notification server on the bus yet: off.
    LWUtilities::setNotificationBusForTesting(client);
    EXPECT_FALSE(LWUtilities::doNotDisturbMode());
    EXPECT_TRUE(answerCame(false));
    EXPECT_FALSE(LWUtilities::doNotDisturbMode());

    QDBusConnection service =
        QDBusConnection::connectToBus(address, QStringLiteral("qmnotify-server"));
    // The server lives on a thread of its own, as another process would.
    QThread serverThread;
    FakeNotificationServer server;
    server.moveToThread(&serverThread);
    serverThread.start();
    struct Join {
        QThread& thread;
        ~Join() {
            thread.quit();
            thread.wait();
        }
    } join{serverThread};
    server.inhibit = true;
    ASSERT_TRUE(service.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &server,
                                       QDBusConnection::ExportAllProperties));
    ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.Notifications")));
    LWUtilities::setNotificationBusForTesting(client);
    // The question does not wait for the server (the answer comes through
    // this thread's event loop): off until it came.
    EXPECT_FALSE(LWUtilities::doNotDisturbMode());
    EXPECT_TRUE(answerCame(true));
    EXPECT_TRUE(LWUtilities::doNotDisturbMode());

    // The answer is kept for a moment; then the question goes out again and
    // the answer before stands until the new one came.
    using namespace std::chrono_literals;
    server.inhibit = false;
    const auto freshness = std::chrono::milliseconds(LWUtilities::kDoNotDisturbFreshnessMilliseconds);
    sim.clock->advance(freshness - 1ms);
    EXPECT_TRUE(LWUtilities::doNotDisturbMode());
    sim.clock->advance(1ms);
    EXPECT_TRUE(LWUtilities::doNotDisturbMode());
    EXPECT_TRUE(answerCame(false));
    EXPECT_FALSE(LWUtilities::doNotDisturbMode());
}

}  // namespace

#include "DoNotDisturbBusTest.moc"
