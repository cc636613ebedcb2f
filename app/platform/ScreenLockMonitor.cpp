#include "platform/ScreenLockMonitor.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace platform {

ScreenLockMonitor::ScreenLockMonitor(QObject* parent)
    : ScreenLockMonitor(QDBusConnection::sessionBus(), parent) {}

ScreenLockMonitor::ScreenLockMonitor(const QDBusConnection& bus, QObject* parent)
    : QObject(parent), bus_(bus) {
    subscribe();
    refresh();
}

void ScreenLockMonitor::subscribe() {
    if (!bus_.isConnected())
        return;
    bus_.connect(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                 QString::fromLatin1(kInterface), QStringLiteral("ActiveChanged"), this,
                 SLOT(activeChanged(bool)));
}

void ScreenLockMonitor::refresh() {
    // One question at a time: a screen saver that does not answer must not
    // pile up calls on every tick.
    if (!bus_.isConnected() || asking_)
        return;
    asking_ = true;
    const QDBusMessage call =
        QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                       QString::fromLatin1(kInterface), QStringLiteral("GetActive"));
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, 2000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher* finished) {
                asking_ = false;
                const QDBusPendingReply<bool> reply = *finished;
                // No screen saver on the bus (or a broken one): not locked.
                setLocked(!reply.isError() && reply.value());
                finished->deleteLater();
            });
}

void ScreenLockMonitor::activeChanged(bool active) {
    setLocked(active);
}

void ScreenLockMonitor::setLocked(bool locked) {
    if (locked == locked_)
        return;
    locked_ = locked;
    if (handler_)
        handler_(locked);
}

}  // namespace platform
