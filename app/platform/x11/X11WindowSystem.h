#pragma once
// The desktop's windows on X11, after the EWMH conventions: the window
// manager lists the client windows in _NET_CLIENT_LIST and the active one in
// _NET_ACTIVE_WINDOW on the root window, and each client names its process in
// _NET_WM_PID. Changes of those two root properties become desktop changes.
// The backend keeps a connection of its own (Qt's events stay with Qt) and
// serialises every use of it, so the process model may ask from its worker
// threads while the main thread reads events.
#include "platform/WindowSystem.h"

#include <QByteArray>
#include <QRect>

#include <memory>

class QObject;

namespace platform::x11 {

class X11WindowSystem final : public WindowSystem {
  public:
    // Opens the display named by DISPLAY; an empty name keeps the backend
    // unavailable. Events are read on the creating thread's event loop.
    explicit X11WindowSystem(const QByteArray& displayName);
    ~X11WindowSystem() override;

    bool available() const override;
    pid_t activeProcessId() override;
    pid_t focusedProcessId() override;
    std::vector<ClientWindow> clientWindows() override;
    bool activeWindowIsFullScreen() override;
    bool requestClose(pid_t pid) override;
    bool setIconified(pid_t pid, bool iconified) override;
    bool activate(pid_t pid, bool frontWindowOnly) override;
    bool ping(pid_t pid, std::chrono::milliseconds timeout) override;
    void setChangeHandler(std::function<void(DesktopChange)> handler) override;
    std::optional<bool> keyboardGrabbedByAnotherClient() override;
    std::optional<ActiveWindowFacts> activeWindowFacts() override;
    void takeArrivedEvents() override { processPendingEvents(); }

    // Reads the events that have arrived; runs by itself from the event loop,
    // and tests call it to take events without waiting for the loop.
    void processPendingEvents();

    // --- The keyboard focus (for FocusControlX11) ---------------------------
    // The window named in _NET_ACTIVE_WINDOW, 0 when there is none.
    unsigned long activeWindow();
    // Whether a window manager announces itself through
    // _NET_SUPPORTING_WM_CHECK (a window that names itself again).
    bool windowManagerRunning();
    // The window holding the input focus, 0 for none or the pointer root.
    unsigned long inputFocusWindow();
    // The server's current time, read through a property change on a window
    // of this connection.
    unsigned long serverTime();
    // The keycodes of the keys the server holds down now.
    std::vector<unsigned> pressedKeycodes();
    // Asks the window manager to activate the window; `source` 1 is an
    // application acting on a user's input at `time`, 2 a pager-like request.
    bool requestActiveWindow(unsigned long window, unsigned long time, long source);
    // Whether the window still exists (it has not been destroyed; it may be
    // unmapped).
    bool windowExists(unsigned long window);
    // Sets the input focus directly (for desktops without a window manager)
    // and raises the window; `time` 0 is the current time.
    bool setInputFocus(unsigned long window, unsigned long time);
    // Where the window's own area (frames aside) is on the screen, in the
    // root window's coordinates; empty when it is not shown.
    QRect windowArea(unsigned long window);

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// The display this program's own windows are on: DISPLAY while the toolkit
// runs on X11, none otherwise, so that an off-screen run never reaches into
// whatever session started it.
QByteArray applicationDisplayName();

// A window system on the program's own display (unavailable off X11): the
// one way the program opens one, so that no part of it is left with a
// backend that silently sees no windows.
std::unique_ptr<X11WindowSystem> openApplicationWindowSystem();

}  // namespace platform::x11
