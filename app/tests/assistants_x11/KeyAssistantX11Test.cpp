// The key assistant on the X server: keys pressed on the server's test
// keyboard while the sheet's field has the focus are recorded from their X
// keycodes, Ctrl+Q and Escape among them, and neither the application's
// Quit shortcut nor the sheet's Cancel acts.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTest>

#include "common/ConditionWait.h"
#include "keystroke/LWKeyboard.h"
#include "platform/KeyboardLayoutXkb.h"
#include "windows/assistants/KeyAssistant.h"
#include "windows/assistants/MarkerAssistant.h"

// Last: the X headers define names such as None and KeyPress.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace {

// evdev keycodes of a PC keyboard.
constexpr unsigned kControlL = 37;
constexpr unsigned kShiftL = 50;
constexpr unsigned kKeyQ = 24;
constexpr unsigned kEscape = 9;
constexpr unsigned kTab = 23;

template <typename Predicate>
bool waitUntil(Predicate predicate, int milliseconds = app_test::kConditionWaitMs) {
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

class KeyAssistantX11 : public ::testing::Test {
  protected:
    void SetUp() override {
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        editorWindow.resize(500, 300);
        editorWindow.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&editorWindow));
        assistants::AssistantHost host;
        host.window = &editorWindow;
        host.replaceMarkerAtRange = [this](assistants::MarkerTarget, const QString& result) {
            results.append(result);
        };
        assistants::MarkerAssistant::setHost(host);
    }
    void TearDown() override {
        if (assistants::MarkerAssistant* open = assistants::MarkerAssistant::currentAssistant()) {
            open->cancelAssistant();
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        assistants::MarkerAssistant::setHost({});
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
        if (!QTest::qWaitForWindowExposed(&window)) {
            return false;
        }
        XSetInputFocus(display, Window(window.winId()), RevertToParent, CurrentTime);
        XSync(display, False);
        return waitUntil([&] { return window.isActiveWindow(); });
    }

    Display* display = nullptr;
    QWidget editorWindow;
    QStringList results;
};

TEST_F(KeyAssistantX11, KeysPressedOnTheServerAreRecordedAndNothingElseActs) {
    // An application-wide Quit on a window that the sheet does not block.
    int quits = 0;
    QWidget other;
    auto* quit = new QAction("Quit", &other);
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->setShortcutContext(Qt::ApplicationShortcut);
    other.addAction(quit);
    QObject::connect(quit, &QAction::triggered, [&quits] { ++quits; });
    other.show();

    auto* assistant = qobject_cast<assistants::KeyAssistant*>(
        assistants::MarkerAssistant::openAssistantForMarker("{key}"));
    ASSERT_NE(assistant, nullptr);
    QString error;
    assistant->setKeyboard(
        std::make_shared<LWKeyboard>(platform::XkbKeyboardLayout::fromNames("us", QString(), &error)));
    ASSERT_TRUE(focus(*assistant));
    assistant->keystrokeField()->setFocus();
    ASSERT_TRUE(waitUntil([&] { return assistant->keystrokeField()->hasFocus(); }));
    EXPECT_FALSE(assistant->okButton()->isEnabled());

    press({kControlL}, kKeyQ);
    ASSERT_TRUE(waitUntil([&] { return assistant->keystrokeField()->keyCode() == 12; }));
    EXPECT_EQ(assistant->keystrokeField()->modifiers(), 0x40000u);
    EXPECT_EQ(quits, 0) << "the recording holds the shortcut off";
    EXPECT_TRUE(assistant->okButton()->isEnabled());

    // Escape and Tab are keys to record too: the sheet stays, the focus stays.
    press({}, kEscape);
    ASSERT_TRUE(waitUntil([&] { return assistant->keystrokeField()->keyCode() == 53; }));
    EXPECT_TRUE(assistant->isVisible());
    press({kShiftL}, kTab);
    ASSERT_TRUE(waitUntil([&] { return assistant->keystrokeField()->keyCode() == 48; }));
    EXPECT_EQ(assistant->keystrokeField()->modifiers(), 0x20000u);
    EXPECT_TRUE(assistant->keystrokeField()->hasFocus());

    press({kControlL}, kKeyQ);
    ASSERT_TRUE(waitUntil([&] { return assistant->keystrokeField()->keyCode() == 12; }));
    assistant->confirmAssistant();
    EXPECT_EQ(results, QStringList{QString::fromUtf8("{key:⌃q}")});
    EXPECT_EQ(quits, 0);
}

}  // namespace
