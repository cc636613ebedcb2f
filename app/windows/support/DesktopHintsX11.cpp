#include "windows/support/DesktopHintsX11.h"

#include <QGuiApplication>
#include <QWidget>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <vector>

namespace support {

namespace {

Display* x11Display() {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        return nullptr;
    }
    auto* native = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return native != nullptr ? native->display() : nullptr;
}

const char* const stateNames[] = {"_NET_WM_STATE_STICKY", "_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR",
                                  "_NET_WM_STATE_SKIP_PAGER"};

}  // namespace

void setStickyAboveUnlistedBeforeShow(QWidget* window) {
    Display* display = x11Display();
    if (display == nullptr || window == nullptr) {
        return;
    }
    const Window id = static_cast<Window>(window->winId());
    std::vector<Atom> atoms;
    for (const char* name : stateNames) {
        atoms.push_back(XInternAtom(display, name, False));
    }
    XChangeProperty(display, id, XInternAtom(display, "_NET_WM_STATE", False), XA_ATOM, 32, PropModeAppend,
                    reinterpret_cast<const unsigned char*>(atoms.data()), int(atoms.size()));
    const long allDesktops = 0xFFFFFFFF;
    XChangeProperty(display, id, XInternAtom(display, "_NET_WM_DESKTOP", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&allDesktops), 1);
    XFlush(display);
}

void requestStickyAboveUnlisted(QWidget* window) {
    Display* display = x11Display();
    if (display == nullptr || window == nullptr) {
        return;
    }
    const Window id = static_cast<Window>(window->winId());
    const Window root = DefaultRootWindow(display);
    const long addState = 1;
    for (int i = 0; i < 4; i += 2) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = id;
        event.xclient.message_type = XInternAtom(display, "_NET_WM_STATE", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = addState;
        event.xclient.data.l[1] = long(XInternAtom(display, stateNames[i], False));
        event.xclient.data.l[2] = long(XInternAtom(display, stateNames[i + 1], False));
        event.xclient.data.l[3] = 1;  // from a normal application
        XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    }
    XEvent desktop{};
    desktop.xclient.type = ClientMessage;
    desktop.xclient.window = id;
    desktop.xclient.message_type = XInternAtom(display, "_NET_WM_DESKTOP", False);
    desktop.xclient.format = 32;
    desktop.xclient.data.l[0] = 0xFFFFFFFF;
    desktop.xclient.data.l[1] = 1;
    XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &desktop);
    XFlush(display);
}

}  // namespace support
