#pragma once
// The keyboard focus on X11. With a window manager, the active window is the
// one in _NET_ACTIVE_WINDOW and activation is a request to the manager
// (carrying the user's key time, so focus-stealing prevention lets our window
// take the keyboard); without one, the window holding the input focus is the
// user's, and this backend sets the focus itself. Reads and requests go
// through the desktop's window system backend.
#include <QRect>

#include "platform/FocusControl.h"

namespace platform::x11 {

class X11WindowSystem;

class FocusControlX11 final : public FocusControl {
  public:
    // The window system must outlive this object.
    explicit FocusControlX11(X11WindowSystem& windows);

    bool available() const override;
    WindowId currentWindow() override;
    unsigned long serverTime() override;
    std::vector<unsigned> pressedKeycodes() override;
    bool activateWindow(WindowId window, unsigned long userTime) override;
    bool restoreWindow(WindowId window, std::chrono::milliseconds timeout) override;
    WindowId keyboardWindow() override;
    bool holdsKeyboard(WindowId window) override;
    bool setKeyboardWindow(WindowId window) override;
    bool windowExists(WindowId window) override;
    // Where the window is on the screen (frames aside); empty when it is
    // not shown. A message about what the user typed comes up over it.
    QRect windowArea(WindowId window);

  private:
    bool holdsFocus(WindowId window, bool managed);

    X11WindowSystem& windows_;
};

}  // namespace platform::x11
