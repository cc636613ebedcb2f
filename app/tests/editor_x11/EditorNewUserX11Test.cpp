// The set editor as a new user meets it: the program started with a private
// home and "Open Window at Start" on shows its window; the user picks a rule
// by typing its first letters in the rule table, retypes its expansion and
// closes the window. The program then dies without a chance to save, so
// only the save on closing can have kept the change; after a restart the
// edit is still there and typing the abbreviation in another window gives
// the new text. A second start shows the closed window again.
#include <gtest/gtest.h>

#include "keystroke/shell/ControlServer.h"

#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <csignal>
#include <functional>
#include <optional>

#include <sys/stat.h>

using keystroke::shell::ControlServer;

namespace {

bool waitFor(const std::function<bool()>& condition, int milliseconds = 20000) {
    for (int waited = 0; waited < milliseconds; waited += 50) {
        if (condition()) {
            return true;
        }
        QTest::qWait(50);
    }
    return condition();
}

struct ScreenRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

class EditorNewUser : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        runtime = home.filePath("runtime");
        ASSERT_EQ(::mkdir(QFile::encodeName(runtime).constData(), 0700), 0);
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
    }
    void TearDown() override {
        for (QProcess* program : programs) {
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

    QProcessEnvironment environment() const {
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
        return environment;
    }

    // The user's settings before the first start: the window opens at start.
    void writeSettings() {
        const QString folder = home.filePath("config/Quillmate");
        ASSERT_TRUE(QDir().mkpath(folder));
        QFile file(folder + "/settings.json");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("{\n\"Open Window at Start\": true\n}\n");
    }

    QProcess* start() {
        auto* program = new QProcess();
        programs << program;
        program->setProcessEnvironment(environment());
        program->start(QM_APP_PROGRAM, {});
        EXPECT_TRUE(program->waitForStarted());
        return program;
    }

    std::optional<QJsonObject> ask(const QJsonObject& request) {
        return ControlServer::send(request, 3000, QDir(runtime).filePath("Quillmate/control"));
    }

    bool waitUntilExpanding() {
        return waitFor([&] {
            const auto now = ask({{"command", "status"}});
            return now && now->value("enabled").toBool();
        });
    }

    long pidOf(Window window) {
        const Atom property = XInternAtom(display, "_NET_WM_PID", False);
        Atom type = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        long pid = -1;
        if (XGetWindowProperty(display, window, property, 0, 1, False, XA_CARDINAL, &type, &format,
                               &count, &after, &data) == Success &&
            data != nullptr) {
            if (count == 1 && format == 32) {
                pid = *reinterpret_cast<long*>(data);
            }
            XFree(data);
        }
        return pid;
    }

    // The program's viewable top-level window titled "Quillmate".
    Window editorWindow(QProcess* program) {
        Window root = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        Window found = 0;
        if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0) {
            return 0;
        }
        for (unsigned int i = 0; i < count && found == 0; ++i) {
            XWindowAttributes attributes;
            if (XGetWindowAttributes(display, children[i], &attributes) == 0 ||
                attributes.map_state != IsViewable || pidOf(children[i]) != program->processId()) {
                continue;
            }
            char* name = nullptr;
            if (XFetchName(display, children[i], &name) != 0 && name != nullptr) {
                if (QByteArray(name) == "Quillmate") {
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

    bool isViewable(Window window) {
        XWindowAttributes attributes;
        return XGetWindowAttributes(display, window, &attributes) != 0 &&
               attributes.map_state == IsViewable;
    }

    ScreenRect screenRect(Window window) {
        XWindowAttributes attributes;
        XGetWindowAttributes(display, window, &attributes);
        ScreenRect rect;
        Window child = 0;
        XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &rect.x, &rect.y,
                              &child);
        rect.width = attributes.width;
        rect.height = attributes.height;
        return rect;
    }

    void click(int x, int y) {
        XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
        XSync(display, False);
        QTest::qWait(50);
        XTestFakeButtonEvent(display, 1, True, CurrentTime);
        XTestFakeButtonEvent(display, 1, False, CurrentTime);
        XSync(display, False);
        QTest::qWait(200);
    }

    void key(KeySym symbol, bool control = false) {
        const unsigned int ctrl = XKeysymToKeycode(display, XK_Control_L);
        const unsigned int code = XKeysymToKeycode(display, symbol);
        if (control) {
            XTestFakeKeyEvent(display, ctrl, True, CurrentTime);
        }
        XTestFakeKeyEvent(display, code, True, CurrentTime);
        XTestFakeKeyEvent(display, code, False, CurrentTime);
        if (control) {
            XTestFakeKeyEvent(display, ctrl, False, CurrentTime);
        }
        XSync(display, False);
        QTest::qWait(40);
    }

    // Lower-case letters and spaces, key by key.
    void type(const QString& text) {
        for (const QChar c : text) {
            key(c == u' ' ? XK_space : XStringToKeysym(QString(c).toLatin1().constData()));
        }
    }

    void closeThroughWindowManagerButton(Window window) {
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

    QTemporaryDir home;
    QString runtime;
    Display* display = nullptr;
    QList<QProcess*> programs;
};

}  // namespace

TEST_F(EditorNewUser, RetypedExpansionSurvivesClosingAndARestartAndExpands) {
    writeSettings();
    QProcess* first = start();
    ASSERT_TRUE(waitUntilExpanding()) << first->readAllStandardError().toStdString();

    // The window opened at start, with the demo set selected.
    Window window = 0;
    ASSERT_TRUE(waitFor([&] { return (window = editorWindow(first)) != 0; }))
        << first->readAllStandardError().toStdString();
    const ScreenRect frame = screenRect(window);
    ASSERT_GT(frame.width, 500);
    ASSERT_GT(frame.height, 400);
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    XSync(display, False);
    QTest::qWait(300);

    // A click in the rule table (the right part of the upper half), then
    // "smile" typed quickly picks that rule by its abbreviation.
    click(frame.x + frame.width * 3 / 4, frame.y + frame.height / 4);
    type("smile");
    QTest::qWait(300);

    // The expansion editor fills the bottom of the window above the marker
    // row: select all and retype.
    click(frame.x + frame.width / 2, frame.y + frame.height - 90);
    key(XK_a, true);
    type("happy face");
    QTest::qWait(300);

    // The window manager's close button: the window goes away...
    closeThroughWindowManagerButton(window);
    ASSERT_TRUE(waitFor([&] { return !isViewable(window); }, 5000));
    // ...and the program dies without any chance to save what was pending.
    QTest::qWait(500);
    ::kill(static_cast<pid_t>(first->processId()), SIGKILL);
    ASSERT_TRUE(first->waitForFinished(10000));

    QProcess* second = start();
    ASSERT_TRUE(waitUntilExpanding()) << second->readAllStandardError().toStdString();
    Window reopened = 0;
    ASSERT_TRUE(waitFor([&] { return (reopened = editorWindow(second)) != 0; }));
    closeThroughWindowManagerButton(reopened);
    ASSERT_TRUE(waitFor([&] { return !isViewable(reopened); }, 5000));

    QPlainTextEdit receiver;
    receiver.resize(600, 200);
    receiver.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&receiver));
    XSetInputFocus(display, Window(receiver.winId()), RevertToParent, CurrentTime);
    XSync(display, False);
    ASSERT_TRUE(waitFor([&] { return receiver.hasFocus(); }));
    type("smile ");
    EXPECT_TRUE(waitFor([&] { return receiver.toPlainText() == "happy face "; }, 10000))
        << receiver.toPlainText().toStdString();

    // Closed, the window comes back when the user starts the program again.
    QProcess* again = start();
    ASSERT_TRUE(again->waitForFinished(20000));
    EXPECT_EQ(again->exitCode(), 0);
    EXPECT_TRUE(waitFor([&] { return editorWindow(second) != 0; }, 5000));

    ASSERT_TRUE(ask({{"command", "quit"}}));
    EXPECT_TRUE(second->waitForFinished(20000));
}
