// A rule too long to type goes to a terminal by its own paste key: xterm
// pastes the primary selection with Shift-Insert, and a multi-line rule
// typed into `cat > file` there arrives in the file as it stands.
#include <gtest/gtest.h>


#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QStandardPaths>

#include "common/ProgramOnScreen.h"

using app_test::ProgramUnderTest;
using app_test::waitUntil;

namespace {

class TerminalPaste : public app_test::ProgramOnScreen {
  protected:
    TerminalPaste() { ending = ProgramUnderTest::Ending::QuitFirst; }
    void TearDown() override {
        if (terminal.state() != QProcess::NotRunning) {
            terminal.kill();
            terminal.waitForFinished(5000);
        }
        ProgramOnScreen::TearDown();
    }

    // The terminal's window, below the root or, with a window manager,
    // inside its frame.
    Window terminalWindow() const { return framedWindowOf(terminal.processId()); }

    // Brings the window to the front as a person's click would: through the
    // window manager, or without one the way one would announce it.
    void activate(Window window) const {
        const Window root = DefaultRootWindow(display);
        const Atom active = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
        if (XGetSelectionOwner(display, XInternAtom(display, "WM_S0", False)) != None) {
            XEvent message{};
            message.xclient.type = ClientMessage;
            message.xclient.window = window;
            message.xclient.message_type = active;
            message.xclient.format = 32;
            message.xclient.data.l[0] = 2;
            message.xclient.data.l[1] = CurrentTime;
            XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask,
                       &message);
        } else {
            XChangeProperty(display, root, active, XA_WINDOW, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&window), 1);
        }
        XSetInputFocus(display, window, RevertToParent, CurrentTime);
        XSync(display, False);
        QTest::qWait(500);
    }

    QProcess terminal;
};

}  // namespace

TEST_F(TerminalPaste, AMultiLineRuleArrivesInXterm) {
    const QString xterm = QStandardPaths::findExecutable(QStringLiteral("xterm"));
    ASSERT_FALSE(xterm.isEmpty()) << "scripts/install-deps installs xterm";
    ASSERT_NO_FATAL_FAILURE(program.start());

    const QString received = program.filePath("received.txt");
    terminal.setProcessEnvironment(program.environment());
    terminal.start(xterm, {"-geometry", "100x20+0+0", "-e", "sh", "-c", "cat > \"$0\"", received});
    ASSERT_TRUE(terminal.waitForStarted());
    Window window = 0;
    ASSERT_TRUE(waitUntil([&] { return (window = terminalWindow()) != 0; }, app_test::kProgramWaitMs));
    activate(window);

    // The user's highlighted text, which xterm's paste goes through.
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setText("primval", QClipboard::Selection);

    // "a sig " as a person types it: the demo set's signature has line
    // breaks, so it is pasted; Return and Ctrl+D then end `cat`.
    for (const KeySym symbol : {XK_a, XK_space, XK_s, XK_i, XK_g, XK_space}) {
        key(symbol);
    }
    QTest::qWait(3000);
    key(XK_Return);
    key(XK_d, true);
    EXPECT_TRUE(waitUntil([&] { return terminal.state() == QProcess::NotRunning; }, app_test::kProgramWaitMs));
    QFile file(received);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(file.readAll()), "a Best regards\n\nAlex Sample\nExample Ltd. \n")
        << "the program said: " << program.process()->readAllStandardError().right(4000).toStdString();
    // The primary selection is the user's again (served by the program now).
    EXPECT_TRUE(waitUntil([&] { return clipboard->text(QClipboard::Selection) == "primval"; }, app_test::kProgramWaitMs))
        << clipboard->text(QClipboard::Selection).toStdString();
}

// In a GTK editor the abbreviation is removed by selecting it with
// Shift+Left, which makes it the primary selection: the user's highlighted
// text comes back after the expansion.
TEST_F(TerminalPaste, ThePrimarySelectionStaysAfterARemovalBySelection) {
    const QString mousepad = QStandardPaths::findExecutable(QStringLiteral("mousepad"));
    ASSERT_FALSE(mousepad.isEmpty()) << "scripts/install-deps installs mousepad";
    ASSERT_NO_FATAL_FAILURE(program.start());
    const QString saved = program.filePath("editor.txt");
    {
        QFile file(saved);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    QProcessEnvironment environment = program.environment();
    environment.insert("GSETTINGS_BACKEND", "memory");
    environment.insert("NO_AT_BRIDGE", "1");
    terminal.setProcessEnvironment(environment);
    terminal.start(mousepad, {saved});
    ASSERT_TRUE(terminal.waitForStarted());
    Window window = 0;
    ASSERT_TRUE(waitUntil([&] { return (window = terminalWindow()) != 0; }, app_test::kProgramWaitMs));
    activate(window);
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setText("primval", QClipboard::Selection);

    for (const KeySym symbol : {XK_a, XK_space, XK_s, XK_i, XK_g, XK_space}) {
        key(symbol);
    }
    QTest::qWait(3000);
    key(XK_s, true);
    QString written;
    EXPECT_TRUE(waitUntil(
        [&] {
            QFile file(saved);
            written = file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
            return written == "a Best regards\n\nAlex Sample\nExample Ltd. ";
        },
        10000))
        << "the editor saved: " << written.toStdString() << "\n"
        << program.process()->readAllStandardError().right(4000).toStdString();
    EXPECT_TRUE(waitUntil([&] { return clipboard->text(QClipboard::Selection) == "primval"; }, app_test::kProgramWaitMs))
        << clipboard->text(QClipboard::Selection).toStdString();
}
