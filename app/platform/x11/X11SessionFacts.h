#pragma once
// What the desktop session tells about watching the keyboard: whether it is
// a Wayland session (whose clients' keys an X client never sees), whether
// the X server answers and has XInput 2.2 and XTest, whether another client
// grabs the keyboard or the screen is locked, and whether an input method
// framework (IBus, Fcitx) is in use. Read on a connection of its own.
#include <QByteArray>
#include <QMap>
#include <QString>

#include <functional>
#include <memory>

struct _XDisplay;
class QObject;

namespace platform {
class ScreenLockMonitor;
}

namespace platform::x11 {

class KeyboardGrabProbe;

struct SessionFacts {
    bool waylandSession = false;
    bool xConnection = false;
    bool xinput22 = false;
    bool xtest = false;
    bool keyboardGrabbed = false;
    bool screenLocked = false;
    QString inputMethodEngine;  // "IBus", "Fcitx" or empty
};

class X11SessionFacts {
  public:
    explicit X11SessionFacts(const QByteArray& displayName = {});
    ~X11SessionFacts();
    X11SessionFacts(const X11SessionFacts&) = delete;
    X11SessionFacts& operator=(const X11SessionFacts&) = delete;

    SessionFacts current();

    // A Wayland session from the session's environment: XDG_SESSION_TYPE
    // "wayland", or WAYLAND_DISPLAY set (X clients then run under XWayland
    // and see only each other's keys).
    static bool isWaylandSession(const QMap<QString, QString>& environment);
    // The input method framework the environment names (GTK_IM_MODULE,
    // QT_IM_MODULE, XMODIFIERS "@im=…") whose service also runs, as the
    // busNameRegistered answer for its D-Bus name tells; empty otherwise.
    static QString inputMethodEngine(const QMap<QString, QString>& environment,
                                     const std::function<bool(const QString&)>& busNameRegistered);
    static QMap<QString, QString> processEnvironment();

  private:
    _XDisplay* display_ = nullptr;
    bool xinput22_ = false;
    bool xtest_ = false;
    std::unique_ptr<KeyboardGrabProbe> grabProbe_;
    std::unique_ptr<ScreenLockMonitor> lockMonitor_;
    // Asks the bus in the background whether the services of the input
    // method frameworks the environment names run; current() reads the
    // answers heard last, so that the status never waits for the bus.
    void askBusForEngines(const QMap<QString, QString>& environment);

    std::shared_ptr<QMap<QString, bool>> busNamesRegistered_;
    std::unique_ptr<QObject> busAnswers_;  // the answers' receiver, gone with this
    qint64 engineCheckedAt_ = -1;
};

}  // namespace platform::x11
