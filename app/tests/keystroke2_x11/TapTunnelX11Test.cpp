// The key tunnel on the X server: a person types on a second keyboard and
// clicks with its pointer into a window of another program while the tunnel
// holds them; the window sees each event only when it is let through, in
// the order made, and nothing stays down or grabbed afterwards. On the bare
// server and on the one with a window manager, as a desktop has.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <optional>
#include <vector>

#include "common/ConditionWait.h"
#include "keystroke/LWTapTunnel.h"
#include "platform/x11/EventTunnelX11.h"

// Xlib last (the typist's header brings its Qt headers first): its macros
// (Status, Bool) would break the Qt headers.
#include "output_x11/Typist.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

using platform::TunnelEvent;

namespace {

// The server of the running case: the bare one, or the window manager's.
QByteArray& tunnelServer() {
    static QByteArray name;
    return name;
}
QByteArray tunnelTestDisplay() {
    return tunnelServer();
}

// What a window of another program receives: core key and button events,
// each as (type, keycode or button).
class TunnelReceiver {
  public:
    using Seen = std::pair<int, unsigned>;

    TunnelReceiver() : display_(XOpenDisplay(tunnelTestDisplay().constData())) {
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 200, 120, 0, 0, 0);
        XSelectInput(display_, window_,
                     KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | ExposureMask);
        XMapWindow(display_, window_);
        XSync(display_, False);
        // A window manager maps it in its frame in its own time: a focus
        // given before then would fail, and one given while the manager
        // takes it in could be lost.
        viewable_ = app_test::waitFor([&] {
            XWindowAttributes attributes{};
            return XGetWindowAttributes(display_, window_, &attributes) && attributes.map_state == IsViewable;
        }, 10000);
    }
    bool viewable() const { return viewable_; }
    ~TunnelReceiver() {
        XDestroyWindow(display_, window_);
        XCloseDisplay(display_);
    }
    Window window() const { return window_; }
    Display* display() const { return display_; }

    // Everything received so far.
    const std::vector<Seen>& seen() {
        XSync(display_, False);
        while (XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            if (event.type == KeyPress || event.type == KeyRelease)
                seen_.emplace_back(event.type, event.xkey.keycode);
            else if (event.type == ButtonPress || event.type == ButtonRelease)
                seen_.emplace_back(event.type, event.xbutton.button);
        }
        return seen_;
    }
    bool waitForCount(std::size_t count) {
        return app_test::waitFor([&] { return seen().size() >= count; });
    }

  private:
    Display* display_;
    Window window_ = 0;
    bool viewable_ = false;
    std::vector<Seen> seen_;
};

// The second master's pointer, over the receiver, clicking through its own
// test pointer.
class TunnelClicker {
  public:
    explicit TunnelClicker(const char* masterName) : display_(XOpenDisplay(tunnelTestDisplay().constData())) {
        const QByteArray pointerName = QByteArray(masterName) + " pointer";
        const QByteArray testPointerName = QByteArray(masterName) + " XTEST pointer";
        int count = 0;
        XIDeviceInfo* devices = XIQueryDevice(display_, XIAllDevices, &count);
        for (int i = 0; i < count; ++i) {
            if (pointerName == devices[i].name && devices[i].use == XIMasterPointer)
                master_ = devices[i].deviceid;
            else if (testPointerName == devices[i].name)
                device_ = XOpenDevice(display_, XID(devices[i].deviceid));
        }
        XIFreeDeviceInfo(devices);
    }
    ~TunnelClicker() {
        if (device_)
            XCloseDevice(display_, device_);
        XCloseDisplay(display_);
    }
    bool ready() const { return master_ > 0 && device_ != nullptr; }
    void moveInto(Window window) {
        XIWarpPointer(display_, master_, None, window, 0, 0, 0, 0, 20, 20);
        XSync(display_, False);
    }
    void button(unsigned button, bool down) {
        XTestFakeDeviceButtonEvent(display_, device_, button, down ? True : False, nullptr, 0, CurrentTime);
        XSync(display_, False);
    }

  private:
    Display* display_;
    int master_ = 0;
    XDevice* device_ = nullptr;
};

constexpr const char* kTunnelTypist = "qmtunnel";

// A key the window has down repeats after a while; a test slowed down by
// its machine would see repeats between a press and its release.
void stopRepeatsOf(Display* display, int masterKeyboard) {
    XkbChangeEnabledControls(display, unsigned(masterKeyboard), XkbRepeatKeysMask, 0);
    XSync(display, False);
}

// Whether the master keyboard sends its keys to the window.
bool focusedOn(Display* display, int masterKeyboard, Window window) {
    Window focus = None;
    return XIGetFocus(display, masterKeyboard, &focus) == Success && focus == window;
}

// A person at a second keyboard, typing into the receiver.
class TapTunnelX11 : public ::testing::TestWithParam<const char*> {
  protected:
    void SetUp() override {
        tunnelServer() = qgetenv(GetParam());
        if (tunnelServer().isEmpty())
            GTEST_SKIP() << GetParam() << " is not set: no such server";
        typist.emplace(tunnelTestDisplay(), kTunnelTypist);
        receiver.emplace();
        ASSERT_TRUE(typist->ready());
        ASSERT_TRUE(receiver->viewable()) << "the receiver was never shown";
        typist->useLayout("us", 0, false);
        stopRepeatsOf(receiver->display(), typist->master());
        // The focus is asked for until it holds: a window manager taking
        // the window in may move it once more.
        ASSERT_TRUE(app_test::waitFor([&] {
            typist->focus(receiver->window());
            return focusedOn(receiver->display(), typist->master(), receiver->window());
        }, 10000)) << "the second keyboard's focus did not stay on the receiver";
    }
    std::optional<Typist> typist;
    std::optional<TunnelReceiver> receiver;
};

}  // namespace

TEST_P(TapTunnelX11, HeldKeysAndClicksGoThroughOneAtATimeThenTheRestOnDisable) {
    TunnelClicker clicker(kTunnelTypist);
    ASSERT_TRUE(clicker.ready());
    clicker.moveInto(receiver->window());

    QString error;
    std::unique_ptr<platform::x11::EventTunnelX11> desktop =
        platform::x11::EventTunnelX11::open(tunnelTestDisplay(), &error);
    ASSERT_TRUE(desktop) << error.toStdString();
    platform::x11::EventTunnelX11* x11 = desktop.get();
    keystroke::LWTapTunnel tunnel(std::move(desktop));
    ASSERT_EQ(tunnel.enable(), QString());
    EXPECT_GT(x11->grabbedDeviceCount(), 0u);

    // Five keys (a s d f g), with a click after the second.
    const std::vector<unsigned> keys = {38, 39, 40, 41, 42};
    std::vector<TunnelReceiver::Seen> expected;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        typist->key(keys[i], true);
        typist->key(keys[i], false);
        typist->flush();
        expected.emplace_back(KeyPress, keys[i]);
        expected.emplace_back(KeyRelease, keys[i]);
        if (i == 1) {
            clicker.button(1, true);
            clicker.button(1, false);
            expected.emplace_back(ButtonPress, 1u);
            expected.emplace_back(ButtonRelease, 1u);
        }
    }
    ASSERT_TRUE(app_test::waitFor([&] { return tunnel.heldEventCount() == expected.size(); }))
        << tunnel.heldEventCount();
    EXPECT_TRUE(receiver->seen().empty());
    EXPECT_TRUE(typist->keysDown().empty());

    // One at a time, through the click: each reaches the window alone.
    const std::size_t letThrough = 7;
    for (std::size_t i = 0; i < letThrough; ++i) {
        tunnel.postNextEvent();
        ASSERT_TRUE(receiver->waitForCount(i + 1)) << "event " << i;
        EXPECT_EQ(receiver->seen().size(), i + 1);
        EXPECT_EQ(receiver->seen()[i], expected[i]) << "event " << i;
        EXPECT_EQ(tunnel.heldEventCount(), expected.size() - i - 1);
    }

    // Disabling lets the rest through, in order, and frees the devices.
    tunnel.disable();
    EXPECT_FALSE(tunnel.isEnabled());
    EXPECT_EQ(x11->grabbedDeviceCount(), 0u);
    ASSERT_TRUE(receiver->waitForCount(expected.size()));
    EXPECT_EQ(receiver->seen(), expected);
    EXPECT_TRUE(typist->keysDown().empty());

    // The keyboard is the person's again: a key goes straight to the window.
    typist->key(43, true);
    typist->key(43, false);
    typist->flush();
    ASSERT_TRUE(receiver->waitForCount(expected.size() + 2));
    EXPECT_EQ(receiver->seen()[expected.size()], TunnelReceiver::Seen(KeyPress, 43u));
    EXPECT_EQ(tunnel.heldEventCount(), 0u);
    EXPECT_TRUE(typist->keysDown().empty());
}

TEST_P(TapTunnelX11, AKeyHeldWhenTheTunnelOpensIsLetGoOfAtOnce) {
    typist->key(38, true);
    typist->flush();
    ASSERT_TRUE(receiver->waitForCount(1));

    QString error;
    keystroke::LWTapTunnel tunnel(platform::x11::EventTunnelX11::open(tunnelTestDisplay(), &error));
    ASSERT_EQ(tunnel.enable(), QString()) << error.toStdString();
    // Its release belongs to a press the window has: held back, the master
    // would repeat the key until the release went through.
    typist->key(38, false);
    typist->key(39, true);
    typist->key(39, false);
    typist->flush();
    ASSERT_TRUE(app_test::waitFor([&] { return tunnel.heldEventCount() == 2; })) << tunnel.heldEventCount();
    ASSERT_TRUE(receiver->waitForCount(2));
    EXPECT_EQ(receiver->seen()[1], TunnelReceiver::Seen(KeyRelease, 38u));
    EXPECT_TRUE(typist->keysDown().empty());
    tunnel.disable();
    ASSERT_TRUE(receiver->waitForCount(4));
    EXPECT_EQ(receiver->seen()[2], TunnelReceiver::Seen(KeyPress, 39u));
    EXPECT_EQ(receiver->seen()[3], TunnelReceiver::Seen(KeyRelease, 39u));
    EXPECT_TRUE(typist->keysDown().empty());
}

INSTANTIATE_TEST_SUITE_P(Servers, TapTunnelX11, ::testing::Values("QM_TEST_DISPLAY", "QM_TEST_WM_DISPLAY"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.index == 0 ? "Bare" : "WindowManager");
                         });
