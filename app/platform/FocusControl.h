#pragma once
// The keyboard focus between the user's window and one of ours: a window of
// ours that must ask for the keyboard (an input form) remembers the window the
// user was typing in, takes the focus with the server time of the user's key
// (so that a window manager's focus-stealing prevention lets it), and
// afterwards hands the focus back and checks that the user's window really
// has it before anything is typed there. The X11 backend speaks EWMH
// (_NET_ACTIVE_WINDOW) when a window manager runs and sets the input focus
// itself when none does; the simulated backend is a table that tests fill.
#include <chrono>
#include <vector>

namespace platform {

class FocusControl {
  public:
    using WindowId = unsigned long;

    virtual ~FocusControl() = default;

    // False when there is no desktop to talk to; every operation then fails.
    virtual bool available() const = 0;

    // The window the user is typing in now (the active window, or the one
    // with the input focus when no window manager runs); 0 when none.
    virtual WindowId currentWindow() = 0;
    // The desktop's clock, in the unit of key events' time stamps.
    virtual unsigned long serverTime() = 0;
    // The keycodes of the keys held down now.
    virtual std::vector<unsigned> pressedKeycodes() { return {}; }

    // Gives the keyboard to `window`, a window of this process, as asked by a
    // user's key at `userTime` (0: the current time).
    virtual bool activateWindow(WindowId window, unsigned long userTime) = 0;
    // Gives the keyboard back to `window` and waits up to `timeout` until it
    // has it. True only when the check saw the window holding the focus.
    virtual bool restoreWindow(WindowId window, std::chrono::milliseconds timeout) = 0;

    // The window the keys go to now, which a window manager's active window
    // can name only later; 0 when none.
    virtual WindowId keyboardWindow() { return currentWindow(); }
    // Whether `window` has the keyboard now (without waiting).
    virtual bool holdsKeyboard(WindowId window) { return window != 0 && currentWindow() == window; }
    // Whether `window` still exists: closed, it has gone for good (hidden
    // or minimised, it still exists).
    virtual bool windowExists(WindowId window) { return window != 0; }
    // Puts the keyboard into `window` directly, past the window manager: the
    // last resort when a request to the manager was not granted.
    virtual bool setKeyboardWindow(WindowId /*window*/) { return false; }
};

}  // namespace platform
