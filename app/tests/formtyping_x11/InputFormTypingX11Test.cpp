// Keys around the input form in the running program, with a window manager:
// a key typed before the form has the keyboard comes after the expansion,
// never inside the abbreviation; keys typed into the form are the form's;
// keys typed the moment the keyboard is back come after the expansion.
//
// One run here; for a soak of the form's opening run
//   QM_FORM_RUNS=200 ctest -R app.formtyping_x11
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
    // One run; empty when right, otherwise what went wrong.
    const auto formRun = [&]() -> std::string {
        receiver.setPlainText("Note: ");
        receiver.moveCursor(QTextCursor::End);
        // The person puts the caret at the new text's end, as one would
        // after the text changed under it: the last run's "ok" is no longer
        // before the caret, and "xform" starts a word.
        const unsigned end = XKeysymToKeycode(display, XK_End);
        typist.key(end, true);
        typist.key(end, false);
        typist.flush();
        QTest::qWait(50);
        if (!typist.type("xform", 20ms))
            return "no key for a character";
        // Typed before the form has the keyboard: it belongs after the
        // expansion, never inside the abbreviation.
        QTest::qWait(30);
        typist.type("Q");
        if (!app_test::waitUntil([&] { return coreFocus() != receiverWindow && coreFocus() > 1; }, 10000, 10))
            return "no form took the keyboard; the editor holds " + shown();
        QTest::qWait(300);
        if (receiver.toPlainText() != "Note: xform")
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
            return "the keyboard did not come back to the editor (focus " + std::to_string(coreFocus()) +
                   ", editor " + std::to_string(receiverWindow) + "; " + program.windowsShown() + ")";
        typist.type(" ok");
        if (!app_test::waitUntil(
                [&] {
                    return receiver.toPlainText() == "Note: Name: Bob!Q ok" && coreKeysDown().empty() &&
                           typist.keysDown().empty();
                },
                10000, 10))
            return "after the form the editor holds " + shown();
        return {};
    };
    const int runs = std::max(1, qEnvironmentVariableIntValue("QM_FORM_RUNS"));
    std::vector<std::string> failures;
    for (int run = 0; run < runs; ++run) {
        const std::string failure = formRun();
        if (!failure.empty()) {
            failures.push_back("run " + std::to_string(run) + ": " + failure);
            // The next run starts from the editor with the keyboard, and no
            // form open.
            typist.releaseAll();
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
    // The soak counts from this line.
    std::printf("input form: %d of %d runs right\n", runs - int(failures.size()), runs);
    std::fflush(stdout);
    EXPECT_TRUE(failures.empty()) << failures.size() << " of " << runs << " runs went wrong:\n" << all;
}
