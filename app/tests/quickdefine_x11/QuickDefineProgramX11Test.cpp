// Quick define in the running program on the test X server: the user
// highlights words in a window of another program (this test), presses the
// define-from-selection hot key, types an abbreviation and Enter; typing the
// abbreviation then expands to the words, and the user's clipboard is the
// same as before.
#include <gtest/gtest.h>

#include "keystroke/shell/ControlServer.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <functional>
#include <initializer_list>

#include <sys/stat.h>

using keystroke::shell::ControlServer;

namespace {

bool waitUntil(const std::function<bool()>& condition, int milliseconds = 20000) {
    for (int waited = 0; waited < milliseconds; waited += 50) {
        if (condition()) {
            return true;
        }
        QTest::qWait(50);
    }
    return condition();
}

// X keycodes of the evdev layout the test server starts with.
constexpr unsigned kControl = 37;
constexpr unsigned kShift = 50;
constexpr unsigned kD = 40;
constexpr unsigned kQ = 24;
constexpr unsigned kX = 53;
constexpr unsigned kSpace = 65;
constexpr unsigned kKeypadEnter = 104;

class QuickDefineProgram : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        runtime = home.filePath("runtime");
        ASSERT_EQ(::mkdir(QFile::encodeName(runtime).constData(), 0700), 0);
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        // Define from selection on Ctrl+Shift+D.
        const QString folder = home.filePath("config/Quillmate");
        ASSERT_TRUE(QDir().mkpath(folder));
        QFile file(folder + "/settings.json");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("{\n\"defineSelectionHotkey\": \"393216,2\"\n}\n");
    }
    void TearDown() override {
        if (program != nullptr) {
            if (program->state() != QProcess::NotRunning) {
                program->kill();
                program->waitForFinished(5000);
            }
            delete program;
        }
        if (display != nullptr) {
            XCloseDisplay(display);
        }
    }

    void start() {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("HOME", home.path());
        environment.insert("XDG_RUNTIME_DIR", runtime);
        environment.insert("XDG_CONFIG_HOME", home.filePath("config"));
        environment.insert("XDG_DATA_HOME", home.filePath("data"));
        environment.insert("XDG_STATE_HOME", home.filePath("state"));
        environment.insert("XDG_CACHE_HOME", home.filePath("cache"));
        environment.insert("QT_QPA_PLATFORM", "xcb");
        environment.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home.filePath("no-bus"));
        environment.remove("WAYLAND_DISPLAY");
        environment.remove("XDG_SESSION_TYPE");
        environment.remove("GTK_IM_MODULE");
        environment.remove("QT_IM_MODULE");
        environment.remove("XMODIFIERS");
        program = new QProcess();
        program->setProcessEnvironment(environment);
        program->start(QM_APP_PROGRAM, {});
        ASSERT_TRUE(program->waitForStarted());
        ASSERT_TRUE(waitUntil([&] {
            const auto status = ask({{"command", "status"}});
            return status && status->value("enabled").toBool();
        })) << program->readAllStandardError().toStdString();
    }

    std::optional<QJsonObject> ask(const QJsonObject& request) {
        return ControlServer::send(request, 3000, QDir(runtime).filePath("Quillmate/control"));
    }

    void press(std::initializer_list<unsigned> keycodes) {
        for (const unsigned keycode : keycodes) {
            XTestFakeKeyEvent(display, keycode, True, CurrentTime);
            XSync(display, False);
        }
        for (auto it = std::rbegin(keycodes); it != std::rend(keycodes); ++it) {
            XTestFakeKeyEvent(display, *it, False, CurrentTime);
            XSync(display, False);
        }
        QTest::qWait(30);
    }

    Window focusedWindow() {
        Window focus = None;
        int revert = 0;
        XGetInputFocus(display, &focus, &revert);
        return focus;
    }

    void focus(QWidget& widget) {
        XSetInputFocus(display, Window(widget.winId()), RevertToParent, CurrentTime);
        XSync(display, False);
        ASSERT_TRUE(waitUntil([&] { return widget.hasFocus(); }, 5000));
    }

    // Highlights the receiver's text, presses the hot key, types "qdx" into
    // the window that opens and Enter; then types " qdx " at the receiver's end.
    void defineAndUse(QPlainTextEdit& receiver, const QString& expected) {
        focus(receiver);
        press({kControl, kShift, kD});
        // The quick define window takes the keyboard.
        ASSERT_TRUE(waitUntil([&] {
            const Window now = focusedWindow();
            return now != Window(receiver.winId()) && now != None && now != PointerRoot &&
                   now != DefaultRootWindow(display);
        }, 10000)) << program->readAllStandardError().right(4000).toStdString();
        QTest::qWait(300);
        press({kQ});
        press({kD});
        press({kX});
        QTest::qWait(200);
        press({kKeypadEnter});
        // The focus comes back to the receiver when the window closes.
        ASSERT_TRUE(waitUntil([&] { return focusedWindow() == Window(receiver.winId()); }, 10000))
            << program->readAllStandardError().right(6000).toStdString();
        ASSERT_TRUE(waitUntil([&] { return receiver.hasFocus(); }, 5000));
        receiver.moveCursor(QTextCursor::End);
        QTest::qWait(500);
        for (const unsigned keycode : {kSpace, kQ, kD, kX, kSpace}) {
            press({keycode});
        }
        EXPECT_TRUE(waitUntil([&] { return receiver.toPlainText() == expected; }, 10000))
            << receiver.toPlainText().toStdString();
    }

    QTemporaryDir home;
    QString runtime;
    Display* display = nullptr;
    QProcess* program = nullptr;
};

}  // namespace

TEST_F(QuickDefineProgram, HighlightedWordsBecomeARuleAndTheClipboardStays) {
    start();
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setText("the user's copy", QClipboard::Clipboard);
    QPlainTextEdit receiver;
    receiver.resize(500, 160);
    receiver.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&receiver));
    receiver.setPlainText("see you soon");
    receiver.selectAll();
    // What an application does when the user highlights text.
    clipboard->setText("see you soon", QClipboard::Selection);

    defineAndUse(receiver, "see you soon see you soon ");
    EXPECT_TRUE(clipboard->ownsClipboard());
    EXPECT_EQ(clipboard->text(QClipboard::Clipboard), "the user's copy");

    ASSERT_TRUE(ask({{"command", "quit"}}));
    EXPECT_TRUE(program->waitForFinished(20000));
}

TEST_F(QuickDefineProgram, WithoutAHighlightOwnerTheCopyKeyIsUsedAndTheClipboardComesBack) {
    start();
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setText("the user's copy", QClipboard::Clipboard);
    QPlainTextEdit receiver;
    receiver.resize(500, 160);
    receiver.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&receiver));
    receiver.setPlainText("Kind regards, Ann");
    receiver.selectAll();
    // Nobody owns the highlight: the receiver copies on Ctrl+C.
    XSetSelectionOwner(display, XA_PRIMARY, None, CurrentTime);
    XSync(display, False);
    ASSERT_TRUE(waitUntil([&] { return clipboard->text(QClipboard::Selection).isEmpty(); }, 3000));

    defineAndUse(receiver, "Kind regards, Ann Kind regards, Ann ");
    // The copy went back: the user's own text is on the clipboard again
    // (now served by the program).
    EXPECT_TRUE(waitUntil([&] { return clipboard->text(QClipboard::Clipboard) == "the user's copy"; }, 5000))
        << clipboard->text(QClipboard::Clipboard).toStdString();

    ASSERT_TRUE(ask({{"command", "quit"}}));
    EXPECT_TRUE(program->waitForFinished(20000));
}
