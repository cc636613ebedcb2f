#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

#include <cstring>

#include "platform/KeyCodes.h"
#include "platform/x11/InputCaptureX11.h"

using namespace platform;
using namespace platform::keys;

namespace {

template <typename Condition>
bool waitFor(Condition condition) {
    QElapsedTimer timer;
    timer.start();
    while (!condition() && timer.elapsed() < 5000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return condition();
}

// Another client typing through the server's test keyboard.
class OtherClient {
  public:
    OtherClient() : display_(XOpenDisplay(qgetenv("QM_TEST_DISPLAY").constData())) {}
    ~OtherClient() {
        if (display_)
            XCloseDisplay(display_);
    }
    Display* display() const { return display_; }
    void key(unsigned keycode, bool down) {
        XTestFakeKeyEvent(display_, keycode, down ? True : False, CurrentTime);
        XFlush(display_);
    }

  private:
    Display* display_;
};

// Removes every master device a test added, also those of an earlier run
// that stopped half-way.
void removeTestMasters(Display* display) {
    int count = 0;
    XIDeviceInfo* devices = XIQueryDevice(display, XIAllDevices, &count);
    for (int i = 0; i < count; ++i) {
        if (devices[i].use != XIMasterKeyboard || std::strcmp(devices[i].name, "qmtest keyboard")) {
            continue;
        }
        XIRemoveMasterInfo remove{};
        remove.type = XIRemoveMaster;
        remove.deviceid = devices[i].deviceid;
        remove.return_mode = XIFloating;
        XIChangeHierarchy(display, reinterpret_cast<XIAnyHierarchyChangeInfo*>(&remove), 1);
    }
    XIFreeDeviceInfo(devices);
    XSync(display, False);
}

}  // namespace

TEST(InputCaptureX11Test, EventsCarryKeyCodesFlagsRepeatsAndOrigin) {
    SystemClock clock;
    QString error;
    auto capture = x11::InputCaptureX11::open(qgetenv("QM_TEST_DISPLAY"), clock, &error);
    ASSERT_TRUE(capture) << error.toStdString();
    std::vector<InputEvent> seen;
    ASSERT_TRUE(capture->start([&](const InputEvent& event) { seen.push_back(event); }));
    OtherClient other;
    ASSERT_TRUE(other.display());

    other.key(50, true);  // Shift
    other.key(38, true);  // a
    other.key(38, true);  // a again without release: repeating
    other.key(38, false);
    other.key(50, false);
    capture->noteOwnOutput(39, true);
    other.key(39, true);  // s, announced as our own output
    other.key(39, false);
    ASSERT_TRUE(waitFor([&] { return seen.size() >= 7; }));
    ASSERT_EQ(seen.size(), 7u);

    EXPECT_EQ(seen[0].kind, InputEvent::Kind::FlagsChanged);
    EXPECT_EQ(seen[0].keyCode, int(kKeyShift));
    EXPECT_EQ(seen[1].kind, InputEvent::Kind::KeyDown);
    EXPECT_EQ(seen[1].keyCode, int(kKeyA));
    EXPECT_EQ(seen[1].nativeKeycode, 38u);
    EXPECT_EQ(seen[1].modifierFlags, std::uint64_t(kEventShift));
    EXPECT_FALSE(seen[1].autoRepeat);
    EXPECT_TRUE(seen[2].autoRepeat);
    EXPECT_EQ(seen[3].kind, InputEvent::Kind::KeyUp);
    EXPECT_EQ(seen[4].modifierFlags, 0u);
    EXPECT_EQ(seen[1].origin, InputEvent::Origin::User);
    EXPECT_EQ(seen[5].origin, InputEvent::Origin::OwnEcho);
    EXPECT_EQ(seen[5].keyCode, int(kKeyS));
    EXPECT_EQ(seen[6].origin, InputEvent::Origin::User);  // only the announced direction

    // A hold that nobody ends ends by itself.
    capture->setHoldTimeLimit(std::chrono::milliseconds(50));
    ASSERT_TRUE(capture->holdUserKeys());
    EXPECT_TRUE(capture->isHoldingUserKeys());
    EXPECT_TRUE(waitFor([&] { return !capture->isHoldingUserKeys(); }));
    capture->stop();
}

TEST(InputCaptureX11Test, HeldKeysOfAnotherKeyboardComeBackInOrder) {
    SystemClock clock;
    QString error;
    auto capture = x11::InputCaptureX11::open(qgetenv("QM_TEST_DISPLAY"), clock, &error);
    ASSERT_TRUE(capture) << error.toStdString();
    OtherClient other;
    ASSERT_TRUE(other.display());
    removeTestMasters(other.display());

    // A second user: a master device of its own, typing through its own
    // test keyboard, which the hold must grab.
    XIAddMasterInfo add{};
    add.type = XIAddMaster;
    add.name = const_cast<char*>("qmtest");
    add.send_core = True;
    add.enable = True;
    ASSERT_EQ(
        XIChangeHierarchy(other.display(), reinterpret_cast<XIAnyHierarchyChangeInfo*>(&add), 1),
        Success);
    XSync(other.display(), False);
    int count = 0;
    XIDeviceInfo* devices = XIQueryDevice(other.display(), XIAllDevices, &count);
    int secondKeyboard = -1;
    for (int i = 0; i < count; ++i) {
        if (std::strcmp(devices[i].name, "qmtest XTEST keyboard") == 0) {
            secondKeyboard = devices[i].deviceid;
        }
    }
    XIFreeDeviceInfo(devices);
    ASSERT_GE(secondKeyboard, 0);
    XDevice* device = XOpenDevice(other.display(), XID(secondKeyboard));
    ASSERT_TRUE(device);
    // Close the device and remove the master on every way out of the test.
    struct Cleanup {
        Display* display;
        XDevice*& device;
        ~Cleanup() {
            if (device)
                XCloseDevice(display, device);
            removeTestMasters(display);
        }
    } cleanup{other.display(), device};

    std::vector<InputEvent> seen;
    ASSERT_TRUE(capture->start([&](const InputEvent& event) { seen.push_back(event); }));
    ASSERT_TRUE(capture->holdUserKeys());
    EXPECT_GE(capture->grabbedDeviceCount(), 1u);
    for (const unsigned keycode : {38u, 39u}) {
        XTestFakeDeviceKeyEvent(other.display(), device, keycode, True, nullptr, 0, CurrentTime);
        XTestFakeDeviceKeyEvent(other.display(), device, keycode, False, nullptr, 0, CurrentTime);
    }
    XFlush(other.display());
    ASSERT_TRUE(waitFor([&] { return capture->heldKeyCount() >= 4; }));
    capture->releaseUserKeys();
    EXPECT_EQ(capture->grabbedDeviceCount(), 0u);
    ASSERT_TRUE(waitFor([&] { return seen.size() >= 8; }));

    std::vector<std::pair<InputEvent::Origin, int>> downs;
    for (const InputEvent& event : seen) {
        if (event.kind == InputEvent::Kind::KeyDown)
            downs.emplace_back(event.origin, event.keyCode);
    }
    using O = InputEvent::Origin;
    const std::vector<std::pair<O, int>> expected{
        {O::User, kKeyA}, {O::User, kKeyS}, {O::Replay, kKeyA}, {O::Replay, kKeyS}};
    EXPECT_EQ(downs, expected);
    capture->stop();
}
