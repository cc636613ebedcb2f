// Quick define in the running program on the test X server: the user
// highlights words in a window of another program (this test), presses the
// define-from-selection hot key, types an abbreviation and Enter; typing the
// abbreviation then expands to the words, and the user's clipboard is the
// same as before.
#include <gtest/gtest.h>

#include "common/ProgramUnderTest.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPlainTextEdit>
#include <QtTest/QTest>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <initializer_list>

using app_test::ProgramUnderTest;
using app_test::waitUntil;

namespace {

// X keycodes of the evdev layout the test server starts with.
constexpr unsigned kControl = 37;
constexpr unsigned kShift = 50;
constexpr unsigned kD = 40;
constexpr unsigned kQ = 24;
constexpr unsigned kX = 53;
constexpr unsigned kSpace = 65;
constexpr unsigned kKeypadEnter = 104;
constexpr unsigned kA = 38;
constexpr unsigned kS = 39;
constexpr unsigned kF = 41;
constexpr unsigned kG = 42;
constexpr unsigned kEscape = 9;

class QuickDefineProgram : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(program.prepareHome());
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        // Define from selection on Ctrl+Shift+D.
        ASSERT_NO_FATAL_FAILURE(program.writeSettings("{\n\"defineSelectionHotkey\": \"393216,2\"\n}\n"));
    }
    void TearDown() override {
        program.end(ProgramUnderTest::Ending::Kill);
        if (display != nullptr) {
            XCloseDisplay(display);
        }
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
        }, 10000)) << program.process()->readAllStandardError().right(4000).toStdString();
        QTest::qWait(300);
        press({kQ});
        press({kD});
        press({kX});
        QTest::qWait(200);
        press({kKeypadEnter});
        // The focus comes back to the receiver when the window closes.
        ASSERT_TRUE(waitUntil([&] { return focusedWindow() == Window(receiver.winId()); }, 10000))
            << program.process()->readAllStandardError().right(6000).toStdString();
        ASSERT_TRUE(waitUntil([&] { return receiver.hasFocus(); }, 5000));
        receiver.moveCursor(QTextCursor::End);
        QTest::qWait(500);
        for (const unsigned keycode : {kSpace, kQ, kD, kX, kSpace}) {
            press({keycode});
        }
        EXPECT_TRUE(waitUntil([&] { return receiver.toPlainText() == expected; }, 10000))
            << receiver.toPlainText().toStdString() << "; the rule made: " << rulesNamed("qdx");
    }

    // The rules of that abbreviation as the program holds them, for a
    // failure message: a wrong text tells a wrong definition from a wrong
    // paste.
    std::string rulesNamed(const QString& abbreviation) {
        QJsonArray found;
        for (const QJsonValue& set :
             program.script({{"command", "listSets"}}).value("sets").toArray()) {
            const QJsonObject whole = program.script(
                {{"command", "getSet"}, {"set", set.toObject().value("id").toString()}});
            for (const QJsonValue& rule : whole.value("rules").toArray()) {
                if (rule.toObject().value("abbreviation").toString() == abbreviation) {
                    found.append(rule);
                }
            }
        }
        return QJsonDocument(found).toJson(QJsonDocument::Compact).toStdString();
    }

    ProgramUnderTest program;
    Display* display = nullptr;
};

}  // namespace

TEST_F(QuickDefineProgram, HighlightedWordsBecomeARuleAndTheClipboardStays) {
    ASSERT_NO_FATAL_FAILURE(program.start());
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

    ASSERT_TRUE(program.ask({{"command", "quit"}}));
    EXPECT_TRUE(program.process()->waitForFinished(20000));
}

TEST_F(QuickDefineProgram, WithoutAHighlightOwnerTheCopyKeyIsUsedAndTheClipboardComesBack) {
    ASSERT_NO_FATAL_FAILURE(program.start());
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

    ASSERT_TRUE(program.ask({{"command", "quit"}}));
    EXPECT_TRUE(program.process()->waitForFinished(20000));
}

// The user goes on working in their own window between definitions: each
// time, the window of quick define must still take the keyboard, although
// the program itself saw no input of the user for a long while.
TEST_F(QuickDefineProgram, AnswersEveryTimeAfterTheUserTypedInAnotherWindow) {
    ASSERT_NO_FATAL_FAILURE(program.start());
    QClipboard* clipboard = QGuiApplication::clipboard();
    QPlainTextEdit receiver;
    receiver.resize(500, 160);
    receiver.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&receiver));
    ASSERT_NO_FATAL_FAILURE(focus(receiver));
    const unsigned letters[] = {kA, kS, kF, kG};
    for (int cycle = 0; cycle < 4; ++cycle) {
        SCOPED_TRACE(cycle);
        // Typing in the user's own window, then highlighting words there.
        press({kX});
        press({kX});
        QTest::qWait(50);
        clipboard->setText(QStringLiteral("words %1").arg(cycle), QClipboard::Selection);
        press({kControl, kShift, kD});
        ASSERT_TRUE(waitUntil([&] {
            const Window now = focusedWindow();
            return now != Window(receiver.winId()) && now != None && now != PointerRoot &&
                   now != DefaultRootWindow(display);
        }, 10000)) << program.process()->readAllStandardError().right(4000).toStdString();
        if (cycle % 2 == 1) {
            // The user goes back to their window and types there; the hot
            // key brings the open window back with the keyboard.
            QTest::qWait(200);
            ASSERT_NO_FATAL_FAILURE(focus(receiver));
            press({kX});
            QTest::qWait(50);
            press({kControl, kShift, kD});
            ASSERT_TRUE(waitUntil([&] { return focusedWindow() != Window(receiver.winId()); }, 10000));
        }
        QTest::qWait(300);
        press({kQ});
        press({kD});
        press({letters[cycle]});
        QTest::qWait(200);
        press({kKeypadEnter});
        ASSERT_TRUE(waitUntil([&] { return focusedWindow() == Window(receiver.winId()); }, 10000))
            << program.process()->readAllStandardError().right(6000).toStdString();
        ASSERT_TRUE(waitUntil([&] { return receiver.hasFocus(); }, 5000));
    }
    receiver.clear();
    QTest::qWait(500);
    for (const unsigned keycode : {kQ, kD, kG, kSpace}) {
        press({keycode});
    }
    EXPECT_TRUE(waitUntil([&] { return receiver.toPlainText() == "words 3 "; }, 10000))
        << receiver.toPlainText().toStdString();

    ASSERT_TRUE(program.ask({{"command", "quit"}}));
    EXPECT_TRUE(program.process()->waitForFinished(20000));
}

// The user opened the set editor's Action menu and, while it was up, a
// script asked for quick define: the window opens and takes the keyboard
// while the menu still holds it. Once the menu is closed, what the user types
// goes to the window, and keypad Enter adds the rule. (The toolkit had gone
// on naming the set editor its active window: Enter did nothing, only a
// click on Add did, and that lasted as long as the keyboard stayed there.)
// Between such rounds the hot key opens it from the set editor as usual.
TEST_F(QuickDefineProgram, EnterAddsInAWindowThatOpenedWhileAMenuOfOursWasUp) {
    ASSERT_NO_FATAL_FAILURE(program.writeSettings("{\n\"Open Window at Start\": true,\n"
                                                  "\"defineSelectionHotkey\": \"393216,2\",\n"
                                                  "\"updateServerHost\": \"127.0.0.1:9\"\n}\n"));
    ASSERT_NO_FATAL_FAILURE(program.start());
    const auto state = [&] { return program.ask({{"command", "windows"}}).value_or(QJsonObject{}); };
    const auto shown = [&] { return QJsonDocument(state()).toJson(QJsonDocument::Compact).toStdString(); };
    const auto window = [&](const QString& title) {
        for (const QJsonValue& entry : state().value("windows").toArray()) {
            if (entry.toObject().value("title").toString() == title) {
                return entry.toObject();
            }
        }
        return QJsonObject{};
    };
    ASSERT_TRUE(waitUntil([&] { return state().value("shownRules").toInt() > 0; })) << shown();
    const int rulesBefore = state().value("shownRules").toInt();
    const unsigned letters[] = {kA, kS, kF};
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        QGuiApplication::clipboard()->setText(QStringLiteral("words of round %1").arg(round),
                                              QClipboard::Selection);
        if (round % 2 == 0) {
            const QJsonArray action = state().value("toolbar").toObject().value("Action").toArray();
            ASSERT_EQ(action.size(), 4) << shown();
            XTestFakeMotionEvent(display, -1, action[0].toInt() + action[2].toInt() / 2,
                                 action[1].toInt() + action[3].toInt() / 2, CurrentTime);
            XTestFakeButtonEvent(display, 1, True, CurrentTime);
            XTestFakeButtonEvent(display, 1, False, CurrentTime);
            XSync(display, False);
            ASSERT_TRUE(waitUntil([&] { return state().contains("popup"); }, 5000)) << shown();
            ASSERT_TRUE(program.ask({{"command", "quickDefineSelection"}}));
            ASSERT_TRUE(waitUntil([&] { return !window("Define a Rule").isEmpty(); }, 10000)) << shown();
            QTest::qWait(300);
            press({kEscape});  // closes the menu, which has the keyboard
            ASSERT_TRUE(waitUntil([&] { return !state().contains("popup"); }, 5000)) << shown();
        } else {
            press({kControl, kShift, kD});
            ASSERT_TRUE(waitUntil([&] { return !window("Define a Rule").isEmpty(); }, 10000)) << shown();
        }
        EXPECT_TRUE(waitUntil([&] { return window("Define a Rule").value("active").toBool(); }, 5000))
            << shown();
        QTest::qWait(200);
        press({kQ});
        press({kD});
        press({letters[round]});
        QTest::qWait(200);
        press({kKeypadEnter});
        ASSERT_TRUE(waitUntil([&] { return window("Define a Rule").isEmpty(); }, 5000)) << shown();
        EXPECT_TRUE(waitUntil([&] { return state().value("shownRules").toInt() == rulesBefore + round + 1; },
                              5000))
            << shown();
        // The keyboard goes back to the set editor.
        ASSERT_TRUE(waitUntil([&] { return window("Quillmate").value("active").toBool(); }, 5000)) << shown();
    }

    ASSERT_TRUE(program.ask({{"command", "quit"}}));
    EXPECT_TRUE(program.process()->waitForFinished(20000));
}

// A script asks for quick define of a single word while the set editor's
// Action menu is up, and the user closes the menu with Escape: when the last
// menu closes, the toolkit gives the keyboard back to the set editor that
// opened it. The window of quick define must take it again, so that Return
// adds the correction at once (it had gone to the set editor until the
// window was clicked).
TEST_F(QuickDefineProgram, ReturnAddsAfterAMenuOfOursClosedWithEscape) {
    ASSERT_NO_FATAL_FAILURE(program.writeSettings("{\n\"Open Window at Start\": true,\n"
                                                  "\"defineSelectionHotkey\": \"393216,2\",\n"
                                                  "\"updateServerHost\": \"127.0.0.1:9\"\n}\n"));
    ASSERT_NO_FATAL_FAILURE(program.start());
    constexpr unsigned kReturn = 36;
    const auto state = [&] { return program.ask({{"command", "windows"}}).value_or(QJsonObject{}); };
    const auto shown = [&] { return QJsonDocument(state()).toJson(QJsonDocument::Compact).toStdString(); };
    ASSERT_TRUE(waitUntil([&] { return state().value("shownRules").toInt() > 0; })) << shown();
    // A correction goes into the corrections set, which need not be the one
    // shown: count the rules of every set.
    const auto allRules = [&] {
        int total = 0;
        const QJsonObject counts = state().value("setCounts").toObject();
        for (auto count = counts.begin(); count != counts.end(); ++count)
            total += count.value().toString().toInt();
        return total;
    };
    const int rulesBefore = allRules();
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // One plain word: quick define proposes a correction, where Return adds.
        QGuiApplication::clipboard()->setText(QStringLiteral("tset"), QClipboard::Selection);
        const QJsonArray action = state().value("toolbar").toObject().value("Action").toArray();
        ASSERT_EQ(action.size(), 4) << shown();
        XTestFakeMotionEvent(display, -1, action[0].toInt() + action[2].toInt() / 2,
                             action[1].toInt() + action[3].toInt() / 2, CurrentTime);
        XTestFakeButtonEvent(display, 1, True, CurrentTime);
        XTestFakeButtonEvent(display, 1, False, CurrentTime);
        XSync(display, False);
        ASSERT_TRUE(waitUntil([&] { return state().contains("popup"); }, 5000)) << shown();
        ASSERT_TRUE(program.ask({{"command", "quickDefineSelection"}}));
        Window defineWindow = 0;
        ASSERT_TRUE(waitUntil([&] { return (defineWindow = Window(program.windowTitled("Define a Rule"))) != 0; },
                              10000))
            << shown();
        QTest::qWait(300);
        press({kEscape});  // closes the menu, which has the keyboard
        ASSERT_TRUE(waitUntil([&] { return !state().contains("popup"); }, 5000)) << shown();
        // The keys go to quick define's window, not to the set editor.
        EXPECT_TRUE(waitUntil([&] { return focusedWindow() == defineWindow; }, 5000))
            << std::hex << focusedWindow() << " " << defineWindow << " " << shown();
        press({kReturn});
        ASSERT_TRUE(waitUntil([&] { return program.windowTitled("Define a Rule") == 0; }, 5000)) << shown();
        EXPECT_TRUE(waitUntil([&] { return allRules() == rulesBefore + round + 1; }, 5000)) << shown();
        QTest::qWait(300);
    }

    ASSERT_TRUE(program.ask({{"command", "quit"}}));
    EXPECT_TRUE(program.process()->waitForFinished(20000));
}
