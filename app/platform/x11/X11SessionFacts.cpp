#include "platform/x11/X11SessionFacts.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDateTime>
#include <QObject>
#include <QProcessEnvironment>

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

#include "platform/ScreenLockMonitor.h"
#include "platform/x11/KeyboardGrabProbe.h"

namespace platform::x11 {

namespace {

// How often the input method's service is asked for again.
constexpr qint64 kEngineCheckMilliseconds = 5000;

}  // namespace

X11SessionFacts::X11SessionFacts(const QByteArray& displayName)
    : busNamesRegistered_(std::make_shared<QMap<QString, bool>>()),
      busAnswers_(std::make_unique<QObject>()) {
    display_ = XOpenDisplay(displayName.isEmpty() ? nullptr : displayName.constData());
    if (display_ == nullptr) {
        return;
    }
    int opcode = 0;
    int event = 0;
    int error = 0;
    if (XQueryExtension(display_, "XInputExtension", &opcode, &event, &error)) {
        int major = 2;
        int minor = 2;
        xinput22_ = XIQueryVersion(display_, &major, &minor) == Success &&
                    (major > 2 || (major == 2 && minor >= 2));
    }
    int major = 0;
    int minor = 0;
    xtest_ = XTestQueryExtension(display_, &event, &error, &major, &minor) != 0;
    grabProbe_ = std::make_unique<KeyboardGrabProbe>(display_);
    lockMonitor_ = std::make_unique<ScreenLockMonitor>();
}

X11SessionFacts::~X11SessionFacts() {
    grabProbe_.reset();
    if (display_ != nullptr) {
        XCloseDisplay(display_);
    }
}

QMap<QString, QString> X11SessionFacts::processEnvironment() {
    QMap<QString, QString> values;
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString& key : environment.keys()) {
        values.insert(key, environment.value(key));
    }
    return values;
}

bool X11SessionFacts::isWaylandSession(const QMap<QString, QString>& environment) {
    return environment.value(QStringLiteral("XDG_SESSION_TYPE")).compare(
               QLatin1String("wayland"), Qt::CaseInsensitive) == 0 ||
           !environment.value(QStringLiteral("WAYLAND_DISPLAY")).isEmpty();
}

QString X11SessionFacts::inputMethodEngine(
    const QMap<QString, QString>& environment,
    const std::function<bool(const QString&)>& busNameRegistered) {
    QStringList named;
    for (const char* key : {"GTK_IM_MODULE", "QT_IM_MODULE"}) {
        named << environment.value(QString::fromLatin1(key)).toLower();
    }
    const QString modifiers = environment.value(QStringLiteral("XMODIFIERS")).toLower();
    const qsizetype at = modifiers.indexOf(QLatin1String("@im="));
    if (at >= 0) {
        named << modifiers.mid(at + 4).section(u'@', 0, 0).trimmed();
    }
    const struct {
        const char* module;
        const char* engine;
        const char* busNames[2];
    } frameworks[] = {
        {"ibus", "IBus", {"org.freedesktop.IBus", "org.freedesktop.portal.IBus"}},
        {"fcitx", "Fcitx", {"org.fcitx.Fcitx5", "org.fcitx.Fcitx"}},
    };
    for (const auto& framework : frameworks) {
        bool isNamed = false;
        for (const QString& name : named) {
            isNamed = isNamed || name.startsWith(QLatin1String(framework.module));
        }
        if (!isNamed) {
            continue;
        }
        for (const char* busName : framework.busNames) {
            if (busNameRegistered && busNameRegistered(QString::fromLatin1(busName))) {
                return QString::fromLatin1(framework.engine);
            }
        }
    }
    return QString();
}

SessionFacts X11SessionFacts::current() {
    SessionFacts facts;
    const auto environment = processEnvironment();
    facts.waylandSession = isWaylandSession(environment);
    facts.xConnection = display_ != nullptr;
    facts.xinput22 = xinput22_;
    facts.xtest = xtest_;
    if (grabProbe_) {
        facts.keyboardGrabbed = grabProbe_->grabbedByAnotherClient();
    }
    if (lockMonitor_) {
        lockMonitor_->refresh();
        facts.screenLocked = lockMonitor_->isLocked();
    }
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (engineCheckedAt_ < 0 || now - engineCheckedAt_ >= kEngineCheckMilliseconds) {
        engineCheckedAt_ = now;
        askBusForEngines(environment);
    }
    facts.inputMethodEngine = inputMethodEngine(environment, [this](const QString& name) {
        return busNamesRegistered_->value(name, false);
    });
    return facts;
}

void X11SessionFacts::askBusForEngines(const QMap<QString, QString>& environment) {
    // The names worth asking for are those the environment leads to.
    QStringList names;
    inputMethodEngine(environment, [&names](const QString& name) {
        names << name;
        return false;
    });
    if (names.isEmpty()) {
        busNamesRegistered_->clear();
        return;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        busNamesRegistered_->clear();
        return;
    }
    for (const QString& name : names) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
        call << name;
        auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 2000), busAnswers_.get());
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, busAnswers_.get(),
                         [answers = busNamesRegistered_, name](QDBusPendingCallWatcher* finished) {
                             const QDBusPendingReply<bool> reply = *finished;
                             (*answers)[name] = !reply.isError() && reply.value();
                             finished->deleteLater();
                         });
    }
}

}  // namespace platform::x11
