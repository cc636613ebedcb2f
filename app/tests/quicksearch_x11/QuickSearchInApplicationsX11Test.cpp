// Quick search under a window manager, into applications of other makers:
// xterm (running `cat` on a file), mousepad (a GTK editor, saving its file)
// and a plain Xlib window. Each time the hot key opens the window over the
// application, the chosen rule must land in the application's own text, and
// the keyboard must be back there.
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QStandardPaths>

// The store's headers before Xlib's macros.
#include "common/ProgramStore.h"
// X11 headers come with the next one: after every header that names None.
#include "common/ProgramOnScreen.h"
#include "common/PlainXEditor.h"

#include <functional>

using app_test::ProgramUnderTest;
using app_test::waitUntil;

namespace {

const QString kChosenExpansion = QStringLiteral("the quick brown fox");

class QuickSearchInApplications : public app_test::ProgramOnScreen {
  protected:
    QuickSearchInApplications() { ending = ProgramUnderTest::Ending::QuitFirst; }
    void TearDown() override {
        if (application.state() != QProcess::NotRunning) {
            application.kill();
            application.waitForFinished(5000);
        }
        ProgramOnScreen::TearDown();
    }

    // Ctrl+Shift+T opens quick search; the user's one set has the rule.
    void startProgram() {
        program.writeSettings(R"({"quickSearchHotkey": "393216,17", "demoSetsInstalled": true})");
        app_test::writePlainTextSet(program, "Fixture",
                                    {{"qbf", "the quick brown fox"}, {"sig", "Best regards"}});
        ASSERT_NO_FATAL_FAILURE(program.start());
    }

    // Starts another maker's application; its window, framed by the window
    // manager.
    Window startApplication(const QString& name, const QStringList& arguments) {
        const QString path = QStandardPaths::findExecutable(name);
        EXPECT_FALSE(path.isEmpty()) << "scripts/install-deps installs " << name.toStdString();
        if (path.isEmpty())
            return 0;
        QProcessEnvironment environment = program.environment();
        // No desktop session around: GTK keeps its settings in memory.
        environment.insert("GSETTINGS_BACKEND", "memory");
        environment.insert("NO_AT_BRIDGE", "1");
        application.setProcessEnvironment(environment);
        application.start(path, arguments);
        EXPECT_TRUE(application.waitForStarted());
        Window window = 0;
        EXPECT_TRUE(waitUntil(
            [&] { return (window = framedWindowOf(application.processId())) != 0; }, 20000));
        return window;
    }

    Window focusedWindow() const {
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(display, &focus, &revert);
        return focus;
    }

    bool keysGoTo(Window window) const { return app_test::keysGoTo(display, window); }

    // As a person's click: through the window manager.
    void activate(Window window) const {
        app_test::activateWithWindowManager(display, window);
        EXPECT_TRUE(waitUntil([&] { return keysGoTo(window); }, 5000));
        QTest::qWait(300);
    }

    // Chooses the rule in quick search `runs` times; after each, `settle`
    // does what the application needs to show its text, and the text read
    // back must be the expansion that many times. Answers how many landed.
    int insertRepeatedly(Window window, int runs, const std::function<QString()>& text,
                         const std::function<void()>& settle = {}) {
        QString expected;
        for (int run = 0; run < runs; ++run) {
            SCOPED_TRACE(run);
            key(XK_t, true, true);
            if (!waitUntil([&] { return !keysGoTo(window) && focusedWindow() > 1; }, 5000)) {
                ADD_FAILURE() << "quick search did not open";
                return run;
            }
            QTest::qWait(100);
            key(XK_a, true);  // the previous search is typed over
            for (const KeySym symbol : {XK_q, XK_b, XK_f})
                key(symbol);
            QTest::qWait(150);
            key(XK_Return);
            expected += kChosenExpansion;
            if (!waitUntil([&] { return keysGoTo(window); }, 5000)) {
                ADD_FAILURE() << "the keyboard did not come back";
                return run;
            }
            if (settle)
                settle();
            if (!waitUntil([&] { return text() == expected; }, 10000)) {
                ADD_FAILURE()
                    << "text: " << text().toStdString() << "\n"
                    << program.process()->readAllStandardError().right(4000).toStdString();
                return run;
            }
        }
        return runs;
    }

    QString fileText(const QString& path) const {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    QProcess application;
};

// How often each application gets a rule: 10 in CI; QM_QUICKSEARCH_RUNS
// asks for more (50 of 50 each is the figure to reach under load).
int runs() {
    const int asked = qEnvironmentVariableIntValue("QM_QUICKSEARCH_RUNS");
    return asked > 0 ? asked : 10;
}

}  // namespace

TEST_F(QuickSearchInApplications, IntoXterm) {
    ASSERT_NO_FATAL_FAILURE(startProgram());
    const QString received = program.filePath("xterm.txt");
    // Without line editing, `cat` writes each character as it comes.
    const Window window =
        startApplication("xterm", {"-geometry", "100x20+0+0", "-e", "sh", "-c",
                                   "stty -icanon -echo; exec cat > \"$0\"", received});
    ASSERT_NE(window, Window(0));
    activate(window);
    EXPECT_EQ(insertRepeatedly(window, runs(), [&] { return fileText(received); }), runs());
}

TEST_F(QuickSearchInApplications, IntoAGtkEditor) {
    ASSERT_NO_FATAL_FAILURE(startProgram());
    const QString saved = program.filePath("mousepad.txt");
    {
        QFile file(saved);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    const Window window = startApplication("mousepad", {saved});
    ASSERT_NE(window, Window(0));
    activate(window);
    // The editor shows its text in its file once it saved (Ctrl+S), after
    // the expansion has been typed.
    const auto typed = [] { QTest::qWait(800); };
    const auto savedText = [&] {
        key(XK_s, true);
        QTest::qWait(300);
        return fileText(saved);
    };
    EXPECT_EQ(insertRepeatedly(window, runs(), savedText, typed), runs());
}

TEST_F(QuickSearchInApplications, IntoAPlainXlibWindow) {
    ASSERT_NO_FATAL_FAILURE(startProgram());
    app_test::PlainXEditor receiver;
    ASSERT_NE(receiver.window(), Window(0));
    ASSERT_TRUE(waitUntil([&] { return isViewable(receiver.window()); }, 10000));
    activate(receiver.window());
    EXPECT_EQ(insertRepeatedly(receiver.window(), runs(), [&] { return receiver.text(); }), runs());
}
