// The global hot keys on the X server: a key recorded in the settings'
// field through the server's test keyboard fires while another window has
// the focus, also with Num Lock on; a key another client holds shows as
// taken; the pause hot key stops and restores expansion.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include "common/ConditionWait.h"
#include "foundation/LWDefaults.h"
#include "keystroke/LWKeyboard.h"
#include "keystroke/shell/AppController.h"
#include "keystroke/shell/GlobalHotKeys.h"
#include "platform/KeyboardLayoutXkb.h"
#include "platform/sim/FakeClock.h"
#include "platform/x11/HotKeyServiceX11.h"
#include "windows/editor/sheets/HotKeyFields.h"
#include "windows/editor/sheets/LWHotkeyField.h"

// Last: the X headers define names such as None and KeyPress.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

using editor::sheets::HotKeyFields;
using editor::sheets::LWHotkeyField;
using keystroke::shell::GlobalHotKeys;

namespace {

// evdev keycodes of a PC keyboard.
constexpr unsigned kControlL = 37;
constexpr unsigned kNumLock = 77;
constexpr unsigned kKeyK = 45;
constexpr unsigned kKeyJ = 44;

template <typename Predicate>
bool waitFor(Predicate predicate, int milliseconds = app_test::kConditionWaitMs) {
    QElapsedTimer timer;
    timer.start();
    while (!predicate()) {
        if (timer.elapsed() > milliseconds) {
            return false;
        }
        QTest::qWait(20);
    }
    return true;
}

struct CaptureStub final : keystroke::shell::CaptureControl {
    bool installed = false;
    bool install() override { return installed = true; }
    void remove() override { installed = false; }
    bool isInstalled() const override { return installed; }
    bool isHealthy() override { return installed; }
    bool repair() override { return true; }
    QString diagnosticStatus() const override { return QStringLiteral("stub"); }
};

class HotKeysX11 : public ::testing::Test {
  protected:
    void SetUp() override {
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        QString error;
        service = platform::x11::HotKeyServiceX11::open(QByteArray(), &error);
        ASSERT_TRUE(service) << error.toStdString();
        LWHotKey::setService(service.get());
        LWHotKey::setErrorReporter({});
    }
    void TearDown() override {
        LWHotKey::setService(nullptr);
        service.reset();
        if (display != nullptr) {
            XCloseDisplay(display);
        }
    }

    void key(unsigned keycode, bool down) {
        XTestFakeKeyEvent(display, keycode, down ? True : False, CurrentTime);
        XSync(display, False);
        QTest::qWait(15);
    }
    void press(std::initializer_list<unsigned> modifiers, unsigned keycode) {
        for (const unsigned modifier : modifiers) key(modifier, true);
        key(keycode, true);
        key(keycode, false);
        for (const unsigned modifier : modifiers) key(modifier, false);
    }
    bool focus(QWidget& window) {
        window.show();
        if (!QTest::qWaitForWindowExposed(&window)) {
            return false;
        }
        XSetInputFocus(display, Window(window.winId()), RevertToParent, CurrentTime);
        XSync(display, False);
        return waitFor([&] { return window.isActiveWindow(); });
    }
    bool numLockOn() {
        unsigned int state = 0;
        XkbGetIndicatorState(display, XkbUseCoreKbd, &state);
        return (state & 2) != 0;
    }

    Display* display = nullptr;
    std::unique_ptr<platform::x11::HotKeyServiceX11> service;
    QTemporaryDir folder;
    LWDefaults defaults{LWDefaults::Options{folder.path(), [] { return QVariantMap{}; }, {}}};
};

std::shared_ptr<const LWKeyboard> usKeyboard() {
    QString error;
    return std::make_shared<LWKeyboard>(
        platform::XkbKeyboardLayout::fromNames("us", QString(), &error));
}

}  // namespace

TEST_F(HotKeysX11, ARecordedHotKeyFiresWhileAReceiverHasTheFocusAlsoWithNumLock) {
    GlobalHotKeys hotKeys(defaults);
    int shown = 0;
    hotKeys.setAction(GlobalHotKeys::ShowWindow, [&shown](LWHotKey&) { ++shown; });
    hotKeys.setupMenuHotkeys();

    QWidget settings;
    auto* layout = new QVBoxLayout(&settings);
    HotKeyFields::Fields fields{};
    for (auto& field : fields) {
        field = new LWHotkeyField(&settings);
        field->setKeyboard(usKeyboard());
        layout->addWidget(field);
    }
    HotKeyFields binding(hotKeys, fields);
    ASSERT_TRUE(focus(settings));
    fields[GlobalHotKeys::ShowWindow]->setFocus();
    ASSERT_TRUE(waitFor([&] { return fields[GlobalHotKeys::ShowWindow]->hasFocus(); }));

    // The user presses Ctrl-K in the field.
    press({kControlL}, kKeyK);
    ASSERT_TRUE(waitFor([&] {
        return fields[GlobalHotKeys::ShowWindow]->serializedDescription() == "262144,40";
    }));
    EXPECT_EQ(defaults.stringForKey("showWindowHotkey"), "262144,40");
    // Let go while the field still records, but checked as free.
    EXPECT_TRUE(hotKeys.isSuspended());
    EXPECT_TRUE(hotKeys.problem(GlobalHotKeys::ShowWindow).isEmpty());
    EXPECT_EQ(shown, 0);

    // Another window takes the focus, as another application would.
    settings.hide();
    QPlainTextEdit receiver;
    receiver.resize(300, 100);
    ASSERT_TRUE(focus(receiver));
    receiver.activateWindow();
    receiver.setFocus();
    ASSERT_TRUE(waitFor([&] { return receiver.hasFocus(); }));
    ASSERT_TRUE(hotKeys.hotKey(GlobalHotKeys::ShowWindow).isEnabled());
    press({kControlL}, kKeyK);
    EXPECT_TRUE(waitFor([&] { return shown == 1; }));

    const bool numLockBefore = numLockOn();
    press({}, kNumLock);
    ASSERT_TRUE(waitFor([&] { return numLockOn() != numLockBefore; }));
    press({kControlL}, kKeyK);
    EXPECT_TRUE(waitFor([&] { return shown == 2; }));
    press({}, kNumLock);
    EXPECT_TRUE(waitFor([&] { return numLockOn() == numLockBefore; }));
    // Plain K still types.
    press({}, kKeyK);
    EXPECT_TRUE(waitFor([&] { return receiver.toPlainText() == "k"; }));
    EXPECT_EQ(shown, 2);
}

TEST_F(HotKeysX11, AKeyAnotherClientHoldsShowsAsTaken) {
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    XGrabKey(other, kKeyJ, ControlMask | ShiftMask, DefaultRootWindow(other), False,
             GrabModeAsync, GrabModeAsync);
    XSync(other, False);

    GlobalHotKeys hotKeys(defaults);
    hotKeys.setupMenuHotkeys();
    HotKeyFields::Fields fields{};
    QWidget settings;
    for (auto& field : fields) {
        field = new LWHotkeyField(&settings);
        field->setKeyboard(usKeyboard());
    }
    HotKeyFields binding(hotKeys, fields);
    LWHotkeyField& quickSearch = *fields[GlobalHotKeys::QuickSearch];
    // Recorded as the user would, then applied.
    ASSERT_TRUE(quickSearch.setKeyFromInput({38, 0x60000, 0}));
    EXPECT_FALSE(hotKeys.hotKey(GlobalHotKeys::QuickSearch).isEnabled());
    EXPECT_TRUE(quickSearch.takenReason().contains("another application"))
        << quickSearch.takenReason().toStdString();
    EXPECT_EQ(quickSearch.serializedDescription(), "393216,38");

    // Once the other client lets go, the key registers.
    XUngrabKey(other, kKeyJ, ControlMask | ShiftMask, DefaultRootWindow(other));
    XSync(other, False);
    hotKeys.setupMenuHotkeys();
    binding.load();
    EXPECT_TRUE(hotKeys.hotKey(GlobalHotKeys::QuickSearch).isEnabled());
    EXPECT_TRUE(quickSearch.takenReason().isEmpty());
    XCloseDisplay(other);
}

TEST_F(HotKeysX11, ThePauseHotKeyStopsAndRestoresExpansion) {
    CaptureStub capture;
    platform::sim::FakeClock clock;
    keystroke::shell::AppController::Services services;
    services.capture = &capture;
    services.sessionFacts = [] { return keystroke::shell::StatusFacts{}; };
    QStringList sounds;
    services.playSound = [&sounds](const QString& name) { sounds << name; };
    keystroke::shell::AppController controller(std::move(services), clock);
    ASSERT_TRUE(controller.continueStartup());
    ASSERT_TRUE(controller.supervisor().isEnabled());

    defaults.setStringForKey("262144,40", "pauseHotkey");
    GlobalHotKeys hotKeys(defaults, &controller.pauseHotKeyForSetup());
    hotKeys.setupMenuHotkeys();
    ASSERT_TRUE(controller.pauseHotKey().isEnabled());

    QPlainTextEdit receiver;
    ASSERT_TRUE(focus(receiver));
    press({kControlL}, kKeyK);
    ASSERT_TRUE(waitFor([&] { return controller.isPausedManually(); }));
    EXPECT_FALSE(controller.supervisor().isEnabled());
    press({kControlL}, kKeyK);
    ASSERT_TRUE(waitFor([&] { return !controller.isPausedManually(); }));
    EXPECT_TRUE(controller.supervisor().isEnabled());
    EXPECT_EQ(sounds, QStringList({"Down", "Up"}));
    EXPECT_TRUE(receiver.toPlainText().isEmpty());
}
