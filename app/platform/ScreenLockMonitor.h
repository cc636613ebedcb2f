#pragma once
// Whether the screen is locked, as the desktop's screen saver tells it over
// the session bus (org.freedesktop.ScreenSaver: GetActive, and the signal
// ActiveChanged). Without a session bus, or without a screen saver on it,
// the screen counts as not locked. Answers come asynchronously: refresh()
// asks again without waiting, and changes are reported to the handler on the
// owner's thread.
#include <QDBusConnection>
#include <QObject>

#include <functional>

namespace platform {

class ScreenLockMonitor final : public QObject {
    Q_OBJECT
  public:
    static constexpr const char* kService = "org.freedesktop.ScreenSaver";
    static constexpr const char* kPath = "/org/freedesktop/ScreenSaver";
    static constexpr const char* kInterface = "org.freedesktop.ScreenSaver";

    // Watches the user's session bus.
    explicit ScreenLockMonitor(QObject* parent = nullptr);
    // Watches the given bus (tests pass a private one).
    explicit ScreenLockMonitor(const QDBusConnection& bus, QObject* parent = nullptr);

    bool busAvailable() const { return bus_.isConnected(); }
    bool isLocked() const { return locked_; }
    void refresh();
    void setChangeHandler(std::function<void(bool locked)> handler) {
        handler_ = std::move(handler);
    }

  private Q_SLOTS:
    void activeChanged(bool active);

  private:
    void subscribe();
    void setLocked(bool locked);

    QDBusConnection bus_;
    bool locked_ = false;
    bool asking_ = false;
    std::function<void(bool)> handler_;
};

}  // namespace platform
