#pragma once
// What the X11 tests of the running program do as a person at the screen:
// find the program's top-level windows, read where they are, and move, click
// and press keys through XTest. Include it after the Qt headers (Xlib's
// macros).
#include <QByteArray>
#include <QJsonArray>
#include <QtTest/QTest>

#include <functional>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace app_test {

// The window manager's close button, as a person clicks it.
inline void closeWithWindowManager(Display* display, Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XSync(display, False);
}

// Brings a window to the front through the window manager, as a person's
// click or Alt+Tab does (a pager's request, which managers grant).
inline void activateWithWindowManager(Display* display, Window window) {
    XEvent message{};
    message.xclient.type = ClientMessage;
    message.xclient.window = window;
    message.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    message.xclient.format = 32;
    message.xclient.data.l[0] = 2;
    message.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, DefaultRootWindow(display), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &message);
    XSync(display, False);
}

// Whether the server's keys go to `window`: a toolkit may hand its focus to
// a child of its client window (GTK keeps an input-only one for that).
inline bool keysGoTo(Display* display, Window window) {
    Window current = 0;
    int revert = 0;
    XGetInputFocus(display, &current, &revert);
    while (current != 0 && current != PointerRoot) {
        if (current == window)
            return true;
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display, current, &root, &parent, &children, &count))
            return false;
        if (children != nullptr)
            XFree(children);
        if (current == root)
            return false;
        current = parent;
    }
    return false;
}

// The keycodes the server's core keyboard has down: a key left down after a
// test shows here.
inline std::vector<unsigned> coreKeysDown(Display* display) {
    std::vector<unsigned> down;
    char keys[32] = {};
    XQueryKeymap(display, keys);
    for (unsigned keycode = 8; keycode < 256; ++keycode) {
        if (keys[keycode / 8] & (1 << (keycode % 8)))
            down.push_back(keycode);
    }
    return down;
}

struct ScreenRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    int bottom() const { return y + height; }
};

// A test fixture derives from it and attaches its display once opened.
class X11Pointer {
  public:
    void attach(Display* display) { display_ = display; }

    // The process that mapped a window (_NET_WM_PID), or -1.
    long pidOf(Window window) const {
        const Atom property = XInternAtom(display_, "_NET_WM_PID", False);
        Atom type = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        long pid = -1;
        if (XGetWindowProperty(display_, window, property, 0, 1, False, XA_CARDINAL, &type, &format, &count,
                               &after, &data) == Success &&
            data != nullptr) {
            if (count == 1 && format == 32) {
                pid = *reinterpret_cast<long*>(data);
            }
            XFree(data);
        }
        return pid;
    }

    // The viewable top-level window of process `pid` with that title, other
    // than `except`; 0 when there is none.
    Window windowOf(qint64 pid, const QByteArray& title, Window except = 0) const {
        Window root = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        Window found = 0;
        if (XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count) == 0) {
            return 0;
        }
        for (unsigned int i = 0; i < count; ++i) {
            XWindowAttributes attributes;
            if (XGetWindowAttributes(display_, children[i], &attributes) == 0 ||
                attributes.map_state != IsViewable || pidOf(children[i]) != pid) {
                continue;
            }
            char* name = nullptr;
            if (XFetchName(display_, children[i], &name) != 0 && name != nullptr) {
                if (QByteArray(name) == title && children[i] != except) {
                    found = children[i];
                }
                XFree(name);
            }
        }
        if (children != nullptr) {
            XFree(children);
        }
        return found;
    }

    // The first viewable window of process `pid` below the root or, with a
    // window manager, inside its frame (or a panel's socket); 0 when there
    // is none.
    Window framedWindowOf(qint64 pid) const { return windowOfProcess(pid, 2); }

    // The first viewable window of process `pid` that `fits` (any, without
    // it), looked for below `parent` (the root) down to `maxDepth` levels of
    // frames and panels; 0 when there is none.
    Window windowOfProcess(qint64 pid, int maxDepth, const std::function<bool(Window)>& fits = {},
                           Window parent = 0, int depth = 0) const {
        Window root = 0;
        Window up = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        Window found = 0;
        if (XQueryTree(display_, parent != 0 ? parent : DefaultRootWindow(display_), &root, &up, &children,
                       &count) == 0) {
            return 0;
        }
        for (unsigned int i = 0; i < count && found == 0; ++i) {
            if (!isViewable(children[i])) {
                continue;
            }
            if (pidOf(children[i]) == pid && (!fits || fits(children[i]))) {
                found = children[i];
            } else if (depth < maxDepth) {
                found = windowOfProcess(pid, maxDepth, fits, children[i], depth + 1);
            }
        }
        if (children != nullptr) {
            XFree(children);
        }
        return found;
    }

    bool isViewable(Window window) const {
        XWindowAttributes attributes;
        return XGetWindowAttributes(display_, window, &attributes) != 0 && attributes.map_state == IsViewable;
    }

    ScreenRect screenRect(Window window) const {
        XWindowAttributes attributes;
        XGetWindowAttributes(display_, window, &attributes);
        ScreenRect rect;
        Window child = 0;
        XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &rect.x, &rect.y, &child);
        rect.width = attributes.width;
        rect.height = attributes.height;
        return rect;
    }

    // The screen's pixels in a rectangle [x, y, width, height], as the user
    // sees them.
    QByteArray screenPixels(const QJsonArray& rect) const {
        XImage* image = XGetImage(display_, DefaultRootWindow(display_), rect[0].toInt(), rect[1].toInt(),
                                  unsigned(rect[2].toInt()), unsigned(rect[3].toInt()), AllPlanes, ZPixmap);
        if (image == nullptr) {
            return {};
        }
        QByteArray pixels(image->data, image->bytes_per_line * image->height);
        XDestroyImage(image);
        return pixels;
    }

    void closeWithWindowManager(Window window) const { app_test::closeWithWindowManager(display_, window); }

    void moveTo(int x, int y) const {
        XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
        XSync(display_, False);
        QTest::qWait(50);
    }
    // Button 1 is the left one, 3 the right one.
    void click(int x, int y, unsigned int button = 1) const {
        moveTo(x, y);
        XTestFakeButtonEvent(display_, button, True, CurrentTime);
        XTestFakeButtonEvent(display_, button, False, CurrentTime);
        XSync(display_, False);
        QTest::qWait(200);
    }
    void doubleClick(int x, int y) const {
        moveTo(x, y);
        for (int i = 0; i < 2; ++i) {
            XTestFakeButtonEvent(display_, 1, True, CurrentTime);
            XTestFakeButtonEvent(display_, 1, False, CurrentTime);
            XSync(display_, False);
            QTest::qWait(30);
        }
        QTest::qWait(200);
    }

    // One key, with Ctrl and Shift held around it when asked.
    void key(KeySym symbol, bool control = false, bool shift = false) const {
        const unsigned int ctrl = XKeysymToKeycode(display_, XK_Control_L);
        const unsigned int shiftKey = XKeysymToKeycode(display_, XK_Shift_L);
        const unsigned int code = XKeysymToKeycode(display_, symbol);
        if (control) {
            XTestFakeKeyEvent(display_, ctrl, True, CurrentTime);
        }
        if (shift) {
            XTestFakeKeyEvent(display_, shiftKey, True, CurrentTime);
        }
        XTestFakeKeyEvent(display_, code, True, CurrentTime);
        XTestFakeKeyEvent(display_, code, False, CurrentTime);
        if (shift) {
            XTestFakeKeyEvent(display_, shiftKey, False, CurrentTime);
        }
        if (control) {
            XTestFakeKeyEvent(display_, ctrl, False, CurrentTime);
        }
        XSync(display_, False);
        QTest::qWait(40);
    }

  private:
    Display* display_ = nullptr;
};

}  // namespace app_test
