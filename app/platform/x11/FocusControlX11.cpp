#include "platform/x11/FocusControlX11.h"

#include "platform/x11/X11WindowSystem.h"

#include <thread>

namespace platform::x11 {

namespace {
// Source indication of _NET_ACTIVE_WINDOW requests.
constexpr long fromApplication = 1;
constexpr long fromPager = 2;
// How long a request to the window manager may take before the focus is
// set without it.
constexpr std::chrono::milliseconds kFocusForceAfter{150};
}  // namespace

FocusControlX11::FocusControlX11(X11WindowSystem& windows) : windows_(windows) {}

bool FocusControlX11::available() const {
    return windows_.available();
}

FocusControl::WindowId FocusControlX11::currentWindow() {
    if (!available()) {
        return 0;
    }
    return windows_.windowManagerRunning() ? windows_.activeWindow() : windows_.inputFocusWindow();
}

unsigned long FocusControlX11::serverTime() {
    return windows_.serverTime();
}

std::vector<unsigned> FocusControlX11::pressedKeycodes() {
    return windows_.pressedKeycodes();
}

bool FocusControlX11::activateWindow(WindowId window, unsigned long userTime) {
    if (!available() || window == 0) {
        return false;
    }
    if (windows_.windowManagerRunning()) {
        return windows_.requestActiveWindow(window, userTime, fromApplication);
    }
    // A time before the last focus change is ignored by the server: when the
    // key's time did not move the focus, the current time does.
    if (windows_.setInputFocus(window, userTime) && windows_.inputFocusWindow() == window) {
        return true;
    }
    return windows_.setInputFocus(window, 0) && windows_.inputFocusWindow() == window;
}

bool FocusControlX11::holdsFocus(WindowId window, bool managed) {
    // Where keys go is the server's input focus. A window manager announces
    // the active window only once it has handled the focus change, which
    // can lag well behind it (openbox was seen to keep naming a closed
    // window for more than half a second): either answer will do.
    if (windows_.inputFocusWindow() == window) {
        return true;
    }
    return managed && windows_.activeWindow() == window;
}

bool FocusControlX11::restoreWindow(WindowId window, std::chrono::milliseconds timeout) {
    if (!available() || window == 0) {
        return false;
    }
    const bool managed = windows_.windowManagerRunning();
    if (managed) {
        // The user chose the window before the form appeared: a request on
        // their behalf, which managers grant without their prevention.
        windows_.requestActiveWindow(window, 0, fromPager);
    } else {
        windows_.setInputFocus(window, 0);
    }
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + timeout;
    bool forced = false;
    while (true) {
        if (holdsFocus(window, managed)) {
            return true;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            return false;
        }
        // A manager that let the request pass (openbox was seen to while
        // our window was still going away) gets no second chance: the
        // focus is set directly, which managers follow.
        if (managed && !forced && now - start >= kFocusForceAfter) {
            forced = true;
            windows_.setInputFocus(window, 0);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

FocusControl::WindowId FocusControlX11::keyboardWindow() {
    return available() ? windows_.inputFocusWindow() : 0;
}

bool FocusControlX11::holdsKeyboard(WindowId window) {
    return available() && window != 0 && holdsFocus(window, windows_.windowManagerRunning());
}

bool FocusControlX11::setKeyboardWindow(WindowId window) {
    return available() && window != 0 && windows_.setInputFocus(window, 0) &&
           windows_.inputFocusWindow() == window;
}

bool FocusControlX11::windowExists(WindowId window) {
    return available() && windows_.windowExists(window);
}

QRect FocusControlX11::windowArea(WindowId window) {
    return windows_.windowArea(window);
}

}  // namespace platform::x11
