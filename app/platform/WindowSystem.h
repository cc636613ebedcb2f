#pragma once
// The desktop's windows as the process model sees them: which client windows
// exist and which process owns each, which one is active or holds the
// keyboard focus, and the requests an application can make of another one's
// windows (close politely, iconify, bring forward, ping). The X11 backend
// reads the EWMH properties of the root window; the simulated backend is a
// table that tests fill.
#include <sys/types.h>

#include <QString>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

namespace platform {

struct ClientWindow {
    unsigned long id = 0;
    pid_t pid = -1;        // -1 when the window names no process
    QString instanceName;  // first WM_CLASS string
    QString className;     // second WM_CLASS string
    QString title;
};

// The window that receives the user's typing and what it says of itself:
// the EWMH facts of the active window (or, without a window manager, of the
// top-level window holding the keyboard focus).
struct ActiveWindowFacts {
    unsigned long id = 0;
    pid_t pid = -1;
    QString instanceName;  // first WM_CLASS string
    QString className;     // second WM_CLASS string
    QString title;         // _NET_WM_NAME, else WM_NAME
    QString windowType;    // _NET_WM_WINDOW_TYPE without "_NET_WM_WINDOW_TYPE_"
    bool modal = false;    // _NET_WM_STATE_MODAL
    bool fullScreen = false;
    // The top-level window (a child of the root) the keyboard focus is in;
    // 0 when the focus is on no window, on the root, or follows the pointer.
    unsigned long focusTopLevel = 0;
};

// What changed on the desktop: an application appeared, went away, or another
// one came to the front.
enum class DesktopChange { Started, Ended, Front };

class WindowSystem {
  public:
    virtual ~WindowSystem() = default;

    // False when there is no desktop to talk to (no display); every other
    // operation then answers its neutral value.
    virtual bool available() const = 0;

    // The process that owns the active window, or -1.
    virtual pid_t activeProcessId() = 0;
    // The process that owns the window with the keyboard focus, or -1.
    virtual pid_t focusedProcessId() = 0;
    // The managed client windows in the desktop's own order.
    virtual std::vector<ClientWindow> clientWindows() = 0;
    // Whether the active window covers the screen in full-screen state.
    virtual bool activeWindowIsFullScreen() = 0;

    // Asks every window of the process to close, as its close button would.
    // False when the process has no window to ask.
    virtual bool requestClose(pid_t pid) = 0;
    virtual bool setIconified(pid_t pid, bool iconified) = 0;
    // Brings the process's windows forward (only its topmost one when
    // frontWindowOnly) and asks for the focus.
    virtual bool activate(pid_t pid, bool frontWindowOnly) = 0;
    // Waits up to the time-out for the process's window to answer a ping.
    // True when it answered, or when it has no window that takes pings (then
    // there is nothing to wait for).
    virtual bool ping(pid_t pid, std::chrono::milliseconds timeout) = 0;

    // Whether another client holds the keyboard grabbed (a password prompt,
    // an authentication agent, a screen locker); nothing when the backend
    // cannot tell.
    virtual std::optional<bool> keyboardGrabbedByAnotherClient() { return std::nullopt; }

    // The active window's facts; nothing when no window is active or the
    // backend cannot tell.
    virtual std::optional<ActiveWindowFacts> activeWindowFacts() { return std::nullopt; }

    // Reads the news that has already arrived and hands it to the handler
    // now, on the calling thread when it owns the event source (else it is
    // queued there). News the desktop sent before an input event is read
    // this way before that event is acted on.
    virtual void takeArrivedEvents() {}

    // The handler runs on the thread that owns the backend's event source
    // (the main thread for the X11 backend).
    virtual void setChangeHandler(std::function<void(DesktopChange)> handler) = 0;
};

}  // namespace platform
