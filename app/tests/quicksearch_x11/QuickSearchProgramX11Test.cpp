// Quick search in the running program, on the test X server with a private
// home and a fixture set: the hot key opens the window over the window the
// user types in, Return inserts the chosen rule there by the ordinary
// expansion road and gives it the keyboard back; a calculation inserts its
// result; suggestion mode replaces the word typed before, and so does the
// rule chosen for a script's text.
#include <gtest/gtest.h>

#include "common/ProgramStore.h"
#include "common/ProgramUnderTest.h"
#include "model/Abbreviation.h"
#include "model/AbbreviationSet.h"
#include "model/storage/QMCore.h"
#include "model/storage/StorageBridgeServices.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPlainTextEdit>
#include <QtTest/QTest>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using app_test::ProgramUnderTest;

namespace {

bool waitFor(const std::function<bool()> &condition, int milliseconds = 20000) {
    return app_test::waitUntil(condition, milliseconds, 10);
}

// Evdev keycodes of the us layout the test server starts with.
constexpr unsigned kShift = 50, kControl = 37, kReturn = 36, kDown = 116, kSpace = 65;

unsigned keycodeOf(QChar c) {
    static const QHash<char16_t, unsigned> codes = {
        {u'a', 38}, {u'b', 56}, {u'c', 54}, {u'd', 40}, {u'e', 26}, {u'f', 41}, {u'g', 42}, {u'h', 43}, {u'i', 31},
        {u'j', 44}, {u'k', 45}, {u'l', 46}, {u'm', 58}, {u'n', 57}, {u'o', 32}, {u'p', 33}, {u'q', 24}, {u'r', 27},
        {u's', 39}, {u't', 28}, {u'u', 30}, {u'v', 55}, {u'w', 25}, {u'x', 53}, {u'y', 29}, {u'z', 52}, {u'1', 10},
        {u'2', 11}, {u'3', 12}, {u'4', 13}, {u'5', 14}, {u'6', 15}, {u'7', 16}, {u'8', 17}, {u'9', 18}, {u'0', 19},
        {u' ', kSpace}, {u'=', 21}, {u'*', 17}};
    return codes.value(c.unicode(), 0);
}

class QuickSearchProgram : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(program.prepareHome());
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        writeSettings();
        writeFixtureSet();
    }
    void TearDown() override {
        program.end(ProgramUnderTest::Ending::QuitFirst);
        if (display != nullptr)
            XCloseDisplay(display);
    }

    // The hot keys: Ctrl+Shift+T for quick search, Ctrl+Shift+Y for
    // suggestions (event flags and the key's virtual code).
    void writeSettings() {
        program.writeSettings(QJsonDocument(QJsonObject{{"quickSearchHotkey", "393216,17"},
                                                        {"suggestionHotkey", "393216,16"},
                                                        {"demoSetsInstalled", true}})
                                  .toJson());
    }

    // The user's one set, written into the private home's store.
    void writeFixtureSet() {
        app_test::writePlainTextSet(program, "Fixture",
                                    {{"sig", "Best regards"}, {"see you", "See you soon!"},
                                     {"yogurt", "plain yogurt"}, {"qbf", "the quick brown fox"}});
    }

    void startProgram() {
        ASSERT_NO_FATAL_FAILURE(program.start());
        const auto sets = program.ask({{"command", "ruleSets"}}, app_test::kProgramWaitMs);
        ASSERT_TRUE(sets);
        ASSERT_TRUE(QJsonDocument(*sets).toJson().contains("Fixture")) << QJsonDocument(*sets).toJson().toStdString();
    }

    void focusReceiver() {
        receiver.resize(600, 200);
        receiver.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&receiver));
        XSetInputFocus(display, Window(receiver.winId()), RevertToParent, CurrentTime);
        XSync(display, False);
        ASSERT_TRUE(waitFor([&] { return receiver.hasFocus(); }, 5000));
    }
    Window focusedWindow() {
        Window window = 0;
        int revert = 0;
        XGetInputFocus(display, &window, &revert);
        return window;
    }

    void key(unsigned keycode, std::initializer_list<unsigned> modifiers = {}) {
        for (unsigned modifier : modifiers)
            XTestFakeKeyEvent(display, modifier, True, CurrentTime);
        XTestFakeKeyEvent(display, keycode, True, CurrentTime);
        XTestFakeKeyEvent(display, keycode, False, CurrentTime);
        for (unsigned modifier : modifiers)
            XTestFakeKeyEvent(display, modifier, False, CurrentTime);
        XSync(display, False);
    }
    void typeText(const QString &text) {
        for (const QChar c : text) {
            const bool shifted = c == '+' || c == '*';
            key(c == '+' ? 21 : keycodeOf(c), shifted ? std::initializer_list<unsigned>{kShift}
                                                       : std::initializer_list<unsigned>{});
            QTest::qWait(15);
        }
    }
    // The hot key, and the quick search window has the keyboard.
    bool openQuickSearch(bool suggestion = false) {
        const Window before = Window(receiver.winId());
        key(suggestion ? 29 : 28, {kControl, kShift});
        return waitFor([&] { return focusedWindow() != before && focusedWindow() > 1; }, 5000);
    }
    QString shown() { return receiver.toPlainText().replace('\n', "\\n"); }

    // Chooses a rule in quick search and inserts it `runs` times; the time
    // from Return to the last character of each, or fewer when one failed.
    std::vector<double> insertRepeatedly(int runs) {
        const QString expansion = "the quick brown fox";
        std::vector<double> times;
        for (int run = 0; run < runs; ++run) {
            receiver.clear();
            QTest::qWait(100);
            EXPECT_TRUE(openQuickSearch());
            key(38, {kControl});
            typeText("qbf");
            QTest::qWait(150);
            QElapsedTimer timer;
            timer.start();
            key(kReturn);
            const bool landed =
                waitFor([&] { return receiver.toPlainText() == expansion && receiver.hasFocus(); }, 5000);
            EXPECT_TRUE(landed) << "run " << run << ": " << shown().toStdString()
                                << program.process()->readAllStandardError().toStdString();
            if (!landed)
                break;
            times.push_back(double(timer.nsecsElapsed()) / 1e6);
        }
        return times;
    }

    ProgramUnderTest program;
    Display *display = nullptr;
    QPlainTextEdit receiver;
};

TEST_F(QuickSearchProgram, ReturnInsertsTheChosenRuleAndACalculationIntoTheReceiver) {
    ASSERT_NO_FATAL_FAILURE(startProgram());
    ASSERT_NO_FATAL_FAILURE(focusReceiver());
    receiver.setPlainText("Hi ");
    receiver.moveCursor(QTextCursor::End);

    ASSERT_TRUE(openQuickSearch()) << "the hot key opens quick search";
    EXPECT_TRUE(waitFor([&] { return !receiver.hasFocus(); }, 5000));
    typeText("sig");
    key(kReturn);
    EXPECT_TRUE(waitFor([&] { return receiver.toPlainText() == "Hi Best regards"; }, 10000))
        << shown().toStdString() << program.process()->readAllStandardError().toStdString();
    EXPECT_TRUE(waitFor([&] { return receiver.hasFocus(); }, 5000)) << "the receiver has the keyboard again";

    QTest::qWait(300);
    ASSERT_TRUE(openQuickSearch());
    // The field shows the previous search, selected by Ctrl+A and typed over.
    key(38, {kControl});
    typeText("2+3");
    key(kReturn);
    EXPECT_TRUE(waitFor([&] { return receiver.toPlainText() == "Hi Best regards5"; }, 10000))
        << shown().toStdString() << program.process()->readAllStandardError().toStdString();
    EXPECT_TRUE(waitFor([&] { return receiver.hasFocus(); }, 5000));
}

TEST_F(QuickSearchProgram, SuggestionModeLeavesOnlyTheExpansion) {
    ASSERT_NO_FATAL_FAILURE(startProgram());
    ASSERT_NO_FATAL_FAILURE(focusReceiver());
    typeText("ok see yo");
    ASSERT_TRUE(waitFor([&] { return receiver.toPlainText() == "ok see yo"; }, 5000)) << shown().toStdString();
    QTest::qWait(200);
    ASSERT_TRUE(openQuickSearch(true)) << "the suggestion hot key opens quick search";
    // "yogurt" starts with the pattern and comes first; "see you" follows.
    QTest::qWait(300);
    key(kDown);
    key(kReturn);
    EXPECT_TRUE(waitFor([&] { return receiver.toPlainText() == "ok See you soon!"; }, 10000)) << shown().toStdString();
    EXPECT_TRUE(waitFor([&] { return receiver.hasFocus(); }, 5000));
}

TEST_F(QuickSearchProgram, AScriptsTextCountsAsTypedAndTheChosenRuleReplacesIt) {
    // As the README says: the text is taken as just typed in the window in
    // front, and the rule chosen for its last word replaces that word.
    ASSERT_NO_FATAL_FAILURE(startProgram());
    ASSERT_NO_FATAL_FAILURE(focusReceiver());
    typeText("ok si");
    ASSERT_TRUE(waitFor([&] { return receiver.toPlainText() == "ok si"; }, 5000)) << shown().toStdString();
    QTest::qWait(200);
    const Window before = Window(receiver.winId());
    ASSERT_TRUE(program.ask({{"command", "quickSearch"}, {"text", "ok si"}}));
    ASSERT_TRUE(waitFor([&] { return focusedWindow() != before && focusedWindow() > 1; }, 5000));
    QTest::qWait(300);
    key(kReturn);
    EXPECT_TRUE(waitFor([&] { return receiver.toPlainText() == "ok Best regards"; }, 10000)) << shown().toStdString();
    EXPECT_TRUE(waitFor([&] { return receiver.hasFocus(); }, 5000));
}

TEST_F(QuickSearchProgram, TheChosenRuleLandsInTheReceiverEveryTime) {
    // With a window manager the keyboard comes back to the receiver in the
    // manager's own time, after our window has gone.
    ASSERT_NO_FATAL_FAILURE(startProgram());
    ASSERT_NO_FATAL_FAILURE(focusReceiver());
    EXPECT_EQ(insertRepeatedly(10).size(), 10u);
}

// From Return to the last character in the receiver, the keyboard's way
// back included. Prints the figures; run by hand:
//   --gtest_also_run_disabled_tests --gtest_filter='*Measure*'
TEST_F(QuickSearchProgram, DISABLED_MeasureReturnToLastCharacter) {
    ASSERT_NO_FATAL_FAILURE(startProgram());
    ASSERT_NO_FATAL_FAILURE(focusReceiver());
    std::vector<double> runs = insertRepeatedly(50);
    ASSERT_EQ(runs.size(), 50u);
    std::sort(runs.begin(), runs.end());
    const double median = runs[runs.size() / 2];
    const double p95 = runs[std::min(runs.size() - 1, std::size_t(double(runs.size()) * 0.95))];
    std::printf("quick search Return to last character: median %.1f ms, p95 %.1f ms (%zu runs)\n", median, p95,
                runs.size());
}

} // namespace
