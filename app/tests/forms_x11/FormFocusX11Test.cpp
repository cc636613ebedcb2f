// The input form under X11 from end to end: another program's window has the
// keyboard, an expansion with a field opens the form, keys typed as a person
// would (XTest) fill it, and afterwards the keyboard is back in that window
// before anything would be typed there.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include "common/ConditionWait.h"
#include "expansion/ExpansionContext.h"
#include "expansion/ExpansionProcessor.h"
#include "foundation/LWDefaults.h"
#include "platform/x11/FocusControlX11.h"
#include "platform/x11/X11WindowSystem.h"
#include "windows/forms/FormController.h"
#include "windows/forms/FormPanel.h"

#include <QLabel>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

QByteArray formFocusDisplay() {
    return qgetenv("QM_TEST_DISPLAY");
}

// Another program's window: its own connection, mapped and given the
// keyboard, as the window the user was typing in.
class Receiver {
  public:
    Receiver() : display_(XOpenDisplay(formFocusDisplay().constData())) {
        if (!display_) return;
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 20, 20, 300, 40, 0, 0, 0);
        XSelectInput(display_, window_, KeyPressMask | ExposureMask | StructureNotifyMask);
        XMapWindow(display_, window_);
        XEvent event;
        do {
            XNextEvent(display_, &event);
        } while (event.type != MapNotify);
        focus();
    }
    ~Receiver() {
        if (!display_) return;
        XDestroyWindow(display_, window_);
        XCloseDisplay(display_);
    }
    bool ready() const { return display_ && window_; }
    Window window() const { return window_; }
    void focus() {
        XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
        XSync(display_, False);
    }
    Window focusedWindow() {
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(display_, &focus, &revert);
        return focus;
    }

  private:
    Display* display_ = nullptr;
    Window window_ = 0;
};

// Types as a person at the keyboard would.
class Keyboard {
  public:
    Keyboard() : display_(XOpenDisplay(formFocusDisplay().constData())) {}
    ~Keyboard() {
        if (display_) XCloseDisplay(display_);
    }
    void key(KeySym symbol, bool press) {
        XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, symbol), press, CurrentTime);
        XSync(display_, False);
    }
    void tap(KeySym symbol) {
        key(symbol, true);
        key(symbol, false);
    }
    void type(const char* text) {
        for (const char* c = text; *c; ++c) {
            const bool upper = *c >= 'A' && *c <= 'Z';
            if (upper) key(XK_Shift_L, true);
            tap(XStringToKeysym(QByteArray(1, upper ? char(*c - 'A' + 'a') : *c).constData()));
            if (upper) key(XK_Shift_L, false);
        }
    }

  private:
    Display* display_ = nullptr;
};

class FormFocusX11 : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(formFocusDisplay().isEmpty());
        ASSERT_TRUE(folder.isValid());
        ASSERT_TRUE(receiver.ready());
        LWDefaults::Options options;
        options.directory = folder.path();
        options.bundleReader = []() -> std::optional<QVariantMap> { return QVariantMap(); };
        store = std::make_unique<LWDefaults>(options);
        store->loadInitialValues();
        ExpansionContext::resetForTesting();
        ExpansionContext::setStore(store.get());
        windows = std::make_unique<platform::x11::X11WindowSystem>(formFocusDisplay());
        ASSERT_TRUE(windows->available());
        focus = std::make_shared<platform::x11::FocusControlX11>(*windows);
        InputFormHooks hooks;
        hooks.releaseKeyHold = [this](unsigned long) { ++holdReleases; };
        hooks.takeKeyHold = [this] { ++holdTakes; };
        hooks.triggeringKeyTime = [this] { return focus->serverTime(); };
        controller = std::make_shared<FormController>(focus, store.get());
        session = std::make_shared<InputFormSession>(controller, focus, hooks, store.get());
        ExpansionServices services;
        services.inputForm = session;
        ExpansionProcessor::setServices(services);
        receiver.focus();
        ASSERT_EQ(receiver.focusedWindow(), receiver.window());
    }
    void TearDown() override {
        ExpansionProcessor::setServices({});
        ExpansionContext::resetForTesting();
        ExpansionContext::setStore(nullptr);
    }

    // Processes the expansion; `act` runs once the form is open.
    QString process(const QString& expansion, std::function<void()> act) {
        controller->onOpened = [this, act = std::move(act)] {
            formHadTheKeyboard = waitFor([this] {
                return receiver.focusedWindow() == Window(controller->window()->winId());
            });
            act();
        };
        ExpansionRule rule;
        rule.abbreviation = QStringLiteral("xab");
        rule.expansionString = expansion;
        ExpansionProcessor processor(rule, QStringLiteral("xab"));
        ExpansionContext::loadExpansionContext();
        return processor.processExpansion().string();
    }
    template <typename Condition>
    static bool waitFor(Condition condition, int milliseconds = app_test::kConditionWaitMs) {
        QElapsedTimer timer;
        timer.start();
        while (!condition() && timer.elapsed() < milliseconds) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        return condition();
    }

    QTemporaryDir folder;
    Receiver receiver;
    Keyboard keyboard;
    std::unique_ptr<LWDefaults> store;
    std::unique_ptr<platform::x11::X11WindowSystem> windows;
    std::shared_ptr<platform::x11::FocusControlX11> focus;
    std::shared_ptr<FormController> controller;
    std::shared_ptr<InputFormSession> session;
    bool formHadTheKeyboard = false;
    int holdReleases = 0;
    int holdTakes = 0;
};

TEST_F(FormFocusX11, TypedValueFillsTheFieldAndTheKeyboardGoesBack) {
    const QString result = process(QStringLiteral("Hello {{?Name}}"), [this] {
        keyboard.type("Bob");
        keyboard.tap(XK_Return);
    });
    EXPECT_TRUE(formHadTheKeyboard);
    EXPECT_EQ(result.toStdString(), "Hello Bob");
    EXPECT_EQ(ExpansionProcessor::expansionCancellationType(), std::nullopt);
    EXPECT_EQ(receiver.focusedWindow(), receiver.window());
    EXPECT_GE(holdReleases, 1);
    EXPECT_EQ(holdTakes, 1);
}

TEST_F(FormFocusX11, EscapeCancelsAndInsertsNothing) {
    process(QStringLiteral("Hello {{?Name}}"), [this] {
        keyboard.type("zed");
        keyboard.tap(XK_Escape);
    });
    EXPECT_TRUE(formHadTheKeyboard);
    EXPECT_EQ(ExpansionProcessor::expansionCancellationType(), QStringLiteral("form"));
    EXPECT_EQ(holdTakes, 0);
    EXPECT_EQ(receiver.focusedWindow(), receiver.window());
}

TEST_F(FormFocusX11, KeyHeldWhileTheFormOpensStaysOutOfTheField) {
    keyboard.key(XK_x, true);  // held down in the receiver when the form opens
    QTest::qWait(100);
    const QString result = process(QStringLiteral("Hello {{?Name}}"), [this] {
        QTest::qWait(700);  // the desktop repeats the held key meanwhile
        keyboard.key(XK_x, false);
        keyboard.type("Bob");
        keyboard.tap(XK_Return);
    });
    keyboard.key(XK_x, false);
    EXPECT_EQ(result.toStdString(), "Hello Bob");
}

TEST_F(FormFocusX11, ReturnAddsALineInAThreeLineFieldAndKeypadEnterConfirms) {
    const QString result = process(QStringLiteral("{{?Note//#3}}!"), [this] {
        keyboard.type("one");
        keyboard.tap(XK_Return);
        keyboard.type("two");
        keyboard.tap(XK_KP_Enter);
    });
    EXPECT_EQ(result.toStdString(), "one\ntwo!");
    EXPECT_EQ(receiver.focusedWindow(), receiver.window());
}

TEST_F(FormFocusX11, UserWindowGoneMeansNothingIsTyped) {
    std::unique_ptr<Receiver> gone = std::make_unique<Receiver>();
    ASSERT_TRUE(gone->ready());
    gone->focus();
    process(QStringLiteral("Hello {{?Name}}"), [&] {
        gone.reset();  // the user's window closes while the form is open
        keyboard.type("Bob");
        keyboard.tap(XK_Return);
    });
    EXPECT_EQ(ExpansionProcessor::expansionCancellationType(), QStringLiteral("form"));
    // Keys typed since the confirmation were held all the same; the
    // cancelled expansion gives them back.
    EXPECT_EQ(holdTakes, 1);
    // The value waits for the next try.
    EXPECT_EQ(session->placeholderForKey(QStringLiteral("?Name")), QStringLiteral("Bob"));
}

TEST_F(FormFocusX11, FormThatLostTheKeyboardWarnsAndStillHandsItBack) {
    bool warned = false;
    const QString result = process(QStringLiteral("Hello {{?Name}}"), [&] {
        receiver.focus();  // the user clicks into another window meanwhile
        warned = waitFor([this] { return controller->windowWasSwitched(); }) &&
                 controller->window()->warningText()->isVisible();
        // ... and back into the form.
        focus->activateWindow(controller->window()->winId(), 0);
        waitFor([this] { return QApplication::activeWindow() == controller->window(); });
        keyboard.type("Bob");
        keyboard.tap(XK_Return);
    });
    EXPECT_TRUE(warned);
    EXPECT_EQ(result.toStdString(), "Hello Bob");
    EXPECT_EQ(receiver.focusedWindow(), receiver.window());
}

TEST_F(FormFocusX11, ProcessToolShowsTheFormAndGivesTheKeyboardBack) {
    QProcess tool;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), QString::fromLocal8Bit(formFocusDisplay()));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    tool.setProcessEnvironment(environment);
    tool.start(QStringLiteral(QM_PROCESS_TOOL), {});
    ASSERT_TRUE(tool.waitForStarted());
    tool.write(R"({"rule": {"abbreviation": "xab", "expansion": "Hello {{?Name}}"},
                  "pattern": "xab", "form": true})");
    tool.closeWriteChannel();
    // The form of the other process takes the keyboard, once that process
    // has started (a loaded machine takes its time).
    ASSERT_TRUE(waitFor([this] { return receiver.focusedWindow() != receiver.window(); }));
    QTest::qWait(200);
    keyboard.type("Bob");
    keyboard.tap(XK_Return);
    ASSERT_TRUE(tool.waitForFinished(app_test::kConditionWaitMs));
    EXPECT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
    EXPECT_EQ(tool.readAllStandardOutput().toStdString(), "Hello Bob\n");
    EXPECT_EQ(receiver.focusedWindow(), receiver.window());
}

}  // namespace
