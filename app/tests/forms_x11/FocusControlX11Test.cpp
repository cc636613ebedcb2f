// The X11 focus backend on its own: without a window manager it sets and
// checks the input focus itself; with one (a small stand-in that answers
// _NET_ACTIVE_WINDOW requests) it asks the manager, with the user's key time
// for our window and as a pager for the user's, and checks the active window.
#include <gtest/gtest.h>

#include <QByteArray>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/x11/FocusControlX11.h"
#include "platform/x11/X11WindowSystem.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using namespace std::chrono_literals;

QByteArray testDisplay() {
    return qgetenv("QM_TEST_DISPLAY");
}

Window makeWindow(Display* display) {
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 50, 50, 0, 0, 0);
    XSelectInput(display, window, StructureNotifyMask);
    XMapWindow(display, window);
    XEvent event;
    do {
        XNextEvent(display, &event);
    } while (event.type != MapNotify);
    return window;
}

Window focusOf(Display* display) {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    return focus;
}

// A window manager reduced to what the backend asks of one: it announces
// itself, and answers activation requests by focusing the window and naming
// it in _NET_ACTIVE_WINDOW (unless told to refuse). It goes away with the
// test, properties included, so later tests see a desktop without one.
class StandInWindowManager {
  public:
    struct Request {
        Window window;
        long source;
        long time;
    };
    std::atomic<bool> refuse{false};

    StandInWindowManager() : display_(XOpenDisplay(testDisplay().constData())) {
        root_ = DefaultRootWindow(display_);
        check_ = XCreateSimpleWindow(display_, root_, -5, -5, 1, 1, 0, 0, 0);
        checkAtom_ = XInternAtom(display_, "_NET_SUPPORTING_WM_CHECK", False);
        activeAtom_ = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
        const long id = long(check_);
        XChangeProperty(display_, check_, checkAtom_, XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&id), 1);
        XChangeProperty(display_, root_, checkAtom_, XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&id), 1);
        XSelectInput(display_, root_, SubstructureNotifyMask);
        XSync(display_, False);
        thread_ = std::thread([this] { loop(); });
    }
    ~StandInWindowManager() {
        stop_ = true;
        thread_.join();
        XDeleteProperty(display_, root_, checkAtom_);
        XDeleteProperty(display_, root_, activeAtom_);
        XDestroyWindow(display_, check_);
        XCloseDisplay(display_);
    }
    void setActive(Window window) {
        std::lock_guard lock(mutex_);
        activate(window);
    }
    std::vector<Request> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }

  private:
    void activate(Window window) {
        const long id = long(window);
        XChangeProperty(display_, root_, activeAtom_, XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&id), 1);
        XSetInputFocus(display_, window, RevertToParent, CurrentTime);
        XSync(display_, False);
    }
    void loop() {
        while (!stop_) {
            {
                std::lock_guard lock(mutex_);
                while (XPending(display_) > 0) {
                    XEvent event;
                    XNextEvent(display_, &event);
                    if (event.type == ClientMessage && event.xclient.message_type == activeAtom_) {
                        requests_.push_back({event.xclient.window, event.xclient.data.l[0],
                                             event.xclient.data.l[1]});
                        if (!refuse) {
                            activate(event.xclient.window);
                        }
                    }
                }
            }
            std::this_thread::sleep_for(2ms);
        }
    }

    Display* display_;
    Window root_ = 0, check_ = 0;
    Atom checkAtom_ = 0, activeAtom_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<Request> requests_;
};

class FocusControlX11Test : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(testDisplay().isEmpty());
        display = XOpenDisplay(testDisplay().constData());
        ASSERT_TRUE(display);
        user = makeWindow(display);
        other = makeWindow(display);
        windows = std::make_unique<platform::x11::X11WindowSystem>(testDisplay());
        focus = std::make_unique<platform::x11::FocusControlX11>(*windows);
    }
    void TearDown() override {
        focus.reset();
        windows.reset();
        if (display) {
            XDestroyWindow(display, user);
            XDestroyWindow(display, other);
            XCloseDisplay(display);
        }
    }
    void setFocus(Window window) {
        XSetInputFocus(display, window, RevertToParent, CurrentTime);
        XSync(display, False);
    }

    Display* display = nullptr;
    Window user = 0, other = 0;
    std::unique_ptr<platform::x11::X11WindowSystem> windows;
    std::unique_ptr<platform::x11::FocusControlX11> focus;
};

TEST_F(FocusControlX11Test, WithoutAWindowManagerTheInputFocusIsSetAndChecked) {
    ASSERT_FALSE(windows->windowManagerRunning());
    setFocus(user);
    EXPECT_EQ(focus->currentWindow(), user);
    EXPECT_TRUE(focus->activateWindow(other, 0));
    EXPECT_EQ(focusOf(display), other);
    EXPECT_TRUE(focus->restoreWindow(user, 200ms));
    EXPECT_EQ(focusOf(display), user);
    // A window that is gone cannot get the keyboard back.
    const Window gone = makeWindow(display);
    XDestroyWindow(display, gone);
    XSync(display, False);
    EXPECT_FALSE(focus->restoreWindow(gone, 50ms));
    EXPECT_FALSE(focus->windowExists(gone));
    XUnmapWindow(display, other);
    XSync(display, False);
    EXPECT_FALSE(focus->activateWindow(other, 0));
    // Hidden, it still exists.
    EXPECT_TRUE(focus->windowExists(other));
}

TEST_F(FocusControlX11Test, WithAWindowManagerActivationIsAskedAndChecked) {
    StandInWindowManager manager;
    ASSERT_TRUE(windows->windowManagerRunning());
    manager.setActive(user);
    EXPECT_EQ(focus->currentWindow(), user);

    // Our window asks with the time of the user's key.
    EXPECT_TRUE(focus->activateWindow(other, 123456));
    ASSERT_TRUE([&] {
        for (int i = 0; i < 200 && manager.requests().empty(); ++i) std::this_thread::sleep_for(5ms);
        return !manager.requests().empty();
    }());
    const auto first = manager.requests().front();
    EXPECT_EQ(first.window, other);
    EXPECT_EQ(first.source, 1);
    EXPECT_EQ(first.time, 123456);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(display, other, XInternAtom(display, "_NET_WM_USER_TIME", False), 0, 1, False,
                       XA_CARDINAL, &type, &format, &count, &after, &data);
    ASSERT_TRUE(data);
    EXPECT_EQ(*reinterpret_cast<unsigned long*>(data), 123456ul);
    XFree(data);

    // The user's window comes back on a pager's request, and is checked.
    EXPECT_TRUE(focus->restoreWindow(user, 1000ms));
    EXPECT_EQ(manager.requests().back().source, 2);
    EXPECT_EQ(focus->currentWindow(), user);

    // A manager that does not grant it: the check fails within the time.
    manager.setActive(other);
    manager.refuse = true;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(focus->restoreWindow(user, 100ms));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

TEST_F(FocusControlX11Test, ServerTimeAndHeldKeys) {
    const unsigned long before = focus->serverTime();
    std::this_thread::sleep_for(20ms);
    EXPECT_GT(focus->serverTime(), before);
    const unsigned keycode = XKeysymToKeycode(display, XK_q);
    XTestFakeKeyEvent(display, keycode, True, CurrentTime);
    XSync(display, False);
    const auto held = focus->pressedKeycodes();
    XTestFakeKeyEvent(display, keycode, False, CurrentTime);
    XSync(display, False);
    EXPECT_NE(std::find(held.begin(), held.end(), keycode), held.end());
    const auto released = focus->pressedKeycodes();
    EXPECT_EQ(std::find(released.begin(), released.end(), keycode), released.end());
}

}  // namespace
