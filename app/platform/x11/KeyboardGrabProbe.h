#pragma once
// Finds another client's active keyboard grab (password prompts,
// authentication agents and screen lockers grab the keyboard) without ever
// holding a grab: it asks for a grab on a window of its own that is never
// mapped. The server answers AlreadyGrabbed (or GrabFrozen) before it looks
// at the window, and otherwise refuses the window as not viewable, so no key
// of the user's is ever taken.
struct _XDisplay;

namespace platform::x11 {

class KeyboardGrabProbe {
  public:
    // The display stays the caller's; the probe's window lives on it.
    explicit KeyboardGrabProbe(_XDisplay* display);
    ~KeyboardGrabProbe();
    KeyboardGrabProbe(const KeyboardGrabProbe&) = delete;
    KeyboardGrabProbe& operator=(const KeyboardGrabProbe&) = delete;

    // One round trip to the server; on the thread of the application's
    // windows.
    bool grabbedByAnotherClient();
    // Whether a pop-up window of this program (a menu, a combo box's list)
    // is shown: it holds the keyboard while it is. Known on the main thread
    // only (elsewhere: false).
    static bool ownPopupShown();

  private:
    _XDisplay* display_;
    unsigned long window_ = 0;
};

}  // namespace platform::x11
