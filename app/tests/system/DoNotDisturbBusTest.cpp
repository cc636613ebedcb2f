// Do Not Disturb from a notification server on a private session bus.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QObject>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <atomic>

#include "foundation/system/LWUtilities.h"

namespace {

// The part of a notification server that publishes its inhibition.
class FakeNotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
    Q_PROPERTY(bool Inhibited READ inhibited)
  public:
    bool inhibited() const { return inhibit.load(); }
    std::atomic<bool> inhibit{false};
};

TEST(DoNotDisturbBusTest, FollowsTheNotificationServersInhibition) {
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (daemon.isEmpty()) {
        GTEST_SKIP() << "no dbus-daemon to run a private session bus";
    }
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

    QDBusConnection service =
        QDBusConnection::connectToBus(address, QStringLiteral("qmnotify-server"));
    // The server lives on a thread of its own, as another process would:
    // the question blocks this thread until the answer comes.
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
    EXPECT_TRUE(LWUtilities::doNotDisturbMode());
    // The answer is kept for a moment, then asked again.
    server.inhibit = false;
    EXPECT_TRUE(LWUtilities::doNotDisturbMode());
    LWUtilities::setNotificationBusForTesting(client);
    EXPECT_FALSE(LWUtilities::doNotDisturbMode());
}

}  // namespace

#include "DoNotDisturbBusTest.moc"
