#include "platform/x11/KeyboardGrabProbe.h"

#include <QGuiApplication>
#include <QThread>
#include <QWindow>

#include <X11/Xlib.h>

namespace platform::x11 {

KeyboardGrabProbe::KeyboardGrabProbe(Display* display) : display_(display) {
    if (!display_)
        return;
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    window_ = XCreateWindow(display_, DefaultRootWindow(display_), -10, -10, 1, 1, 0, 0, InputOnly,
                            CopyFromParent, CWOverrideRedirect, &attributes);
}

KeyboardGrabProbe::~KeyboardGrabProbe() {
    if (display_ && window_)
        XDestroyWindow(display_, window_);
}

bool KeyboardGrabProbe::grabbedByAnotherClient() {
    if (!display_ || !window_)
        return false;
    const int answer =
        XGrabKeyboard(display_, window_, False, GrabModeAsync, GrabModeAsync, CurrentTime);
    if (answer == GrabSuccess) {
        // Not expected on a window that is not viewable; never keep it.
        XUngrabKeyboard(display_, CurrentTime);
        XFlush(display_);
    }
    // A frozen keyboard is held by another client's synchronous grab.
    return (answer == AlreadyGrabbed || answer == GrabFrozen) && !ownPopupShown();
}

bool KeyboardGrabProbe::ownPopupShown() {
    // The windows are the main thread's to look at; a probe elsewhere cannot
    // tell and takes the grab for another client's.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr ||
        QThread::currentThread() != QCoreApplication::instance()->thread()) {
        return false;
    }
    for (const QWindow* window : QGuiApplication::topLevelWindows()) {
        if (window->isVisible() && window->type() == Qt::Popup) {
            return true;
        }
    }
    return false;
}

}  // namespace platform::x11
