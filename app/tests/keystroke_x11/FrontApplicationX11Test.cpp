// The keystroke road learns which application is in front from the window
// manager's _NET_ACTIVE_WINDOW on the root window, and follows it as it
// changes: typing in another application's window expands, typing in one of
// this program's own windows does not. The test plays the window manager
// (the test server runs none) and a second application (a window of another
// connection that names another process), while a person types into an
// editor of this process at a second keyboard.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

#include "common/ConditionWait.h"
#include "foundation/LWAppSettings.h"
#include "foundation/LWDefaults.h"
#include "foundation/QMApplicationServices.h"
#include "keystroke/ApplicationBehaviours.h"
#include "keystroke/KeystrokeStateMachine.h"
#include "keystroke/LWPostingQueue.h"
#include "keystroke/shell/KeyboardServicesX11.h"
#include "keystroke/shell/KeystrokeEngine.h"
#include "model/Abbreviation.h"
#include "model/AbbreviationSet.h"
#include "platform/DesktopServices.h"
#include "platform/x11/InputCaptureX11.h"
#include "platform/x11/X11IdleTime.h"
#include "platform/x11/X11WindowSystem.h"

// Xlib names come after the platform headers, whose names they would shadow.
#include <X11/Xatom.h>

#include "output_x11/Typist.h"

namespace {

QByteArray frontTestDisplay() {
    return qgetenv("QM_TEST_DISPLAY");
}

template <typename Condition>
bool waitUntil(Condition condition, int milliseconds = app_test::kConditionWaitMs) {
    QElapsedTimer timer;
    timer.start();
    while (!condition() && timer.elapsed() < milliseconds)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return condition();
}

class FrontApplicationX11 : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(frontTestDisplay().isEmpty());
        ASSERT_TRUE(typist.ready());
        controller = XOpenDisplay(frontTestDisplay().constData());
        ASSERT_TRUE(controller);
        LWAppSettings::Environment settingsEnvironment;
        settingsEnvironment.resourcePath = QMApplicationServices::appSettingsResourcePath();
        LWAppSettings::setEnvironment(settingsEnvironment);
        keyboard = std::make_unique<keystroke::shell::KeyboardServicesX11>(
            frontTestDisplay(), clock, dir.filePath("spare-keycodes"));
        ASSERT_TRUE(keyboard->problem().isEmpty()) << keyboard->problem().toStdString();
        // The running program's engine: this process's windows are its own.
        engine = std::make_unique<keystroke::shell::KeystrokeEngine>(*keyboard, clock);
        ASSERT_TRUE(engine->isReady());
        auto set = std::make_shared<AbbreviationSet>();
        set->setVisibleName(QStringLiteral("Front"));
        set->setSetIsEnabled(true);
        AbbreviationPtr rule = Abbreviation::create();
        rule->setAbbreviation(QStringLiteral("smile"));
        rule->setExpansionWithSavingBlob(QStringLiteral("glad"), false);
        rule->setExpansionMimeType(QStringLiteral("text/plain"));
        set->addAbbreviation(rule);
        engine->setSets({set});
        ASSERT_TRUE(keyboard->install());

        // Another application's window: another process, another class.
        const Window root = DefaultRootWindow(controller);
        other = XCreateSimpleWindow(controller, root, 0, 0, 100, 100, 0, 0, 0);
        const long otherPid = long(::getppid());
        XChangeProperty(controller, other, XInternAtom(controller, "_NET_WM_PID", False), XA_CARDINAL, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(&otherPid), 1);
        static const char kClass[] = "othereditor\0OtherEditor";
        XChangeProperty(controller, other, XA_WM_CLASS, XA_STRING, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(kClass), sizeof kClass);
        XSync(controller, False);

        receiver.resize(400, 150);
        receiver.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&receiver));
    }
    void TearDown() override {
        engine.reset();
        keyboard.reset();
        if (controller) {
            XDeleteProperty(controller, DefaultRootWindow(controller),
                            XInternAtom(controller, "_NET_ACTIVE_WINDOW", False));
            if (other)
                XDestroyWindow(controller, other);
            XSync(controller, False);
            XCloseDisplay(controller);
        }
    }

    // What a window manager does when the user brings a window forward.
    void announceActive(Window window) {
        XChangeProperty(controller, DefaultRootWindow(controller),
                        XInternAtom(controller, "_NET_ACTIVE_WINDOW", False), XA_WINDOW, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(&window), 1);
        XSync(controller, False);
    }
    // The person types into the editor; the keys reach it wherever the
    // window manager says the front is.
    QString typeIntoReceiver(const QString& text) {
        receiver.clear();
        XSetInputFocus(controller, Window(receiver.winId()), RevertToParent, CurrentTime);
        XSync(controller, False);
        typist.focus(receiver.winId());
        EXPECT_TRUE(waitUntil([&] { return receiver.hasFocus(); }));
        engine->clearKeys(QStringLiteral("(CLR-test)"));
        EXPECT_TRUE(typist.type(text, std::chrono::milliseconds(20)));
        waitUntil([&] { return receiver.toPlainText() == QStringLiteral("glad "); }, 1500);
        waitUntil([&] {
            return !engine->machine()->hasOutstandingDecision() && !engine->queue()->isPaused() &&
                   !keyboard->capture()->isHoldingUserKeys();
        });
        return receiver.toPlainText();
    }
    const keystroke::FrontApplicationFacts& front() const { return engine->front()->facts(); }

    Typist typist{frontTestDisplay(), "qmfronttypist"};
    Display* controller = nullptr;
    Window other = 0;
    platform::SystemClock clock;
    QTemporaryDir dir;
    std::unique_ptr<keystroke::shell::KeyboardServicesX11> keyboard;
    std::unique_ptr<keystroke::shell::KeystrokeEngine> engine;
    QPlainTextEdit receiver;
};

}  // namespace

TEST_F(FrontApplicationX11, FollowsTheActiveWindowAndNeverExpandsInOwnWindows) {
    announceActive(other);
    ASSERT_TRUE(waitUntil([&] { return front().className == QStringLiteral("OtherEditor"); }))
        << "the engine never learned the front application";
    EXPECT_EQ(front().pid, ::getppid());
    EXPECT_EQ(front().applicationName(), QStringLiteral("OtherEditor"));
    EXPECT_FALSE(engine->front()->isOwnApplication());
    EXPECT_EQ(typeIntoReceiver(QStringLiteral("smile ")), QStringLiteral("glad "));

    // One of our own windows in front: the same typing stays as typed.
    announceActive(Window(receiver.winId()));
    ASSERT_TRUE(waitUntil([&] { return engine->front()->isOwnApplication(); }))
        << "the engine never saw its own window in front";
    EXPECT_EQ(typeIntoReceiver(QStringLiteral("smile ")), QStringLiteral("smile "));

    // And back: the change is followed both ways. A window manager takes
    // the keyboard from our window as it names another one active (a window
    // of ours that keeps the keyboard stays in front, whatever is named).
    XSetInputFocus(controller, PointerRoot, RevertToPointerRoot, CurrentTime);
    announceActive(other);
    ASSERT_TRUE(waitUntil([&] { return !engine->front()->isOwnApplication(); }));
    EXPECT_EQ(typeIntoReceiver(QStringLiteral("smile ")), QStringLiteral("glad "));

    // The window manager names no active window any more: the window with
    // the input focus (our editor) is the front, so nothing expands.
    XDeleteProperty(controller, DefaultRootWindow(controller),
                    XInternAtom(controller, "_NET_ACTIVE_WINDOW", False));
    XSync(controller, False);
    ASSERT_TRUE(waitUntil([&] { return engine->front()->isOwnApplication(); }));
    EXPECT_EQ(typeIntoReceiver(QStringLiteral("smile ")), QStringLiteral("smile "));
}

// The idle time the program hands its subscription checks and set reloads is
// read on its own display; a display that cannot be opened reads as unknown.
TEST(IdleTimeX11, ReadsOnTheProgramsDisplayAndDegradesWithoutOne) {
    ASSERT_FALSE(platform::x11::applicationDisplayName().isEmpty());
    const double idle = platform::DesktopServices::current().idle->idleSeconds();
    EXPECT_GE(idle, 0.0);
    EXPECT_EQ(platform::x11::X11IdleTime(QByteArray(":4095")).idleSeconds(), -1.0);
    EXPECT_EQ(platform::x11::X11IdleTime(QByteArray()).idleSeconds(), -1.0);
}
