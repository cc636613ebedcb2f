// Typing straight on after an input form's abbreviation, into applications
// of other makers under a window manager: a plain Xlib editor and an xterm
// (running `cat` into a file), the person's keys on a second master
// keyboard that stays on the application, the answer typed into the form on
// the server's first keyboard. The keys typed after the abbreviation are
// held from the match on and come after the inserted text once the form is
// confirmed, or back into the window as typed when it is cancelled; the
// abbreviation alone is deleted; the form's field holds only what was typed
// into it (every run but the first opens with the last run's name, which
// the new one replaces); no key is left down. A form whose window is closed
// while it is open goes away, and the next abbreviation elsewhere expands.
//
// For a soak: QM_FORM_RUNS=N makes N runs, round the table.
#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cstdio>
#include <functional>

#include "typing_x11/TypingOn.h"

#include "common/PlainXEditor.h"

using typing_on::TypingOnX11;
using typing_on::visible;

namespace {

// What is typed after the abbreviation, at a speed of the table, and what
// the window must read once the form is answered with `name`.
struct TypedOn {
    const char* typed;
    const char* expectedAfterName;  // the expansion "Name: <name>!" comes first
};
const TypedOn kTypedOn[] = {{"xformQ", "Q"}, {"xform ok", " ok"}};
const int kSpeeds[] = {20, 60, 100, 150};
const char* const kNames[] = {"Eve", "Bo", "Cyd", "Di"};

class FormTypingOnX11 : public TypingOnX11 {
  protected:
    void SetUp() override {
        if (QStandardPaths::findExecutable(QStringLiteral("xterm")).isEmpty())
            GTEST_SKIP() << "xterm is not installed (scripts/install-deps installs it)";
        // A run that goes wrong shows the program's trace of its keys.
        qputenv("QM_TYPING_EXPANSION_LOG", "1");
        TypingOnX11::SetUp();
        if (HasFatalFailure())
            return;
        pointer.attach(display);
        ASSERT_TRUE(editor.ready());
        ASSERT_NO_FATAL_FAILURE(useLayout(typing_on::kLayouts[0]));
    }
    void TearDown() override {
        if (xterm.state() != QProcess::NotRunning) {
            xterm.kill();
            xterm.waitForFinished(5000);
        }
        TypingOnX11::TearDown();
    }

    // An xterm whose typed lines `cat` writes into `file`; its client
    // window. Under ASSERT_NO_FATAL_FAILURE.
    void startXterm(Window* window) {
        xtermFile = program.filePath(QStringLiteral("xterm-%1.txt").arg(++xterms));
        QFile(xtermFile).open(QIODevice::WriteOnly);
        xterm.setProcessEnvironment(program.environment());
        xterm.start("xterm", {"-geometry", "80x10", "-e", "sh", "-c", "cat > \"$0\"", xtermFile});
        ASSERT_TRUE(xterm.waitForStarted());
        ASSERT_TRUE(app_test::waitUntil(
            [&] { return (*window = pointer.framedWindowOf(xterm.processId())) != 0; }, 30000))
            << "xterm shows no window";
    }
    QString xtermText() const {
        QFile file(xtermFile);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    bool keysGoTo(Window window) { return app_test::keysGoTo(display, window); }

    // The window manager brings the window to the front; the person's
    // keyboard types there. Under ASSERT_NO_FATAL_FAILURE.
    void switchTo(Window window) {
        app_test::activateWithWindowManager(display, window);
        ASSERT_TRUE(app_test::waitUntil([&] { return keysGoTo(window); }, 10000))
            << "the window manager did not give window " << window << " the keyboard";
        secondMaster.focus(window);
        // The program hears of the new active window in its own time.
        QTest::qWait(300);
    }
    // Letters on the server's first keyboard, where the form has the keys.
    void coreType(const char* text) {
        for (const char* c = text; *c != 0; ++c) {
            const bool upper = *c >= 'A' && *c <= 'Z';
            coreKey(XStringToKeysym(QByteArray(1, upper ? char(*c - 'A' + 'a') : *c).constData()),
                    upper ? ShiftMask : 0);
        }
    }
    std::string keysLeftDown() {
        std::string down;
        for (const unsigned keycode : coreKeysDown())
            down += " core " + std::to_string(keycode);
        for (const unsigned keycode : secondMaster.keysDown())
            down += " person " + std::to_string(keycode);
        return down;
    }
    std::string traceFrom(qint64 start) const { return trace ? trace->linesFrom(start) : std::string(); }

    // Types `typed` at `gap` into `window`, answers the form with `name`
    // (Return) or cancels it (empty name: Escape), and waits until `text`
    // reads `expected`; empty when right, otherwise what went wrong.
    std::string formRun(Window window, const QString& typed, int gap, const char* name,
                        const std::function<QString()>& text, const QString& expected) {
        using namespace std::chrono_literals;
        if (!secondMaster.type(typed, std::chrono::milliseconds(gap)))
            return "no key for a character";
        if (!app_test::waitUntil([&] { return !keysGoTo(window) && coreFocus() > 1; }, 10000, 10))
            return "no form took the keyboard; the window reads \"" + visible(text()).toStdString() + "\"";
        QTest::qWait(300);
        if (*name != 0) {
            // No Ctrl+A: the name remembered from the last run is selected.
            coreType(name);
            coreKey(XK_Return);
        } else {
            coreKey(XK_Escape);
        }
        if (!app_test::waitUntil([&] { return keysGoTo(window); }, 10000, 10))
            return "the keyboard did not come back (" + program.windowsShown() + ")";
        const auto right = [&] {
            return text() == expected && coreKeysDown().empty() && secondMaster.keysDown().empty();
        };
        // Right, and still right a moment later (nothing more comes). In
        // the terminal only the keys are seen here (its line is read once it
        // ends): they are up while the program still holds what was typed
        // on, and down for a moment while the expansion and those keys go
        // out, so a moment of it is no answer: it has to stay right.
        const auto settled = [&] { return right() && (QTest::qWait(200), right()); };
        if (app_test::waitUntil(settled, 10000, 10))
            return {};
        return "the window reads \"" + visible(text()).toStdString() + "\", not \"" +
               visible(expected).toStdString() + "\"; keys down:" + keysLeftDown();
    }

    app_test::X11Pointer pointer;
    app_test::PlainXEditor editor;
    QProcess xterm;
    QString xtermFile;
    int xterms = 0;
};

}  // namespace

TEST_F(FormTypingOnX11, KeysTypedOnAfterTheAbbreviationComeAfterTheAnswerOrBackWhenCancelled) {
    Window terminal = 0;
    ASSERT_NO_FATAL_FAILURE(startXterm(&terminal));
    // The table: each window, each speed, each text typed on, and a form
    // cancelled; a soak goes round it for as many runs as it asks.
    struct Case {
        bool inTerminal;
        int gap;
        QString typed;
        QString after;  // what follows the expansion; none: cancelled
        bool cancelled;
    };
    std::vector<Case> cases;
    for (const bool inTerminal : {false, true}) {
        for (const int gap : kSpeeds) {
            for (const TypedOn& on : kTypedOn)
                cases.push_back({inTerminal, gap, QString::fromLatin1(on.typed),
                                 QString::fromLatin1(on.expectedAfterName), false});
        }
        // Cancelled: the abbreviation stays, and what was typed after it
        // follows as typed.
        cases.push_back({inTerminal, 20, QStringLiteral("xformQ"), QString(), true});
    }
    bool asked = false;
    const int soakRuns = qEnvironmentVariableIntValue("QM_FORM_RUNS", &asked);
    const int count = asked && soakRuns > 0 ? soakRuns : int(cases.size());
    std::vector<std::string> failures;
    Window current = 0;
    for (int i = 0; i < count; ++i) {
        const Case& c = cases[std::size_t(i) % cases.size()];
        const Window window = c.inTerminal ? terminal : Window(editor.window());
        if (window != current) {
            ASSERT_NO_FATAL_FAILURE(switchTo(window));
            current = window;
        }
        const char* name = kNames[i % int(std::size(kNames))];
        const QString expected = c.cancelled ? c.typed
                                             : QStringLiteral("Name: %1!%2").arg(QLatin1String(name), c.after);
        const qint64 traceStart = trace ? trace->size() : 0;
        std::string failure;
        if (c.inTerminal) {
            // The terminal's file gets the line once it ends.
            const QString before = xtermText();
            const auto line = [&] { return xtermText().mid(before.size()); };
            failure = formRun(window, c.typed, c.gap, c.cancelled ? "" : name, [] { return QString(); },
                              QString());
            if (failure.empty()) {
                secondMaster.type(QStringLiteral("\n"));
                if (!app_test::waitUntil([&] { return line() == expected + "\n"; }, 10000, 10))
                    failure = "the terminal's line reads \"" + visible(line()).toStdString() + "\", not \"" +
                              visible(expected).toStdString() + "\"";
            }
        } else {
            // A new text, the caret put at its end: the last run's text is no
            // longer before the caret, and "xform" starts a word.
            editor.clear();
            const unsigned end = XKeysymToKeycode(display, XK_End);
            secondMaster.key(end, true);
            secondMaster.key(end, false);
            secondMaster.flush();
            QTest::qWait(50);
            failure = formRun(window, c.typed, c.gap, c.cancelled ? "" : name, [&] { return editor.text(); },
                              expected);
        }
        if (!failure.empty()) {
            failures.push_back("run " + std::to_string(i) + " (" + (c.inTerminal ? "xterm" : "plain editor") +
                               ", \"" + c.typed.toStdString() + "\" at " + std::to_string(c.gap) + " ms" +
                               (c.cancelled ? ", cancelled" : "") + "): " + failure + traceFrom(traceStart));
            // The next run starts with the keyboard in the window, no form
            // open and, in the terminal, a line of its own.
            secondMaster.releaseAll();
            if (!keysGoTo(window))
                coreKey(XK_Escape);
            QTest::qWait(500);
            ASSERT_NO_FATAL_FAILURE(switchTo(window));
            if (c.inTerminal)
                secondMaster.type(QStringLiteral("\n"));
        }
        QTest::qWait(200);
    }
    std::string all;
    for (const std::string& failure : failures)
        all += failure + "\n";
    // The soak counts from this line.
    std::printf("input form: %d of %d runs right\n", count - int(failures.size()), count);
    std::fflush(stdout);
    EXPECT_TRUE(failures.empty()) << failures.size() << " of " << count << " runs went wrong:\n" << all;
}

TEST_F(FormTypingOnX11, AFormWhoseWindowWasClosedLetsTheNextAbbreviationElsewhereExpand) {
    Window terminal = 0;
    ASSERT_NO_FATAL_FAILURE(startXterm(&terminal));
    ASSERT_NO_FATAL_FAILURE(switchTo(terminal));
    const qint64 traceStart = trace ? trace->size() : 0;
    ASSERT_TRUE(secondMaster.type(QStringLiteral("xform"), std::chrono::milliseconds(40)));
    ASSERT_TRUE(app_test::waitUntil([&] { return !keysGoTo(terminal) && coreFocus() > 1; }, 10000, 10))
        << "no form took the keyboard";
    // While the form is open the status says why nothing expands.
    const auto waiting = [&] {
        return program.ask({{"command", "status"}}).value_or(QJsonObject{}).value("waiting").toString();
    };
    EXPECT_TRUE(waiting().contains("input form")) << waiting().toStdString();

    // The person closes the terminal; the window manager gives the keyboard
    // to another window.
    app_test::closeWithWindowManager(display, terminal);
    ASSERT_TRUE(xterm.waitForFinished(10000));
    app_test::activateWithWindowManager(display, editor.window());
    EXPECT_TRUE(app_test::waitUntil([&] { return waiting().isEmpty(); }, 5000))
        << "the form of the closed window still waits: " << waiting().toStdString()
        << traceFrom(traceStart);
    ASSERT_NO_FATAL_FAILURE(switchTo(editor.window()));
    editor.clear();
    ASSERT_TRUE(secondMaster.type(QStringLiteral("xna ok"), std::chrono::milliseconds(40)));
    EXPECT_TRUE(app_test::waitUntil([&] { return editor.text() == "Ann ok"; }, 10000))
        << "the editor reads \"" << editor.text().toStdString() << "\"" << traceFrom(traceStart);
    EXPECT_TRUE(app_test::waitUntil([&] { return coreKeysDown().empty() && secondMaster.keysDown().empty(); }, 5000))
        << "a key was left down:" << keysLeftDown();
}

// On the person's one keyboard, which the form takes from them: what they
// type straight on after the abbreviation stays the window's (the form
// waits for a pause before it takes the keyboard), and what they type at
// once after the Return that confirms it follows the expansion; the field
// holds only the answer.
TEST_F(FormTypingOnX11, OnOneKeyboardKeysTypedStraightOnAroundTheFormStayTheWindows) {
    OneKeyboard& one = oneKeyboard;
    ASSERT_TRUE(one.ready());
    one.useLayout("us", 0, false);
    Window terminal = 0;
    ASSERT_NO_FATAL_FAILURE(startXterm(&terminal));
    struct Case {
        bool inTerminal;
        int gap;  // milliseconds between keys, the form's answer too
    };
    const Case cases[] = {{false, 20}, {false, 40}, {false, 150}, {true, 40}, {true, 100}};
    std::vector<std::string> failures;
    Window current = 0;
    int run = 0;
    // The form opens once the person pauses this long: a wrong run in which
    // this process stalled as long between two keys (the person paused,
    // whatever the program did) is typed again, up to three times.
    constexpr std::chrono::milliseconds kFormPause{300};
    constexpr int kTriesAfterAPause = 3;
    for (int index = 0, attempt = 0; index < int(std::size(cases)); ++index) {
        const Case& c = cases[index];
        const Window window = c.inTerminal ? terminal : Window(editor.window());
        if (window != current) {
            ASSERT_NO_FATAL_FAILURE(switchTo(window));
            current = window;
        }
        const std::chrono::milliseconds gap(c.gap);
        const char* name = kNames[run++ % int(std::size(kNames))];
        const QString expected = QStringLiteral("Name: %1! ok go").arg(QLatin1String(name));
        const qint64 traceStart = trace ? trace->size() : 0;
        const QString before = xtermText();
        if (!c.inTerminal) {
            editor.clear();
            const unsigned end = XKeysymToKeycode(display, XK_End);
            one.key(end, true);
            one.key(end, false);
            one.flush();
            QTest::qWait(50);
        }
        std::string failure;
        const bool typed = one.type(QStringLiteral("xform ok"), gap);
        const std::chrono::milliseconds typistGap = one.longestGap();
        if (!typed) {
            failure = "no key for a character";
        } else if (!app_test::waitUntil([&] { return !keysGoTo(window) && coreFocus() > 1; }, 10000,
                                        10)) {
            failure = "no form took the keyboard; the window reads \"" +
                      visible(editor.text()).toStdString() + "\"";
        } else {
            // The person sees the form, then types the answer, its Return
            // and the next words in one go.
            QTest::qWait(300);
            one.type(QString::fromLatin1(name) + QStringLiteral("\n go"), gap);
            const auto text = [&] {
                return c.inTerminal ? xtermText().mid(before.size()) : editor.text();
            };
            if (c.inTerminal)
                QTest::qWait(300);
            if (c.inTerminal && app_test::waitUntil([&] { return keysGoTo(window); }, 10000, 10))
                one.type(QStringLiteral("\n"));
            const QString wanted = c.inTerminal ? expected + "\n" : expected;
            const auto right = [&] { return text() == wanted && one.keysDown().empty(); };
            if (!(app_test::waitUntil(right, 10000, 10) && (QTest::qWait(200), right())))
                failure = "the window reads \"" + visible(text()).toStdString() + "\", not \"" +
                          visible(wanted).toStdString() + "\"";
        }
        if (!failure.empty()) {
            const std::string where = std::string(c.inTerminal ? "xterm" : "plain editor") +
                                      " at " + std::to_string(c.gap) + " ms: ";
            const bool again = typistGap >= kFormPause && attempt < kTriesAfterAPause;
            if (again) {
                ++attempt;
                --index;
                std::printf("typed again, the typist paused %lld ms between two keys: %s%s\n",
                            static_cast<long long>(typistGap.count()), where.c_str(),
                            failure.c_str());
                std::fflush(stdout);
            } else {
                failures.push_back(where + failure + traceFrom(traceStart));
                attempt = 0;
            }
            one.releaseAll();
            if (!keysGoTo(window))
                coreKey(XK_Escape);
            QTest::qWait(500);
            ASSERT_NO_FATAL_FAILURE(switchTo(window));
            if (c.inTerminal)
                one.type(QStringLiteral("\n"));
        } else {
            attempt = 0;
        }
        QTest::qWait(200);
    }
    std::string all;
    for (const std::string& failure : failures)
        all += failure + "\n";
    EXPECT_TRUE(failures.empty()) << failures.size() << " of " << std::size(cases) << " runs went wrong:\n"
                                  << all;
}

// A second keyboard typed the abbreviation and stays on the window; its
// person then moves its focus into the open form and answers there.
TEST_F(FormTypingOnX11, ASecondKeyboardWhoseFocusMovesIntoTheOpenFormTypesIntoIt) {
    ASSERT_NO_FATAL_FAILURE(switchTo(editor.window()));
    editor.clear();
    const qint64 traceStart = trace ? trace->size() : 0;
    ASSERT_TRUE(secondMaster.type(QStringLiteral("xform"), std::chrono::milliseconds(40)));
    ASSERT_TRUE(app_test::waitUntil([&] { return !keysGoTo(editor.window()) && coreFocus() > 1; }, 10000, 10))
        << "no form took the keyboard";
    const Window form = coreFocus();
    QTest::qWait(300);
    secondMaster.focus(form);
    ASSERT_TRUE(secondMaster.type(QStringLiteral("Zed\n"), std::chrono::milliseconds(40)));
    EXPECT_TRUE(app_test::waitUntil([&] { return editor.text() == "Name: Zed!"; }, 10000))
        << "the editor reads \"" << visible(editor.text()).toStdString() << "\"" << traceFrom(traceStart);
    EXPECT_TRUE(app_test::waitUntil([&] { return coreKeysDown().empty() && secondMaster.keysDown().empty(); }, 5000))
        << "a key was left down:" << keysLeftDown();
}
