// Keys around the input form in the running program, with a window manager:
// a key typed before the form has the keyboard comes after the expansion,
// never inside the abbreviation; keys typed into the form are the form's;
// keys typed the moment the keyboard is back come after the expansion. A key
// typed so soon after the abbreviation that it reached the editor before the
// hold is deleted with the abbreviation and typed again after the expansion:
// the text ends as if it had been typed slowly. Every other run makes that
// happen for sure: the program is stopped while the abbreviation's last key
// and the next one are typed, as a busy machine may leave it asleep.
//
// Two runs here; for a soak of the form's opening run
//   QM_FORM_RUNS=200 ctest -R app.formtyping_x11
#include <signal.h>

#include "typing_x11/TypingOn.h"

using typing_on::kLayouts;
using typing_on::TypingOnX11;
using typing_on::visible;

TEST_F(TypingOnX11, KeysAroundAnInputFormLandAfterTheExpansionOrInTheForm) {
    useLayout(kLayouts[0]);
    ASSERT_NO_FATAL_FAILURE(focusReceiver());
    using namespace std::chrono_literals;
    const Window receiverWindow = Window(receiver.winId());
    const auto shown = [&] { return "\"" + visible(receiver.toPlainText()).toStdString() + "\""; };
    int slipped = 0;  // runs whose "Q" reached the editor before the hold
    // One run; empty when right, otherwise what went wrong.
    const auto formRun = [&](int run) -> std::string {
        receiver.setPlainText("Note: ");
        receiver.moveCursor(QTextCursor::End);
        // The person puts the caret at the new text's end, as one would
        // after the text changed under it: the last run's "ok" is no longer
        // before the caret, and "xform" starts a word.
        const unsigned end = XKeysymToKeycode(display, XK_End);
        secondMaster.key(end, true);
        secondMaster.key(end, false);
        secondMaster.flush();
        QTest::qWait(50);
        const bool asleep = run % 2 == 1;
        if (!secondMaster.type(asleep ? "xfor" : "xform", 20ms))
            return "no key for a character";
        if (asleep) {
            ::kill(pid_t(program.process()->processId()), SIGSTOP);
            secondMaster.type("m");
        }
        // Typed before the form has the keyboard: it belongs after the
        // expansion, never inside the abbreviation.
        QTest::qWait(30);
        secondMaster.type("Q");
        if (asleep) {
            secondMaster.flush();
            const bool both = app_test::waitUntil(
                [&] { return receiver.toPlainText() == "Note: xformQ"; }, 5000, 10);
            ::kill(pid_t(program.process()->processId()), SIGCONT);
            if (!both)
                return "while the program slept the editor got " + shown();
        }
        if (!app_test::waitUntil([&] { return coreFocus() != receiverWindow && coreFocus() > 1; },
                                 10000, 10))
            return "no form took the keyboard; the editor holds " + shown();
        QTest::qWait(300);
        if (receiver.toPlainText() == "Note: xformQ")
            ++slipped;  // the expansion takes it along
        else if (receiver.toPlainText() != "Note: xform" || asleep)
            return "before the form the editor holds " + shown();
        // Typed into the form: the form's, over what it remembers.
        coreKey(XK_a, ControlMask);
        coreKey(XK_b, ShiftMask);
        coreKey(XK_o);
        coreKey(XK_b);
        coreKey(XK_Return);
        // Typed the moment the keyboard is back in the editor, before the
        // expansion is: after the expansion.
        if (!app_test::waitUntil([&] { return coreFocus() == receiverWindow; }, 5000, 1))
            return "the keyboard did not come back to the editor (focus " +
                   std::to_string(coreFocus()) + ", editor " + std::to_string(receiverWindow) +
                   "; " + program.windowsShown() + ")";
        secondMaster.type(" ok");
        if (!app_test::waitUntil(
                [&] {
                    return receiver.toPlainText() == "Note: Name: Bob!Q ok" &&
                           coreKeysDown().empty() && secondMaster.keysDown().empty();
                },
                10000, 10))
            return "after the form the editor holds " + shown();
        return {};
    };
    // Two by default: one of each kind.
    bool asked = false;
    const int runs = std::max(1, qEnvironmentVariableIntValue("QM_FORM_RUNS", &asked));
    const int count = asked ? runs : 2;
    std::vector<std::string> failures;
    for (int run = 0; run < count; ++run) {
        const qint64 traceStart = trace ? trace->size() : 0;
        const std::string failure = formRun(run);
        if (!failure.empty()) {
            failures.push_back("run " + std::to_string(run) + ": " + failure +
                               (trace ? trace->linesFrom(traceStart) : std::string()));
            // The next run starts from the editor with the keyboard, and no
            // form open.
            secondMaster.releaseAll();
            if (coreFocus() != receiverWindow)
                coreKey(XK_Escape);
            QTest::qWait(1000);
            ASSERT_NO_FATAL_FAILURE(focusReceiver());
        }
        QTest::qWait(300);
    }
    std::string all;
    for (const std::string& failure : failures)
        all += failure + "\n";
    std::printf(
        "input form: the key after the abbreviation reached the editor before the hold in %d "
        "runs\n",
        slipped);
    // The soak counts from this line.
    std::printf("input form: %d of %d runs right\n", count - int(failures.size()), count);
    std::fflush(stdout);
    EXPECT_TRUE(failures.empty()) << failures.size() << " of " << count << " runs went wrong:\n"
                                  << all;
}
