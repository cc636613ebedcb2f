#include "platform/x11/HotKeyServiceX11.h"

#include <QSocketNotifier>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include "platform/KeyCodes.h"
#include "platform/x11/X11Display.h"

namespace platform::x11 {

std::unique_ptr<HotKeyServiceX11> HotKeyServiceX11::open(const QByteArray& displayName,
                                                         QString* error) {
    std::unique_ptr<HotKeyServiceX11> service(new HotKeyServiceX11());
    service->display_ = XOpenDisplay(displayName.isEmpty() ? nullptr : displayName.constData());
    if (service->display_ == nullptr) {
        if (error != nullptr) {
            *error = QStringLiteral("cannot open the X display for hot keys");
        }
        return nullptr;
    }
    service->notifier_ = new QSocketNotifier(ConnectionNumber(service->display_),
                                             QSocketNotifier::Read, service.get());
    connect(service->notifier_, &QSocketNotifier::activated, service.get(),
            &HotKeyServiceX11::readEvents);
    return service;
}

HotKeyServiceX11::~HotKeyServiceX11() {
    if (display_ != nullptr) {
        for (const auto& [identifier, grab] : grabs_) {
            ungrab(grab);
        }
        XCloseDisplay(display_);
    }
}

unsigned int HotKeyServiceX11::xModifiers(std::uint64_t flags) {
    unsigned int mask = 0;
    if ((flags & keys::kEventShift) != 0) {
        mask |= ShiftMask;
    }
    if ((flags & keys::kEventControl) != 0) {
        mask |= ControlMask;
    }
    if ((flags & keys::kEventOption) != 0) {
        mask |= Mod1Mask;
    }
    if ((flags & keys::kEventCommand) != 0) {
        mask |= Mod4Mask;
    }
    return mask;
}

unsigned int HotKeyServiceX11::numLockMask() {
    const unsigned int mask = XkbKeysymToModifiers(display_, XK_Num_Lock);
    return mask != 0 ? mask : Mod2Mask;
}

void HotKeyServiceX11::ungrab(const Grab& grab) {
    const Window root = DefaultRootWindow(display_);
    const unsigned int numLock = numLockMask();
    for (const unsigned int extra : {0U, unsigned(LockMask), numLock, LockMask | numLock}) {
        XUngrabKey(display_, int(grab.keycode), grab.modifiers | extra, root);
    }
}

bool HotKeyServiceX11::registerHotKey(std::uint32_t identifier, int keyCode,
                                      std::uint64_t modifierFlags, QString* error) {
    auto fail = [error](const QString& reason) {
        if (error != nullptr) {
            *error = reason;
        }
        return false;
    };
    const auto native = keys::nativeForKeyCode(keyCode);
    if (!native) {
        return fail(QStringLiteral("the key has no place on this keyboard"));
    }
    unregisterHotKey(identifier);
    const Grab grab{*native, xModifiers(modifierFlags)};
    const Window root = DefaultRootWindow(display_);
    const unsigned int numLock = numLockMask();

    // The refusal comes as an error of this connection only; the other
    // connections' errors keep going where they went.
    XSync(display_, False);
    XErrorTrap errors(display_);
    const unsigned long firstGrab = NextRequest(display_);
    for (const unsigned int extra : {0U, unsigned(LockMask), numLock, LockMask | numLock}) {
        XGrabKey(display_, int(grab.keycode), grab.modifiers | extra, root, False, GrabModeAsync,
                 GrabModeAsync);
    }
    const std::optional<XErrorRecord> refused = errors.takeError(firstGrab, true);
    if (refused) {
        // Some variants may have been granted before the refusal: give them
        // back, so that a refused hot key holds nothing.
        ungrab(grab);
        XSync(display_, False);
        const int failure = refused->errorCode;
        return fail(failure == BadAccess
                        ? QStringLiteral("another application already uses this key combination")
                        : QStringLiteral("the X server refused the key combination (error %1)")
                              .arg(failure));
    }
    grabs_[identifier] = grab;
    return true;
}

void HotKeyServiceX11::unregisterHotKey(std::uint32_t identifier) {
    const auto found = grabs_.find(identifier);
    if (found == grabs_.end()) {
        return;
    }
    ungrab(found->second);
    XFlush(display_);
    grabs_.erase(found);
}

void HotKeyServiceX11::readEvents() {
    const unsigned int ignored = LockMask | numLockMask();
    const unsigned int relevant = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;
    while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type != KeyPress && event.type != KeyRelease) {
            continue;
        }
        const unsigned int state = event.xkey.state & ~ignored & relevant;
        for (const auto& [identifier, grab] : grabs_) {
            if (grab.keycode == event.xkey.keycode && grab.modifiers == state) {
                if (handler_) {
                    handler_(identifier, event.type == KeyPress ? Event::Pressed
                                                                : Event::Released);
                }
                break;
            }
        }
    }
}

}  // namespace platform::x11
