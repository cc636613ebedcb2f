// The running program's quit and tray menu on the test X server, with a tray
// as on a desktop: quit ends it whatever window is open (and its start
// printed nothing for the user to act on), and opening the tray menu (whose
// keyboard grab is the program's own) neither turns expansion off nor leaves
// the menu off the screen.
#include <gtest/gtest.h>

#include "common/ProgramUnderTest.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QJsonObject>

#include "common/X11Pointer.h"

using app_test::ProgramUnderTest;
using app_test::waitUntil;

namespace {

// A tray host in the screen's top right corner that embeds the icon as a
// panel does: the program's tray icon is then a window of its own, as on a
// desktop.
class TrayHost {
  public:
    explicit TrayHost(Display* display) : display_(display) {
        const Window root = DefaultRootWindow(display_);
        const int width = DisplayWidth(display_, DefaultScreen(display_));
        selection_ = XInternAtom(display_, "_NET_SYSTEM_TRAY_S0", False);
        host_ = XCreateSimpleWindow(display_, root, width - 32, 0, 32, 32, 0, 0, 0);
        XSetWindowAttributes redirect{};
        redirect.override_redirect = True;
        XChangeWindowAttributes(display_, host_, CWOverrideRedirect, &redirect);
        XMapWindow(display_, host_);
        XSetSelectionOwner(display_, selection_, host_, CurrentTime);
        XEvent announce{};
        announce.xclient.type = ClientMessage;
        announce.xclient.window = root;
        announce.xclient.message_type = XInternAtom(display_, "MANAGER", False);
        announce.xclient.format = 32;
        announce.xclient.data.l[0] = CurrentTime;
        announce.xclient.data.l[1] = long(selection_);
        announce.xclient.data.l[2] = long(host_);
        XSendEvent(display_, root, False, StructureNotifyMask, &announce);
        XSync(display_, False);
    }
    ~TrayHost() {
        XSetSelectionOwner(display_, selection_, None, CurrentTime);
        XDestroyWindow(display_, host_);
        XSync(display_, False);
    }

    // Waits for the program's dock request and shows its icon in the host.
    bool embedIcon() {
        const Atom opcode = XInternAtom(display_, "_NET_SYSTEM_TRAY_OPCODE", False);
        Window icon = 0;
        const bool asked = waitUntil(
            [&] {
                while (XPending(display_) > 0) {
                    XEvent event;
                    XNextEvent(display_, &event);
                    if (event.type == ClientMessage && event.xclient.message_type == opcode &&
                        event.xclient.data.l[1] == 0) {
                        icon = Window(event.xclient.data.l[2]);
                    }
                }
                return icon != 0;
            },
            10000);
        if (!asked) {
            return false;
        }
        XReparentWindow(display_, icon, host_, 0, 0);
        XResizeWindow(display_, icon, 32, 32);
        XMapWindow(display_, icon);
        XSync(display_, False);
        QTest::qWait(500);
        return true;
    }

  private:
    Display* display_;
    Atom selection_ = None;
    Window host_ = 0;
};

class ProgramWindows : public ::testing::Test, protected app_test::X11Pointer {
  protected:
    void SetUp() override {
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        attach(display);
    }
    void TearDown() override {
        if (display != nullptr) {
            XCloseDisplay(display);
        }
    }

    // The viewable top-level windows of the process, below the root or, with
    // a window manager, inside its frames; override-redirect ones (menus,
    // pop-ups) only when asked.
    std::vector<Window> windowsOf(qint64 pid, bool popups, Window parent = 0, int depth = 0) const {
        std::vector<Window> found;
        Window root = 0;
        Window up = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(display, parent != 0 ? parent : DefaultRootWindow(display), &root, &up,
                       &children, &count) == 0) {
            return found;
        }
        for (unsigned int i = 0; i < count; ++i) {
            XWindowAttributes attributes;
            if (XGetWindowAttributes(display, children[i], &attributes) == 0 ||
                attributes.map_state != IsViewable) {
                continue;
            }
            if (pidOf(children[i]) == pid) {
                if (bool(attributes.override_redirect) == popups) {
                    found.push_back(children[i]);
                }
            } else if (depth < 2 && !popups) {
                const std::vector<Window> inner = windowsOf(pid, popups, children[i], depth + 1);
                found.insert(found.end(), inner.begin(), inner.end());
            }
        }
        if (children != nullptr) {
            XFree(children);
        }
        return found;
    }

    // A window of the process with that title, below the root or inside a
    // window manager's frame; 0 when there is none.
    Window framedWindowOf(qint64 pid, const QByteArray& title) const {
        for (const Window window : windowsOf(pid, false)) {
            char* name = nullptr;
            if (XFetchName(display, window, &name) != 0 && name != nullptr) {
                const bool same = QByteArray(name) == title;
                XFree(name);
                if (same) {
                    return window;
                }
            }
        }
        return 0;
    }

    Display* display = nullptr;
};

}  // namespace

// Each window is a case of its own (a table of tests): each starts the
// program, and the four took over a minute together beside other work.
namespace {

struct WindowToQuitFrom {
    const char* name;  // the case's name in the test's
    const char* window;
    const char* command;
    const char* sheet;  // for "open"
};

const WindowToQuitFrom kWindowsToQuitFrom[] = {
    {"SetEditor", "set editor", "activate", nullptr},
    {"Preferences", "preferences", "open", "preferences"},
    {"QuickDefine", "quick define", "quickDefineClipboard", nullptr},
    {"QuickSearch", "quick search", "quickSearch", nullptr},
};

class QuitFromEveryWindow : public ProgramWindows,
                            public ::testing::WithParamInterface<WindowToQuitFrom> {};

}  // namespace

TEST_P(QuitFromEveryWindow, QuitEndsTheProgramWhateverWindowIsOpen) {
    // Quick define takes its text from the clipboard, which this test owns.
    QGuiApplication::clipboard()->setText(QStringLiteral("Kind regards from the test"));
    const WindowToQuitFrom& c = GetParam();
    QJsonObject open{{"command", c.command}};
    if (c.sheet != nullptr) {
        open.insert("sheet", c.sheet);
    }
    SCOPED_TRACE(c.window);
    TrayHost tray(display);
    ProgramUnderTest program;
    ASSERT_NO_FATAL_FAILURE(program.prepareHome());
    ASSERT_NO_FATAL_FAILURE(program.start());
    ASSERT_TRUE(tray.embedIcon());
    const qint64 pid = program.process()->processId();
    ASSERT_TRUE(program.ask(open));
    ASSERT_TRUE(
        waitUntil([&] { return !windowsOf(pid, false).empty(); }, app_test::kProgramWaitMs));
    QTest::qWait(300);
    // As a user types it: the program itself sends the command.
    QProcess command;
    command.setProcessEnvironment(program.environment());
    command.start(QM_APP_PROGRAM, {"--command", "quit"});
    // A sanitizer build at low priority on a loaded machine takes tens
    // of seconds to start, even to send one command.
    ASSERT_TRUE(command.waitForFinished(120000));
    EXPECT_EQ(command.exitCode(), 0) << command.readAllStandardError().toStdString();
    EXPECT_EQ(command.readAllStandardOutput().trimmed(), "{\"ok\":true}");
    EXPECT_TRUE(program.process()->waitForFinished(120000));
    EXPECT_EQ(program.process()->exitStatus(), QProcess::NormalExit);
    // Standard error got nothing for the user to act on: no progress
    // lines of the program or of the core.
    const QByteArray errors = program.process()->readAllStandardError();
    EXPECT_EQ(program.process()->exitCode(), 0) << errors.toStdString();
    EXPECT_FALSE(errors.contains("[info]")) << errors.toStdString();
    EXPECT_FALSE(errors.contains("[INFO]")) << errors.toStdString();
    program.end(ProgramUnderTest::Ending::Kill);
}

INSTANTIATE_TEST_SUITE_P(Each, QuitFromEveryWindow, ::testing::ValuesIn(kWindowsToQuitFrom),
                         [](const ::testing::TestParamInfo<WindowToQuitFrom>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(ProgramWindows, TheOpenTrayMenuLeavesExpansionOnAndStaysOnTheScreen) {
    TrayHost tray(display);
    ProgramUnderTest program;
    ASSERT_NO_FATAL_FAILURE(program.prepareHome());
    ASSERT_NO_FATAL_FAILURE(program.start());
    ASSERT_TRUE(tray.embedIcon());
    const int screenWidth = DisplayWidth(display, DefaultScreen(display));

    const qint64 pid = program.process()->processId();
    moveTo(screenWidth - 16, 16);
    XTestFakeButtonEvent(display, 3, True, CurrentTime);
    XTestFakeButtonEvent(display, 3, False, CurrentTime);
    XSync(display, False);
    ASSERT_TRUE(waitUntil([&] { return !windowsOf(pid, true).empty(); }, app_test::kProgramWaitMs));

    // Several ticks of the status supervision pass with the menu open.
    for (int tick = 0; tick < 6; ++tick) {
        QTest::qWait(400);
        const auto status = program.ask({{"command", "status"}});
        ASSERT_TRUE(status);
        EXPECT_TRUE(status->value("enabled").toBool())
            << status->value("text").toString().toStdString();
        EXPECT_EQ(status->value("icon").toString(), "Qsmall");
    }
    for (const Window menu : windowsOf(pid, true)) {
        const app_test::ScreenRect frame = screenRect(menu);
        EXPECT_LE(frame.x + frame.width, screenWidth);
        EXPECT_GE(frame.x, 0);
    }
    key(XK_Escape);
    EXPECT_TRUE(waitUntil([&] { return windowsOf(pid, true).empty(); }, app_test::kProgramWaitMs));
    program.end(ProgramUnderTest::Ending::QuitFirst);
}

TEST_F(ProgramWindows, PreferencesChosenInTheTrayMenuAreDrawnAtOnce) {
    TrayHost tray(display);
    ProgramUnderTest program;
    ASSERT_NO_FATAL_FAILURE(program.prepareHome());
    ASSERT_NO_FATAL_FAILURE(program.start());
    ASSERT_TRUE(tray.embedIcon());
    const qint64 pid = program.process()->processId();
    const int screenWidth = DisplayWidth(display, DefaultScreen(display));
    moveTo(screenWidth - 16, 16);
    XTestFakeButtonEvent(display, 3, True, CurrentTime);
    XTestFakeButtonEvent(display, 3, False, CurrentTime);
    XSync(display, False);
    ASSERT_TRUE(waitUntil([&] { return !windowsOf(pid, true).empty(); }, app_test::kProgramWaitMs));
    // Up from the top wraps to Quit; then come About and Preferences. The
    // menu takes the keyboard a moment after it appears.
    QTest::qWait(500);
    for (const KeySym symbol : {XK_Up, XK_Up, XK_Up, XK_Return}) {
        key(symbol);
        QTest::qWait(150);
    }
    Window sheet = 0;
    ASSERT_TRUE(waitUntil([&] { return (sheet = framedWindowOf(pid, "Preferences")) != 0; }, app_test::kProgramWaitMs));
    QTest::qWait(1000);
    // What the screen shows where the sheet is: not a black rectangle.
    const app_test::ScreenRect frame = screenRect(sheet);
    XImage* image = XGetImage(display, DefaultRootWindow(display), frame.x, frame.y,
                              unsigned(frame.width), unsigned(frame.height), AllPlanes, ZPixmap);
    ASSERT_NE(image, nullptr);
    int black = 0;
    for (int y = 0; y < frame.height; ++y) {
        for (int x = 0; x < frame.width; ++x) {
            black += (XGetPixel(image, x, y) & 0xFFFFFF) == 0 ? 1 : 0;
        }
    }
    XDestroyImage(image);
    EXPECT_LT(black, frame.width * frame.height / 4)
        << black << " of " << frame.width * frame.height;
    program.end(ProgramUnderTest::Ending::QuitFirst);
}
