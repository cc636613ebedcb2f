// Two things a person meets at a desktop with a window manager: switching
// windows with Alt+Tab and typing an abbreviation at once, and a Tk text
// widget, whose paste inserts beside a selection instead of replacing it.
// The running program, openbox, an xterm and a Tk `wish` text widget. The
// person who switches types on the server's only keyboard: openbox holds
// the keyboard until it sees Alt go up on the first one, and a second master
// keyboard focusing a window makes it take that window for the active one.
// In the Tk widget a second master keyboard types, as a person at a physical
// keyboard. Each application's text is read back from the
// application itself (the terminal's `cat` file, the file the Tk script
// writes its widget's text to); no key is left down.
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest/QTest>

#include <chrono>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/ProgramStore.h"
#include "common/ProgramTypingTrace.h"
#include "common/ProgramUnderTest.h"
#include "common/X11Pointer.h"

// Xlib names come after the Qt headers, whose names they would shadow.
#include "common/DesktopClients.h"
#include "output_x11/Typist.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace {

using app_test::ProgramUnderTest;
using app_test::waitUntil;

QString withVisibleLineFeeds(QString text) {
    return text.replace(u'\n', QStringLiteral("\\n"));
}

// An application of another maker that takes the person's keys, and what
// its text must read.
struct Receiver {
    QString label;
    QString file;
    QProcess process;
    Window window = 0;
    QString expected;
};

class SwitchAndTkX11 : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* program : {"xterm", "wish"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
                GTEST_SKIP() << program << " is not installed (scripts/install-deps installs it)";
        }
        ASSERT_NO_FATAL_FAILURE(program.prepareHome());
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        QProcess::execute("setxkbmap",
                          {"-display", QString::fromLocal8Bit(qgetenv("DISPLAY")), "us"});
        program.writeSettings(QJsonDocument(QJsonObject{{"demoSetsInstalled", true}}).toJson());
        // A typed rule, and one of several lines, which is pasted.
        ASSERT_NO_FATAL_FAILURE(app_test::writePlainTextSet(
            program, QStringLiteral("Switching"),
            {{"brb", "be right back"}, {"xml1", "Dear Ann,\nSee you"}}));
        trace.emplace(program.filePath(QStringLiteral("typing-trace.log")));
        ASSERT_NO_FATAL_FAILURE(program.start());
        // An unmapped window of the test's own: a grab asked for it tells
        // whether another client holds the keyboard, and never takes it.
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        probeWindow = XCreateWindow(display, DefaultRootWindow(display), -10, -10, 1, 1, 0, 0,
                                    InputOnly, CopyFromParent, CWOverrideRedirect, &attributes);
    }
    void TearDown() override {
        for (Receiver* receiver : {&xterm, &tk}) {
            if (receiver->process.state() != QProcess::NotRunning) {
                receiver->process.kill();
                receiver->process.waitForFinished(5000);
            }
        }
        program.end(ProgramUnderTest::Ending::QuitFirst);
        if (display != nullptr) {
            if (probeWindow != 0)
                XDestroyWindow(display, probeWindow);
            XCloseDisplay(display);
            display = nullptr;
        }
    }

    // A Tk window names no process: the window is found by its instance.
    Window clientNamed(const QString& instance) const { return app_test::clientWithInstance(display, instance); }
    Window activeWindow() const { return app_test::activeClient(display); }

    bool keyboardGrabbedByAnotherClient() const {
        const int answer =
            XGrabKeyboard(display, probeWindow, False, GrabModeAsync, GrabModeAsync, CurrentTime);
        if (answer == GrabSuccess)
            XUngrabKeyboard(display, CurrentTime);
        XSync(display, False);
        return answer == AlreadyGrabbed || answer == GrabFrozen;
    }

    // Starts the application; under ASSERT_NO_FATAL_FAILURE.
    void start(Receiver& receiver, const QString& program, const QStringList& arguments,
               const QString& instance) {
        QProcessEnvironment environment = this->program.environment();
        environment.insert("NO_AT_BRIDGE", "1");
        receiver.process.setProcessEnvironment(environment);
        receiver.process.start(program, arguments);
        ASSERT_TRUE(receiver.process.waitForStarted());
        ASSERT_TRUE(
            waitUntil([&] { return (receiver.window = clientNamed(instance)) != 0; }, 30000))
            << receiver.label.toStdString() << " shows no window";
        switchTo(receiver);
        ASSERT_TRUE(waitUntil([&] { return activeWindow() == receiver.window; }, 10000))
            << "the window manager did not give " << receiver.label.toStdString()
            << " the keyboard";
    }
    void startXterm() {
        xterm.label = QStringLiteral("xterm");
        xterm.file = program.filePath(QStringLiteral("xterm.txt"));
        QFile(xterm.file).open(QIODevice::WriteOnly);
        start(xterm, QStringLiteral("xterm"),
              {"-name", "qmswitchterm", "-geometry", "90x16", "-e", "sh", "-c", "cat > \"$0\"",
               xterm.file},
              QStringLiteral("qmswitchterm"));
    }
    void startTk() {
        tk.label = QStringLiteral("Tk text widget");
        tk.file = program.filePath(QStringLiteral("tk.txt"));
        const QString script = program.filePath(QStringLiteral("tkreceiver.tcl"));
        QFile file(script);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(app_test::kTkTextWriter);
        file.close();
        // Tk names the window after its script.
        start(tk, QStringLiteral("wish"), {script, tk.file}, QStringLiteral("tkreceiver.tcl"));
    }

    void switchTo(Receiver& receiver) {
        app_test::activateWithWindowManager(display, receiver.window);
        if (typist)
            typist->focus(receiver.window);
    }

    // A person at a second keyboard; under ASSERT_NO_FATAL_FAILURE.
    void addTypist() {
        typist.emplace(qgetenv("DISPLAY"));
        ASSERT_TRUE(typist->ready());
        typist->useLayout("us", 0, false);
    }

    // Types lower-case letters and Return on the server's first keyboard.
    void coreType(const QString& text) {
        for (const QChar c : text) {
            const unsigned keycode =
                XKeysymToKeycode(display, c == u'\n' ? XK_Return : KeySym(c.unicode()));
            XTestFakeKeyEvent(display, keycode, True, CurrentTime);
            XTestFakeKeyEvent(display, keycode, False, CurrentTime);
            XSync(display, False);
            QTest::qWait(40);
        }
    }
    double expansionCount() const {
        return program.ask({{"command", "frontApplication"}})
            .value_or(QJsonObject{})
            .value("lastExpansion")
            .toObject()
            .value("count")
            .toDouble();
    }

    // Alt+Tab on the server's first keyboard, Alt held for `holdMs`, as a
    // person switches windows with the window manager.
    // Alt goes down a while before Tab, as a person's does: openbox sets its
    // key bindings again when keys come from another keyboard than the last
    // ones (our output's), and a Tab right behind the first Alt after that
    // reaches the window instead of the switcher, which then waits for an
    // Alt release it never sees. Alt stays down `holdMs` once the switcher
    // holds the keyboard.
    void tapBackSpace() {
        const unsigned keycode = XKeysymToKeycode(display, XK_BackSpace);
        XTestFakeKeyEvent(display, keycode, True, CurrentTime);
        XTestFakeKeyEvent(display, keycode, False, CurrentTime);
        XSync(display, False);
        QTest::qWait(40);
    }
    int switchesMissedByOpenbox = 0;

    void altTab(int holdMs) {
        const unsigned alt = XKeysymToKeycode(display, XK_Alt_L);
        const unsigned tab = XKeysymToKeycode(display, XK_Tab);
        XTestFakeKeyEvent(display, alt, True, CurrentTime);
        XSync(display, False);
        QTest::qWait(120);
        XTestFakeKeyEvent(display, tab, True, CurrentTime);
        XSync(display, False);
        QTest::qWait(30);
        XTestFakeKeyEvent(display, tab, False, CurrentTime);
        XSync(display, False);
        // Tab is up, so a grab now is the switcher's own, not the passive
        // grab of the binding: on a busy machine openbox may take a while.
        waitUntil([&] { return keyboardGrabbedByAnotherClient(); }, 5000, 5);
        QTest::qWait(holdMs);
        XTestFakeKeyEvent(display, alt, False, CurrentTime);
        XSync(display, False);
    }

    QString fileText(const Receiver& receiver) const {
        QFile file(receiver.file);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    // What the terminal's `cat` has written: whole lines only.
    static QString inFile(const Receiver& receiver) {
        if (receiver.label != QLatin1String("xterm"))
            return receiver.expected;
        return receiver.expected.left(receiver.expected.lastIndexOf(u'\n') + 1);
    }
    // Empty when the application reads as expected, else what is wrong.
    std::string readBack(const Receiver& receiver) const {
        if (waitUntil([&] { return fileText(receiver) == inFile(receiver); }, 15000))
            return {};
        return receiver.label.toStdString() + " reads \"" +
               withVisibleLineFeeds(fileText(receiver)).toStdString() + "\", not \"" +
               withVisibleLineFeeds(inFile(receiver)).toStdString() + "\"";
    }
    std::string keysLeftDown() const {
        if (waitUntil(
                [&] {
                    return app_test::coreKeysDown(display).empty() &&
                           (!typist || typist->keysDown().empty());
                },
                5000))
            return {};
        std::string down = "a key was left down:";
        for (const unsigned keycode : app_test::coreKeysDown(display))
            down += " " + std::to_string(keycode);
        return down;
    }
    std::string keyHistory() const {
        return program.ask({{"command", "frontApplication"}})
            .value_or(QJsonObject{})
            .value("keyHistory")
            .toString()
            .right(400)
            .toStdString();
    }

    mutable std::optional<Typist> typist;
    ProgramUnderTest program;
    std::optional<app_test::ProgramTypingTrace> trace;
    Display* display = nullptr;
    Window probeWindow = 0;
    Receiver xterm;
    Receiver tk;
};

}  // namespace

// Alt+Tab holds the keyboard for the window manager while Alt is down (and
// the program's own probes then find another client holding it, as a
// password prompt would); the abbreviation typed right after the switch, as
// soon as the window manager lets the keyboard go, expands in the window
// switched to. Alt is held briefly, and for longer than a status tick.
TEST_F(SwitchAndTkX11, AnAbbreviationTypedRightAfterAltTabExpands) {
    ASSERT_NO_FATAL_FAILURE(startXterm());
    ASSERT_NO_FATAL_FAILURE(startTk());
    const struct {
        int delayMs;  // after the window manager let the keyboard go
        int holdMs;   // Alt held after Tab
    } cases[] = {{0, 20}, {20, 20}, {50, 20}, {100, 20}, {0, 900}, {50, 900}};
    std::vector<std::string> failures;
    Receiver* from = &tk;
    for (const auto& c : cases) {
        Receiver& to = from == &tk ? xterm : tk;
        const std::string where = "Alt+Tab to the " + to.label.toStdString() + ", Alt held " +
                                  std::to_string(c.holdMs) + " ms, brb " +
                                  std::to_string(c.delayMs) + " ms after";
        const qint64 traceStart = trace->size();
        altTab(c.holdMs);
        const auto switched = [&] {
            return activeWindow() == to.window && !keyboardGrabbedByAnotherClient();
        };
        if (!waitUntil(switched, 3000, 1)) {
            // Openbox missed a key (busy with the key bindings it sets again
            // after keys of another keyboard, or its switcher took the
            // keyboard after Alt went up), as it does without the program
            // running too. The person sees no switch and does it again.
            ++switchesMissedByOpenbox;
            if (keyboardGrabbedByAnotherClient()) {
                const unsigned alt = XKeysymToKeycode(display, XK_Alt_L);
                XTestFakeKeyEvent(display, alt, True, CurrentTime);
                XTestFakeKeyEvent(display, alt, False, CurrentTime);
                XSync(display, False);
            } else {
                if (activeWindow() == from->window)
                    tapBackSpace();  // the Tab reached the window
                altTab(c.holdMs);
            }
        }
        if (!waitUntil(switched, 10000, 1)) {
            failures.push_back(
                where + ": the window manager did not switch (active window " +
                std::to_string(activeWindow()) + ", not " + std::to_string(to.window) +
                (keyboardGrabbedByAnotherClient() ? "; the keyboard is still held)" : ")") +
                trace->linesFrom(traceStart, 40));
            switchTo(to);
            waitUntil([&] { return activeWindow() == to.window; }, 10000);
            from = &to;
            continue;
        }
        if (c.delayMs > 0)
            QTest::qWait(c.delayMs);
        const double countBefore = expansionCount();
        coreType(QStringLiteral("brb"));
        // The line ends once the expansion is in: our output types through
        // this keyboard, so its keys are not held back meanwhile.
        waitUntil([&] { return expansionCount() > countBefore; }, 5000);
        QTest::qWait(300);
        coreType(QStringLiteral("\n"));
        to.expected += QStringLiteral("be right back\n");
        std::string wrong = readBack(to);
        if (!wrong.empty()) {
            failures.push_back(where + ": " + wrong + " (keys: " + keyHistory() + ")" +
                               trace->linesFrom(traceStart));
            to.expected = fileText(to);
        }
        wrong = keysLeftDown();
        if (!wrong.empty())
            failures.push_back(where + ": " + wrong);
        from = &to;
    }
    std::string all;
    for (const std::string& failure : failures)
        all += failure + "\n";
    EXPECT_TRUE(failures.empty()) << failures.size() << " of " << std::size(cases)
                                  << " switches went wrong:\n"
                                  << all;
    if (switchesMissedByOpenbox > 0)
        std::cout << "openbox missed " << switchesMissedByOpenbox << " switch(es); each was done again\n";
}

// Tk's paste inserts at the cursor and leaves a selection where it is: the
// abbreviation is gone before a pasted expansion all the same, and a typed
// one replaces it as everywhere. Typed on at once, slowly and fast.
TEST_F(SwitchAndTkX11, TkTextWidgetKeepsOnlyTheExpansion) {
    ASSERT_NO_FATAL_FAILURE(startTk());
    // On the server's only keyboard first, which the output types through
    // as well: the text is read once the expansion is in, before more keys
    // (Tk replaces a selection left over with the next character typed),
    // and the line ends after it.
    std::vector<std::string> failures;
    const struct {
        const char* abbreviation;
        const char* expansion;
    } rules[] = {{"xml1", "Dear Ann,\nSee you"}, {"brb", "be right back"}};
    for (const auto& rule : rules) {
        const double countBefore = expansionCount();
        coreType(QString::fromLatin1(rule.abbreviation));
        waitUntil([&] { return expansionCount() > countBefore; }, 5000);
        tk.expected += QString::fromLatin1(rule.expansion);
        if (std::string wrong = readBack(tk); !wrong.empty()) {
            failures.push_back("typed on the first keyboard: " + wrong + " (keys: " + keyHistory() +
                               ")");
            tk.expected = fileText(tk);
        }
        coreType(QStringLiteral(" ok\n"));
        tk.expected += QStringLiteral(" ok\n");
    }
    ASSERT_NO_FATAL_FAILURE(addTypist());
    switchTo(tk);
    const struct {
        const char* typed;
        const char* expected;
        int gapMs;
    } cases[] = {{"xml1 ok\n", "Dear Ann,\nSee you ok\n", 40},
                 {"brb ok\n", "be right back ok\n", 40},
                 {"a xml1 brb\n", "a Dear Ann,\nSee you be right back\n", 15},
                 {"xml1", "Dear Ann,\nSee you", 120},
                 {"\nbrb", "\nbe right back", 40}};
    for (const auto& c : cases) {
        const std::string where = std::string("\"") +
                                  withVisibleLineFeeds(QString::fromLatin1(c.typed)).toStdString() +
                                  "\" at " + std::to_string(c.gapMs) + " ms";
        const qint64 traceStart = trace->size();
        ASSERT_TRUE(typist->type(QString::fromLatin1(c.typed), std::chrono::milliseconds(c.gapMs)));
        tk.expected += QString::fromUtf8(c.expected);
        std::string wrong = readBack(tk);
        if (!wrong.empty()) {
            failures.push_back(where + ": " + wrong + " (keys: " + keyHistory() + ")" +
                               trace->linesFrom(traceStart));
            tk.expected = fileText(tk);
        }
        wrong = keysLeftDown();
        if (!wrong.empty())
            failures.push_back(where + ": " + wrong);
        typist->releaseAll();
    }
    std::string all;
    for (const std::string& failure : failures)
        all += failure + "\n";
    EXPECT_TRUE(failures.empty()) << all;
}
