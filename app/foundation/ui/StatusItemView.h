#pragma once
// The status item: one icon in the desktop's status area that answers the
// mouse. A click toggles the main window, a Shift-click the quick search; a
// long press, a Control- or Option-click, a right or middle click open the
// status menu. The mouse rules are a small state machine kept apart from Qt
// so that every timing rule runs on a fake clock in tests.
#include <QImage>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <memory>
#include <optional>

#include "platform/Clock.h"

// What the status item asks of the rest of the application.
class StatusItemActions {
  public:
    virtual ~StatusItemActions() = default;
    // The main (list) window.
    virtual void debugOpening(const QString& reason) = 0;
    virtual bool isWindowVisible() const = 0;
    virtual bool isWindowActive() const = 0;
    virtual bool hasAttachedSheet() const = 0;
    virtual void closeWindow() = 0;
    virtual void orderFront() = 0;
    virtual void openWindow() = 0;
    // The quick search.
    virtual void toggleSearchWithTypedText(bool typedText) = 0;
    // Shows the status menu; returns when it closes.
    virtual void showStatusMenu() = 0;
    virtual void beep() = 0;
    // A forced status update: the icon is set again even when nothing changed.
    virtual void updateStatus(bool force) = 0;
};

class StatusItemMouse {
  public:
    static constexpr std::chrono::milliseconds longPressDelay{750};

    StatusItemMouse(StatusItemActions& actions, const platform::Clock& clock)
        : actions_(actions), clock_(clock) {}

    void mouseDown(Qt::KeyboardModifiers modifiers);
    void mouseDragged(bool inside);
    void mouseUp(Qt::KeyboardModifiers modifiers);
    void rightMouseDown() { openMenu(); }
    void otherMouseDown() { openMenu(); }
    // Fires the long press when its time has come; the widget's timer calls it.
    void poll();
    void disableTimer() { longPressDeadline_.reset(); }

    bool withMenu() const { return withMenu_; }
    bool mouseTracking() const { return mouseTracking_; }
    bool mouseTrackingInside() const { return mouseTrackingInside_; }
    bool highlighted() const { return withMenu_ || mouseTracking_; }
    std::optional<platform::Clock::Monotonic> longPressDeadline() const {
        return longPressDeadline_;
    }

  private:
    void openMenu();
    void clickAction(Qt::KeyboardModifiers modifiers);

    StatusItemActions& actions_;
    const platform::Clock& clock_;
    std::optional<platform::Clock::Monotonic> longPressDeadline_;
    bool withMenu_ = false;
    bool mouseTracking_ = false;
    bool mouseTrackingInside_ = false;
};

// The refresh interval the "iconUpdate" setting asks for: none below 1 s.
std::optional<std::chrono::milliseconds> iconRefreshInterval(double seconds);

// The view: draws the icon and the highlight, feeds the mouse to the state
// machine, and refreshes the icon on appearance changes and, when the setting
// asks for it, at a fixed interval.
class QMStatusItemView : public QWidget {
    Q_OBJECT
  public:
    static constexpr int viewWidth = 22;
    static constexpr int iconInset = 3;
    static constexpr int highlightInset = 4;

    QMStatusItemView(StatusItemActions& actions, const platform::Clock& clock,
                     double iconUpdateSeconds, QWidget* parent = nullptr);

    // A different image replaces the icon and redraws; the same one does nothing.
    void setImage(const QImage& image);
    const QImage& image() const { return iconImage_; }
    StatusItemMouse& mouse() { return mouse_; }
    int redrawRequests() const { return redrawRequests_; }
    bool hasIconRefreshTimer() const { return iconTimer_.isActive(); }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    void redraw();

    StatusItemActions& actions_;
    StatusItemMouse mouse_;
    QImage iconImage_;
    QTimer longPressTimer_;
    QTimer iconTimer_;
    int redrawRequests_ = 0;
};

// The status item in the desktop's tray: what the tray reports mapped onto
// the same actions (a click, the context request, a middle click). Where the
// tray icon is a window of ours (the X11 system tray), its left-button
// presses, moves and releases are taken before the tray turns them into a
// finished click, so a long press opens the menu and a press dragged off the
// icon does nothing, as on the status item view. A tray that reports only
// finished gestures (a tray over the session bus) still gets the click.
class QMStatusTray : public QObject {
    Q_OBJECT
  public:
    QMStatusTray(StatusItemActions& actions, const platform::Clock& clock,
                 QObject* parent = nullptr);
    ~QMStatusTray() override;
    void setImage(const QImage& image);
    void show() { tray_.show(); }
    void hide() { tray_.hide(); }
    void activated(QSystemTrayIcon::ActivationReason reason);

    // One mouse event of the tray icon's window, whose area is iconRect (in
    // its own coordinates); true when the event was taken.
    bool handleIconMouseEvent(QEvent* event, const QRect& iconRect);
    // Runs the long-press rule now (the timer calls it while a press lasts).
    void pollLongPress() { mouse_.poll(); }
    StatusItemMouse& mouse() { return mouse_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    StatusItemMouse mouse_;
    QSystemTrayIcon tray_;
    QTimer longPressTimer_;
};
