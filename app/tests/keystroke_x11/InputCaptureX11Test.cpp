#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

#include <cstring>
#include <thread>
#include <tuple>
#include <vector>

#include "common/ConditionWait.h"
#include "ScreenSaverFake.h"
#include "foundation/system/LWUtilities.h"
#include "platform/DesktopServices.h"
#include "platform/KeyCodes.h"
#include "platform/ScreenLockMonitor.h"
#include "platform/x11/InputCaptureX11.h"
#include "platform/x11/X11WindowSystem.h"

// Xlib last: its macros (Status, Bool) would break the Qt headers.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

#include "output_x11/Typist.h"
#include "common/PlainXEditor.h"

using namespace platform;
using namespace platform::keys;

namespace {

template <typename Condition>
bool waitFor(Condition condition) {
    QElapsedTimer timer;
    timer.start();
    while (!condition() && timer.elapsed() < app_test::kConditionWaitMs) {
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

// A prompt that grabs the keyboard, as password prompts do: a mapped window
// of its own connection and an active keyboard grab on it.
class GrabbingPrompt {
  public:
    GrabbingPrompt() : display_(XOpenDisplay(qgetenv("QM_TEST_DISPLAY").constData())) {
        window_ =
            XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 100, 40, 0, 0, 0);
        XMapWindow(display_, window_);
        XSync(display_, False);
    }
    ~GrabbingPrompt() {
        ungrab();
        XCloseDisplay(display_);
    }
    int grab() {
        const int answer =
            XGrabKeyboard(display_, window_, False, GrabModeAsync, GrabModeAsync, CurrentTime);
        XSync(display_, False);
        return answer;
    }
    void ungrab() {
        XUngrabKeyboard(display_, CurrentTime);
        XSync(display_, False);
    }

  private:
    Display* display_;
    Window window_ = 0;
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

// A window of the test the person's keyboard types into: what a program
// receives of the given-back keys, shifted or not.
class Receiver {
  public:
    explicit Receiver(Typist& person) {
        edit.resize(300, 100);
        edit.show();
        ready = QTest::qWaitForWindowExposed(&edit);
        person.useLayout("us", 0, false);
        person.focus(edit.winId());
        QTest::qWait(200);
    }
    QPlainTextEdit edit;
    bool ready = false;
};

constexpr unsigned kShiftKey = Typist::kShiftKeycode;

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

TEST(InputCaptureX11Test, AKeyPressedBeforeTheHoldAndReleasedDuringItIsLeftGoOfOnItsKeyboard) {
    // A fast typist's keys: the press reached the window before the hold,
    // the release came while the hold grabbed the keyboard. A grabbed
    // keyboard leaves its master, which would keep the key down (and
    // repeat it through the whole output) unless the release is given back
    // through that keyboard, at once: the hold still keeps the rest.
    SystemClock clock;
    QString error;
    auto capture = x11::InputCaptureX11::open(qgetenv("QM_TEST_DISPLAY"), clock, &error);
    ASSERT_TRUE(capture) << error.toStdString();
    Typist person(qgetenv("QM_TEST_DISPLAY"), "qmfast");
    ASSERT_TRUE(person.ready());
    std::vector<InputEvent> seen;
    ASSERT_TRUE(capture->start([&](const InputEvent& event) { seen.push_back(event); }));

    person.key(38, true);  // a
    person.flush();
    ASSERT_TRUE(waitFor([&] { return seen.size() == 1; }));
    ASSERT_TRUE(capture->holdUserKeys());
    person.key(39, true);  // s, overlapping the a
    person.key(38, false);
    person.key(39, false);
    person.flush();
    EXPECT_TRUE(waitFor([&] { return capture->heldKeyCount() == 2 && person.keysDown().empty(); }))
        << capture->heldKeyCount() << " kept, " << person.keysDown().size() << " down";
    EXPECT_TRUE(capture->isHoldingUserKeys());
    capture->releaseUserKeys();
    ASSERT_TRUE(waitFor([&] { return seen.size() == 7; })) << seen.size();
    EXPECT_TRUE(person.keysDown().empty());

    std::vector<std::tuple<InputEvent::Kind, int, InputEvent::Origin>> keys;
    for (const InputEvent& event : seen) {
        if (!event.heldBack)
            keys.emplace_back(event.kind, event.keyCode, event.origin);
    }
    using K = InputEvent::Kind;
    using O = InputEvent::Origin;
    const std::vector<std::tuple<K, int, O>> expected{{K::KeyDown, kKeyA, O::User},
                                                      {K::KeyUp, kKeyA, O::Replay},
                                                      {K::KeyDown, kKeyS, O::Replay},
                                                      {K::KeyUp, kKeyS, O::Replay}};
    EXPECT_EQ(keys, expected);
    capture->stop();
}

TEST(InputCaptureX11Test, AKeyStillHeldWhenAnOutputStartsNeverRepeatsAndEndsUp) {
    // The main thread is busy with the output for longer than the repeat
    // delay and reads nothing meanwhile. A key the master has down from the
    // person would repeat into the window all that time unless it is let go
    // of when the output starts; the person's own release must then neither
    // leave it down nor be lost, and their next press of it must type.
    enum class Way {
        ReleasedDuringTheHold,
        ReleasedAfterTheHold,
        GivenBackAndStillHeld,
        // The given-back key itself starts the next output (it finished an
        // abbreviation) while the person still holds it.
        GivenBackStartingAnOutput,
        // Pressed a moment before the output starts: the press is still
        // unread when the hold begins, and reached the window.
        PressedJustBeforeTheHold,
        // As that, and let go of just after the grab: the release comes
        // through the grab while the press is down on the master.
        ReleasedJustAfterTheGrab,
        // Typed whole during an output; its press, given back, starts the
        // next output, which keeps the thread busy before the kept release
        // could go back.
        GivenBackWholeStartingABusyOutput
    };
    for (const Way way : {Way::ReleasedDuringTheHold, Way::ReleasedAfterTheHold,
                          Way::GivenBackAndStillHeld, Way::GivenBackStartingAnOutput,
                          Way::PressedJustBeforeTheHold, Way::ReleasedJustAfterTheGrab,
                          Way::GivenBackWholeStartingABusyOutput}) {
        SCOPED_TRACE(int(way));
        SystemClock clock;
        QString error;
        auto capture = x11::InputCaptureX11::open(qgetenv("QM_TEST_DISPLAY"), clock, &error);
        ASSERT_TRUE(capture) << error.toStdString();
        Typist person(qgetenv("QM_TEST_DISPLAY"), "qmholding");
        ASSERT_TRUE(person.ready());
        Receiver receiver(person);
        ASSERT_TRUE(receiver.ready);
        constexpr unsigned kA = 38;
        std::size_t seen = 0;
        bool outputStarted = false;
        const bool justBefore =
            way == Way::PressedJustBeforeTheHold || way == Way::ReleasedJustAfterTheGrab;
        ASSERT_TRUE(capture->start([&](const InputEvent& event) {
            ++seen;
            if (way == Way::ReleasedJustAfterTheGrab && event.origin == InputEvent::Origin::User &&
                event.kind == InputEvent::Kind::KeyDown && !event.heldBack) {
                person.key(kA, false);
                person.flush();
            }
            const bool startsOutput = way == Way::GivenBackStartingAnOutput ||
                                      way == Way::GivenBackWholeStartingABusyOutput;
            if (startsOutput && !outputStarted && event.origin == InputEvent::Origin::Replay &&
                event.kind == InputEvent::Kind::KeyDown && event.nativeKeycode == kA) {
                outputStarted = true;
                capture->holdUserKeys();
                if (way == Way::GivenBackWholeStartingABusyOutput)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            }
        }));
        if (way == Way::GivenBackAndStillHeld || way == Way::GivenBackStartingAnOutput) {
            // Pressed during an output, given back after it, still held
            // when the next output starts.
            ASSERT_TRUE(capture->holdUserKeys());
            person.key(kA, true);
            person.flush();
            ASSERT_TRUE(waitFor([&] { return capture->heldKeyCount() == 1; }));
            capture->releaseUserKeys();
        } else if (way == Way::GivenBackWholeStartingABusyOutput) {
            ASSERT_TRUE(capture->holdUserKeys());
            person.key(kA, true);
            person.key(kA, false);
            person.flush();
            ASSERT_TRUE(waitFor([&] { return capture->heldKeyCount() == 2; }));
            capture->releaseUserKeys();
        } else {
            person.key(kA, true);
            person.flush();
        }
        if (!justBefore) {
            ASSERT_TRUE(waitFor([&] { return receiver.edit.toPlainText() == "a"; }))
                << receiver.edit.toPlainText().toStdString();
        }
        if (way == Way::GivenBackStartingAnOutput || way == Way::GivenBackWholeStartingABusyOutput) {
            ASSERT_TRUE(outputStarted);
        } else if (!justBefore) {
            ASSERT_TRUE(waitFor([&] { return seen > 0 && !capture->isHoldingUserKeys(); }));
        }
        ASSERT_TRUE(capture->holdUserKeys());
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        if (way == Way::ReleasedAfterTheHold) {
            capture->releaseUserKeys();
            ASSERT_FALSE(capture->isHoldingUserKeys());
        }
        if (way != Way::ReleasedJustAfterTheGrab && way != Way::GivenBackWholeStartingABusyOutput) {
            person.key(kA, false);
            person.flush();
        }
        EXPECT_TRUE(waitFor([&] { return person.keysDown().empty(); }));
        capture->releaseUserKeys();
        ASSERT_TRUE(waitFor([&] { return !capture->isHoldingUserKeys(); }));
        QTest::qWait(200);
        EXPECT_EQ(receiver.edit.toPlainText().toStdString(), "a");
        EXPECT_TRUE(person.keysDown().empty());
        person.key(kA, true);
        person.key(kA, false);
        person.flush();
        EXPECT_TRUE(waitFor([&] { return receiver.edit.toPlainText() == "aa"; }))
            << receiver.edit.toPlainText().toStdString();
        EXPECT_TRUE(person.keysDown().empty());
        person.releaseAll();
        capture->stop();
    }
}

TEST(InputCaptureX11Test, APressCarriesTheRepeatDelayOfItsKeyboard) {
    // The window's keyboard repeats a held key after its own delay, which
    // the person may have set: the raw events show no repeat, so a press
    // tells how long it may stay down before the window got more.
    SystemClock clock;
    QString error;
    auto capture = x11::InputCaptureX11::open(qgetenv("QM_TEST_DISPLAY"), clock, &error);
    ASSERT_TRUE(capture) << error.toStdString();
    Typist person(qgetenv("QM_TEST_DISPLAY"), "qmrepeat");
    ASSERT_TRUE(person.ready());
    OtherClient settings;
    ASSERT_TRUE(settings.display());
    ASSERT_TRUE(XkbSetAutoRepeatRate(settings.display(), unsigned(person.master()), 300, 40));
    XSync(settings.display(), False);
    std::vector<InputEvent> presses;
    ASSERT_TRUE(capture->start([&](const InputEvent& event) {
        if (event.kind == InputEvent::Kind::KeyDown)
            presses.push_back(event);
    }));
    const auto press = [&](unsigned keycode) {
        person.key(keycode, true);
        person.key(keycode, false);
        person.flush();
        const std::size_t before = presses.size();
        EXPECT_TRUE(waitFor([&] { return presses.size() > before; }));
    };
    press(38);
    ASSERT_EQ(presses.size(), 1u);
    EXPECT_EQ(presses[0].repeatDelay, std::optional(std::chrono::milliseconds(300)));
    // Repeat switched off: the change is told, and the next press says so.
    ASSERT_TRUE(XkbChangeEnabledControls(settings.display(), unsigned(person.master()),
                                         XkbRepeatKeysMask, 0));
    XSync(settings.display(), False);
    QTest::qWait(200);
    press(39);
    ASSERT_EQ(presses.size(), 2u);
    EXPECT_EQ(presses[1].repeatDelay, std::optional(InputEvent::kNeverRepeats));
    capture->stop();
}

TEST(InputCaptureX11Test, AnotherClientsKeyboardGrabIsSecureInputAndPassesNothingOn) {
    SystemClock clock;
    QString error;
    auto capture = x11::InputCaptureX11::open(qgetenv("QM_TEST_DISPLAY"), clock, &error);
    ASSERT_TRUE(capture) << error.toStdString();
    std::vector<InputEvent> seen;
    std::vector<bool> changes;
    capture->setSecureInputHandler([&](bool secure) { changes.push_back(secure); });
    ASSERT_TRUE(capture->start([&](const InputEvent& event) { seen.push_back(event); }));
    EXPECT_FALSE(capture->isSecureInput());
    EXPECT_FALSE(capture->keyboardGrabbedByAnotherClient());
    OtherClient other;
    x11::X11WindowSystem windows(qgetenv("QM_TEST_DISPLAY"));
    EXPECT_EQ(windows.keyboardGrabbedByAnotherClient(), std::optional<bool>(false));

    {
        GrabbingPrompt prompt;
        ASSERT_EQ(prompt.grab(), GrabSuccess);
        // The keys of the password arrive at once, before any timer ran.
        for (const unsigned keycode : {39u, 26u, 54u, 27u, 26u, 28u}) {  // s e c r e t
            other.key(keycode, true);
            other.key(keycode, false);
        }
        ASSERT_TRUE(waitFor([&] { return capture->isSecureInput(); }));
        QTest::qWait(200);
        EXPECT_TRUE(seen.empty()) << seen.size() << " events passed on";
        EXPECT_EQ(changes, std::vector<bool>{true});
        EXPECT_EQ(windows.keyboardGrabbedByAnotherClient(), std::optional<bool>(true));
        // The probe never kept a grab of ours: the prompt's grab is intact.
        EXPECT_TRUE(capture->keyboardGrabbedByAnotherClient());
        EXPECT_EQ(prompt.grab(), GrabSuccess);

        // The holder query of the system utilities sees it too.
        platform::DesktopServices::install(
            {std::make_shared<x11::X11WindowSystem>(qgetenv("QM_TEST_DISPLAY")), nullptr, nullptr,
             nullptr, nullptr});
        int flag = -1;
        EXPECT_TRUE(LWUtilities::secureInputHolderPIDs(&flag).has_value());
        EXPECT_EQ(flag, 1);
        prompt.ungrab();
        EXPECT_TRUE(LWUtilities::secureInputHolderPIDs(&flag).has_value());
        EXPECT_EQ(flag, 0);
        platform::DesktopServices::install({});
    }
    // The timer notices the grab ended, without a key.
    EXPECT_TRUE(waitFor([&] { return !capture->isSecureInput(); }));
    EXPECT_EQ(changes, (std::vector<bool>{true, false}));
    other.key(38, true);
    other.key(38, false);
    EXPECT_TRUE(waitFor([&] { return seen.size() == 2; }));
    capture->stop();
}

TEST(InputCaptureX11Test, ALockedScreenIsSecureInput) {
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (daemon.isEmpty())
        GTEST_SKIP() << "no dbus-daemon to run a private session bus";
    QProcess bus;
    bus.start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"),
                       QStringLiteral("--print-address")});
    ASSERT_TRUE(bus.waitForReadyRead(10000));
    const QString address = QString::fromUtf8(bus.readLine().trimmed());
    struct Stop {
        QProcess& bus;
        ~Stop() {
            bus.terminate();
            bus.waitForFinished(5000);
        }
    } stop{bus};

    QDBusConnection service = QDBusConnection::connectToBus(address, QStringLiteral("qmsaver"));
    ASSERT_TRUE(service.isConnected());
    ScreenSaverFake saver;
    ASSERT_TRUE(service.registerObject(
        QStringLiteral("/org/freedesktop/ScreenSaver"), &saver,
        QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
    ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.ScreenSaver")));
    QDBusConnection client = QDBusConnection::connectToBus(address, QStringLiteral("qmclient"));
    ASSERT_TRUE(client.isConnected());

    SystemClock clock;
    QString error;
    auto capture = x11::InputCaptureX11::open(qgetenv("QM_TEST_DISPLAY"), clock, &error);
    ASSERT_TRUE(capture) << error.toStdString();
    capture->setScreenLockMonitor(std::make_unique<ScreenLockMonitor>(client));
    std::vector<InputEvent> seen;
    ASSERT_TRUE(capture->start([&](const InputEvent& event) { seen.push_back(event); }));
    OtherClient other;

    // Locked before the capture asked: the first answer says so.
    saver.active = true;
    capture->screenLockMonitor()->refresh();
    ASSERT_TRUE(waitFor([&] { return capture->isSecureInput(); }));
    other.key(38, true);
    other.key(38, false);
    QTest::qWait(200);
    EXPECT_TRUE(seen.empty());
    // Unlocked: the signal ends it.
    saver.active = false;
    Q_EMIT saver.ActiveChanged(false);
    ASSERT_TRUE(waitFor([&] { return !capture->isSecureInput(); }));
    other.key(38, true);
    other.key(38, false);
    EXPECT_TRUE(waitFor([&] { return seen.size() == 2; }));
    capture->stop();
    capture.reset();
    QDBusConnection::disconnectFromBus(QStringLiteral("qmclient"));
    QDBusConnection::disconnectFromBus(QStringLiteral("qmsaver"));
}

TEST(InputCaptureX11Test, AKeyTypedTwiceInOneHoldIsNotLeftDownWhenItsLastReleaseCameAfterTheHold) {
    // A space ends an abbreviation and another space follows during the
    // output; the user lets go of the second after the grab ended, before
    // its press was given back. Only the last press's replay may count
    // against that release, or the second space stays down and repeats.
    SystemClock clock;
    QString error;
    auto capture = x11::InputCaptureX11::open(qgetenv("QM_TEST_DISPLAY"), clock, &error);
    ASSERT_TRUE(capture) << error.toStdString();
    Typist person(qgetenv("QM_TEST_DISPLAY"), "qmtwice");
    ASSERT_TRUE(person.ready());
    std::vector<InputEvent> seen;
    ASSERT_TRUE(capture->start([&](const InputEvent& event) { seen.push_back(event); }));
    ASSERT_TRUE(capture->holdUserKeys());
    constexpr unsigned kSpaceKey = 65;
    person.key(kSpaceKey, true);
    person.key(kSpaceKey, false);
    person.key(kSpaceKey, true);
    person.flush();
    ASSERT_TRUE(waitFor([&] { return capture->heldKeyCount() == 3; }));
    capture->letKeysPassKeepingHeld();
    // The release reaches the server now; the capture reads it only while
    // it gives the held keys back.
    person.key(kSpaceKey, false);
    person.flush();
    capture->releaseUserKeys();
    EXPECT_TRUE(waitFor([&] { return person.keysDown().empty(); }));
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_TRUE(person.keysDown().empty());
    // Both presses given back, and the last word about the space is a release.
    int downs = 0;
    InputEvent::Kind last = InputEvent::Kind::KeyDown;
    for (const InputEvent& event : seen) {
        if (!event.heldBack && event.keyCode == kKeySpace) {
            downs += event.kind == InputEvent::Kind::KeyDown ? 1 : 0;
            last = event.kind;
        }
    }
    EXPECT_EQ(downs, 2);
    EXPECT_EQ(last, InputEvent::Kind::KeyUp);
    capture->stop();
}

TEST(InputCaptureX11Test, AShiftedKeyGivenBackWhileThePersonHoldsShiftAgainStaysShifted) {
    // A fast typist's second capital: Shift is down again (its press came
    // through the grab) when the first capital is given back. The keyboard
    // would drop a second press of a modifier it has down, and the person's
    // next Shift after our replay would be dropped the same way.
    SystemClock clock;
    QString error;
    auto capture = x11::InputCaptureX11::open(qgetenv("QM_TEST_DISPLAY"), clock, &error);
    ASSERT_TRUE(capture) << error.toStdString();
    Typist person(qgetenv("QM_TEST_DISPLAY"), "qmcapitals");
    ASSERT_TRUE(person.ready());
    Receiver receiver(person);
    ASSERT_TRUE(receiver.ready);
    ASSERT_TRUE(capture->start([](const InputEvent&) {}));
    ASSERT_TRUE(capture->holdUserKeys());
    constexpr unsigned kA = 38, kB = 56;
    for (const auto& [keycode, down] : {std::pair{kShiftKey, true},
                                        {kA, true},
                                        {kA, false},
                                        {kShiftKey, false},
                                        {kShiftKey, true}}) {
        person.key(keycode, down);
    }
    person.flush();
    ASSERT_TRUE(waitFor([&] { return capture->heldKeyCount() == 5; }));
    capture->releaseUserKeys();
    ASSERT_TRUE(waitFor([&] { return !capture->isHoldingUserKeys(); }));
    // Still holding Shift, the person types the second capital.
    person.key(kB, true);
    person.key(kB, false);
    person.key(kShiftKey, false);
    person.flush();
    EXPECT_TRUE(waitFor([&] { return receiver.edit.toPlainText() == "AB"; }))
        << receiver.edit.toPlainText().toStdString();
    EXPECT_TRUE(waitFor([&] { return person.keysDown().empty(); }));
    capture->stop();
}

TEST(InputCaptureX11Test, AModifierGivenBackKeepsItsPlaceWhenAKeyStartsANewHold) {
    // Shift held over "x" and "n"; the given-back "x" finishes an
    // abbreviation, whose output must not come out shifted: Shift is let go
    // of for that output and pressed again before the "n".
    SystemClock clock;
    QString error;
    auto capture = x11::InputCaptureX11::open(qgetenv("QM_TEST_DISPLAY"), clock, &error);
    ASSERT_TRUE(capture) << error.toStdString();
    Typist person(qgetenv("QM_TEST_DISPLAY"), "qmshiftover");
    ASSERT_TRUE(person.ready());
    Receiver receiver(person);
    ASSERT_TRUE(receiver.ready);
    constexpr unsigned kX = 53, kN = 57;
    std::vector<unsigned> downDuringOutput;
    bool outputDone = false;
    ASSERT_TRUE(capture->start([&](const InputEvent& event) {
        if (event.origin != InputEvent::Origin::Replay || event.kind != InputEvent::Kind::KeyDown ||
            event.nativeKeycode != kX)
            return;
        capture->holdUserKeys();
        QTimer::singleShot(150, [&] {
            downDuringOutput = person.keysDown();
            outputDone = true;
            capture->releaseUserKeys();
        });
    }));
    ASSERT_TRUE(capture->holdUserKeys());
    for (const auto& [keycode, down] : {std::pair{kShiftKey, true},
                                        {kX, true},
                                        {kX, false},
                                        {kN, true},
                                        {kN, false},
                                        {kShiftKey, false}}) {
        person.key(keycode, down);
    }
    person.flush();
    ASSERT_TRUE(waitFor([&] { return capture->heldKeyCount() == 6; }));
    capture->releaseUserKeys();
    ASSERT_TRUE(waitFor([&] { return outputDone && !capture->isHoldingUserKeys(); }));
    EXPECT_EQ(downDuringOutput, std::vector<unsigned>{});
    EXPECT_TRUE(waitFor([&] { return receiver.edit.toPlainText() == "XN"; }))
        << receiver.edit.toPlainText().toStdString();
    EXPECT_TRUE(waitFor([&] { return person.keysDown().empty(); }));
    capture->stop();
}

TEST(InputCaptureX11Test, KeysThePersonHoldsAgainDoNotChangeTheKeysGivenBack) {
    // Overlapping keys: the person holds "a" and Shift again while the
    // first, plain "a" is given back. That one is neither a repeat nor
    // shifted; the second is shifted.
    SystemClock clock;
    QString error;
    auto capture = x11::InputCaptureX11::open(qgetenv("QM_TEST_DISPLAY"), clock, &error);
    ASSERT_TRUE(capture) << error.toStdString();
    Typist person(qgetenv("QM_TEST_DISPLAY"), "qmagain");
    ASSERT_TRUE(person.ready());
    Receiver receiver(person);
    ASSERT_TRUE(receiver.ready);
    std::vector<InputEvent> given;
    ASSERT_TRUE(capture->start([&](const InputEvent& event) {
        if (event.origin == InputEvent::Origin::Replay && event.kind == InputEvent::Kind::KeyDown)
            given.push_back(event);
    }));
    ASSERT_TRUE(capture->holdUserKeys());
    constexpr unsigned kA = 38;
    for (const auto& [keycode, down] :
         {std::pair{kA, true}, {kA, false}, {kShiftKey, true}, {kA, true}}) {
        person.key(keycode, down);
    }
    person.flush();
    ASSERT_TRUE(waitFor([&] { return capture->heldKeyCount() == 4; }));
    capture->releaseUserKeys();
    ASSERT_TRUE(waitFor([&] { return given.size() == 2; }));
    person.key(kA, false);
    person.key(kShiftKey, false);
    person.flush();
    EXPECT_FALSE(given[0].autoRepeat);
    EXPECT_EQ(given[0].modifierFlags & kEventShift, 0u);
    EXPECT_FALSE(given[1].autoRepeat);
    EXPECT_EQ(given[1].modifierFlags & kEventShift, std::uint64_t(kEventShift));
    EXPECT_TRUE(waitFor([&] { return receiver.edit.toPlainText() == "aA"; }))
        << receiver.edit.toPlainText().toStdString();
    EXPECT_TRUE(waitFor([&] { return person.keysDown().empty(); }));
    capture->stop();
}

TEST(InputCaptureX11Test, AKeyGivenBackGoesUpWithItsPressWhileTheReaderIsSlow) {
    // The reader takes longer than the keyboard's repeat delay over each key
    // given back (a busy machine): a key the person had let go of is let go
    // of right after its press, so the window gets it once, not repeated.
    // Given back inside the hold, and after the keys were let pass (a window
    // of ours had the keyboard).
    for (const bool letPassFirst : {false, true}) {
        SCOPED_TRACE(letPassFirst ? "after the keys were let pass" : "inside the hold");
        SystemClock clock;
        QString error;
        auto capture = x11::InputCaptureX11::open(qgetenv("QM_TEST_DISPLAY"), clock, &error);
        ASSERT_TRUE(capture) << error.toStdString();
        Typist person(qgetenv("QM_TEST_DISPLAY"), "qmslow");
        ASSERT_TRUE(person.ready());
        Receiver receiver(person);
        ASSERT_TRUE(receiver.ready);
        constexpr unsigned kA = 38;
        constexpr unsigned kSpace = 65;
        int given = 0;
        ASSERT_TRUE(capture->start([&](const InputEvent& event) {
            if (event.origin == InputEvent::Origin::Replay &&
                event.kind == InputEvent::Kind::KeyDown) {
                ++given;
                std::this_thread::sleep_for(std::chrono::milliseconds(1200));
            }
        }));
        ASSERT_TRUE(capture->holdUserKeys());
        for (const auto& [keycode, down] :
             {std::pair{kA, true}, {kA, false}, {kSpace, true}, {kSpace, false}}) {
            person.key(keycode, down);
        }
        person.flush();
        ASSERT_TRUE(waitFor([&] { return capture->heldKeyCount() == 4; }));
        if (letPassFirst)
            capture->letKeysPassKeepingHeld();
        capture->releaseUserKeys();
        ASSERT_TRUE(waitFor([&] { return given == 2; }));
        QTest::qWait(300);
        EXPECT_EQ(receiver.edit.toPlainText(), QStringLiteral("a "));
        EXPECT_TRUE(person.keysDown().empty());
        capture->stop();
    }
}

TEST(InputCaptureX11Test, KeysPassToAWindowOfOursOnlyFromTheKeyboardsThatTypeIntoIt) {
    // An input form has the keyboard of one person; another keyboard still
    // types into the window the expansion is for: its keys stay held until
    // the hold ends, the form's keys pass, and a new hold takes both again.
    // (Plain Xlib windows: a toolkit hands every keyboard's keys to its own
    // focus window.)
    SystemClock clock;
    QString error;
    auto capture = x11::InputCaptureX11::open(qgetenv("QM_TEST_DISPLAY"), clock, &error);
    ASSERT_TRUE(capture) << error.toStdString();
    Typist atForm(qgetenv("QM_TEST_DISPLAY"), "qmatform");
    Typist atWindow(qgetenv("QM_TEST_DISPLAY"), "qmatwindow");
    ASSERT_TRUE(atForm.ready() && atWindow.ready());
    app_test::PlainXEditor form;
    app_test::PlainXEditor window;
    ASSERT_TRUE(form.ready() && window.ready());
    for (Typist* person : {&atForm, &atWindow})
        person->useLayout("us", 0, false);
    atForm.focus(form.window());
    atWindow.focus(window.window());
    ASSERT_TRUE(capture->start([](const InputEvent&) {}));
    ASSERT_TRUE(capture->holdUserKeys());
    const std::size_t grabbed = capture->grabbedDeviceCount();
    ASSERT_GE(grabbed, 2u);
    atWindow.type(QStringLiteral("a"));
    ASSERT_TRUE(waitFor([&] { return capture->heldKeyCount() == 2; }));

    capture->letKeysPassKeepingHeld(form.window());
    EXPECT_EQ(capture->grabbedDeviceCount(), grabbed - 1);
    atForm.type(QStringLiteral("f"));
    atWindow.type(QStringLiteral("b"));
    EXPECT_TRUE(waitFor([&] { return form.text() == QStringLiteral("f"); })) << form.text().toStdString();
    ASSERT_TRUE(waitFor([&] { return capture->heldKeyCount() == 4; }));
    QTest::qWait(100);
    EXPECT_EQ(window.text(), QString()) << "a held key reached the window";
    // Asked again, it looks again: nothing more passes.
    capture->letKeysPassKeepingHeld(form.window());
    EXPECT_EQ(capture->grabbedDeviceCount(), grabbed - 1);

    // The next hold takes every keyboard again; its end gives the held keys
    // back, in order.
    ASSERT_TRUE(capture->holdUserKeys());
    EXPECT_EQ(capture->grabbedDeviceCount(), grabbed);
    capture->releaseUserKeys();
    EXPECT_TRUE(waitFor([&] { return window.text() == QStringLiteral("ab"); })) << window.text().toStdString();
    EXPECT_EQ(capture->grabbedDeviceCount(), 0u);
    EXPECT_TRUE(atForm.keysDown().empty() && atWindow.keysDown().empty());
    capture->stop();
}

TEST(InputCaptureX11Test, AKeyboardWhoseFocusMovesIntoTheWindowOfOursLaterTypesThere) {
    SystemClock clock;
    QString error;
    auto capture = x11::InputCaptureX11::open(qgetenv("QM_TEST_DISPLAY"), clock, &error);
    ASSERT_TRUE(capture) << error.toStdString();
    Typist atForm(qgetenv("QM_TEST_DISPLAY"), "qmatform");
    Typist atWindow(qgetenv("QM_TEST_DISPLAY"), "qmatwindow");
    ASSERT_TRUE(atForm.ready() && atWindow.ready());
    app_test::PlainXEditor form;
    app_test::PlainXEditor window;
    ASSERT_TRUE(form.ready() && window.ready());
    for (Typist* person : {&atForm, &atWindow})
        person->useLayout("us", 0, false);
    atForm.focus(form.window());
    atWindow.focus(window.window());
    ASSERT_TRUE(capture->start([](const InputEvent&) {}));
    ASSERT_TRUE(capture->holdUserKeys());
    const std::size_t grabbed = capture->grabbedDeviceCount();
    capture->letKeysPassKeepingHeld(form.window());
    ASSERT_EQ(capture->grabbedDeviceCount(), grabbed - 1);
    atWindow.type(QStringLiteral("a"));
    ASSERT_TRUE(waitFor([&] { return capture->heldKeyCount() == 2; }));

    // Its person moves into the form and answers there, a capital first.
    atWindow.focus(form.window());
    atWindow.type(QStringLiteral("Bc"));
    EXPECT_TRUE(waitFor([&] { return form.text() == QStringLiteral("Bc"); })) << form.text().toStdString();
    EXPECT_EQ(capture->grabbedDeviceCount(), grabbed - 2);
    EXPECT_EQ(capture->heldKeyCount(), 2u);

    // What it typed before stays the window's.
    ASSERT_TRUE(capture->holdUserKeys());
    atWindow.focus(window.window());
    capture->releaseUserKeys();
    EXPECT_TRUE(waitFor([&] { return window.text() == QStringLiteral("a"); })) << window.text().toStdString();
    EXPECT_EQ(form.text(), QStringLiteral("Bc"));
    EXPECT_TRUE(atForm.keysDown().empty() && atWindow.keysDown().empty());
    capture->stop();
}

TEST(InputCaptureX11Test, KeysTypedOnAfterAConfirmationAreKeptForTheUsersWindow) {
    // The person answers a window of ours and types straight on after the
    // confirming Return, before the program has read it: the keys after it
    // reached our window, and are given back to the user's.
    SystemClock clock;
    QString error;
    auto capture = x11::InputCaptureX11::open(qgetenv("QM_TEST_DISPLAY"), clock, &error);
    ASSERT_TRUE(capture) << error.toStdString();
    Typist person(qgetenv("QM_TEST_DISPLAY"), "qmatform");
    ASSERT_TRUE(person.ready());
    app_test::PlainXEditor form;
    app_test::PlainXEditor window;
    ASSERT_TRUE(form.ready() && window.ready());
    person.useLayout("us", 0, false);
    person.focus(form.window());
    unsigned long confirmedAt = 0;
    int keysSeen = 0;
    ASSERT_TRUE(capture->start([&](const InputEvent& event) {
        if (event.origin != InputEvent::Origin::User)
            return;
        ++keysSeen;
        if (event.keyCode == kKeyReturn && event.kind == InputEvent::Kind::KeyDown)
            confirmedAt = event.serverTimeMs;
    }));
    ASSERT_TRUE(capture->holdUserKeys());
    capture->letKeysPassKeepingHeld(form.window());
    // A fast typist's way: a release reaches the window after the key typed
    // next went down.
    ASSERT_TRUE(person.type(QStringLiteral("Eve\n Go"), std::chrono::milliseconds(5), true));
    ASSERT_TRUE(waitFor([&] { return confirmedAt != 0 && keysSeen >= 18; })) << keysSeen;

    capture->holdKeysTypedAfter(confirmedAt);
    EXPECT_GT(capture->grabbedDeviceCount(), 0u);
    EXPECT_EQ(capture->heldKeyCount(), 8u) << "space, G with Shift and o, each down and up";
    person.focus(window.window());
    capture->releaseUserKeys();
    EXPECT_TRUE(waitFor([&] { return window.text() == QStringLiteral(" Go"); })) << window.text().toStdString();
    EXPECT_EQ(capture->grabbedDeviceCount(), 0u);
    EXPECT_TRUE(person.keysDown().empty());

    // Unknown when it was confirmed: only what comes from now on is held.
    ASSERT_TRUE(capture->holdUserKeys());
    person.focus(form.window());
    capture->letKeysPassKeepingHeld(form.window());
    person.type(QStringLiteral("x"), std::chrono::milliseconds(5));
    QTest::qWait(100);
    capture->holdKeysTypedAfter(0);
    EXPECT_EQ(capture->heldKeyCount(), 0u);
    capture->releaseUserKeys();
    capture->stop();
}

TEST(InputCaptureX11Test, KeysReadAlongWithAnAnswerAreNotLeftWaiting) {
    // The status watchdog asks the server a question while keys arrive:
    // the answer's round trip reads the keys off the connection, and the
    // capture must still pass them on, not wait for the next key typed.
    SystemClock clock;
    QString error;
    auto capture = x11::InputCaptureX11::open(qgetenv("QM_TEST_DISPLAY"), clock, &error);
    ASSERT_TRUE(capture) << error.toStdString();
    Typist person(qgetenv("QM_TEST_DISPLAY"), "qmwatched");
    ASSERT_TRUE(person.ready());
    std::vector<InputEvent> seen;
    ASSERT_TRUE(capture->start([&](const InputEvent& event) { seen.push_back(event); }));
    QCoreApplication::processEvents();
    person.key(38, true);
    person.key(38, false);
    person.flush();
    EXPECT_TRUE(capture->selectionIntact());
    EXPECT_TRUE(waitFor([&] { return seen.size() == 2; })) << seen.size();
    person.key(39, true);
    person.key(39, false);
    person.flush();
    EXPECT_FALSE(capture->keyboardGrabbedByAnotherClient());
    EXPECT_TRUE(waitFor([&] { return seen.size() == 4; })) << seen.size();
    capture->stop();
}
