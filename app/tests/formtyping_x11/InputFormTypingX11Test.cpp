// Keys around the input form in the running program, with a window manager:
// a key typed before the form has the keyboard comes after the expansion,
// never inside the abbreviation; keys typed into the form are the form's;
// keys typed the moment the keyboard is back come after the expansion.
#include "typing_x11/TypingOn.h"

using typing_on::kLayouts;
using typing_on::TypingOnX11;
using typing_on::visible;

TEST_F(TypingOnX11, KeysAroundAnInputFormLandAfterTheExpansionOrInTheForm) {
    useLayout(kLayouts[0]);
    ASSERT_NO_FATAL_FAILURE(focusReceiver());
    receiver.setPlainText("Note: ");
    receiver.moveCursor(QTextCursor::End);
    using namespace std::chrono_literals;
    ASSERT_TRUE(typist.type("xform", 20ms));
    // Typed before the form has the keyboard: it belongs after the
    // expansion, never inside the abbreviation.
    QTest::qWait(30);
    ASSERT_TRUE(typist.type("Q"));
    const Window receiverWindow = Window(receiver.winId());
    ASSERT_TRUE(app_test::waitUntil([&] { return coreFocus() != receiverWindow && coreFocus() > 1; }, 10000, 10))
        << "no form took the keyboard";
    QTest::qWait(300);
    EXPECT_EQ(receiver.toPlainText(), "Note: xform");
    // Typed into the form: the form's.
    coreKey(XK_b, true);
    coreKey(XK_o);
    coreKey(XK_b);
    coreKey(XK_Return);
    // Typed the moment the keyboard is back in the editor, before the
    // expansion is: after the expansion.
    ASSERT_TRUE(app_test::waitUntil([&] { return coreFocus() == receiverWindow; }, 5000, 1));
    ASSERT_TRUE(typist.type(" ok"));
    EXPECT_TRUE(app_test::waitUntil(
        [&] {
            return receiver.toPlainText() == "Note: Name: Bob!Q ok" && coreKeysDown().empty() &&
                   typist.keysDown().empty();
        },
        10000, 10))
        << visible(receiver.toPlainText()).toStdString();
}
