#include "platform/x11/CapsLockStateX11.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

namespace platform::x11 {

CapsLockStateX11::CapsLockStateX11(const QByteArray& displayName)
    : display_(XOpenDisplay(displayName.isEmpty() ? nullptr : displayName.constData())) {}

CapsLockStateX11::~CapsLockStateX11() {
    if (display_ != nullptr) {
        XCloseDisplay(display_);
    }
}

bool CapsLockStateX11::isLocked() const {
    if (display_ == nullptr) {
        return false;
    }
    XkbStateRec state{};
    if (XkbGetState(display_, XkbUseCoreKbd, &state) != Success) {
        return false;
    }
    return (state.locked_mods & LockMask) != 0;
}

}  // namespace platform::x11
