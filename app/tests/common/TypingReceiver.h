#pragma once
// The window of another program that a test types into while the program
// runs: shown on the test's display, with the keyboard focus of the first
// keyboard (the program reads the window in front from it) and, when the
// test types on a second one, of that keyboard too. Include it after the Qt
// headers (Xlib's macros).
#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QSize>
#include <QtTest/QTest>

#include "common/ProgramOnScreen.h"
#include "common/ProgramUnderTest.h"
#include "output_x11/Typist.h"

#include <X11/Xlib.h>

namespace app_test {

// Under ASSERT_NO_FATAL_FAILURE; `typist` may be null.
inline void showWithKeyboard(QPlainTextEdit& receiver, Display* display, Typist* typist,
                             QSize size = QSize(400, 200), int focusWait = 5000) {
    receiver.resize(size);
    receiver.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&receiver));
    XSetInputFocus(display, Window(receiver.winId()), RevertToParent, CurrentTime);
    XSync(display, False);
    if (typist != nullptr) {
        typist->focus(receiver.winId());
    }
    ASSERT_TRUE(waitUntil([&] { return receiver.hasFocus(); }, focusWait));
}

// The fixture of a test that types as a person while the program runs: the
// program's home and the test's bare server (ProgramOnScreen), a second
// keyboard on it and a receiver to type into.
class TypingOnScreen : public ProgramOnScreen {
  protected:
    TypingOnScreen() : ProgramOnScreen(qgetenv("QM_TEST_DISPLAY")) {}

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ProgramOnScreen::SetUp());
        ASSERT_TRUE(typist.ready());
        if (usLayoutAtStart) {
            typist.useLayout("us", 0, false);
        }
    }

    // Whether SetUp gives the typing keyboard the US layout; a test that
    // picks the layout later clears it in its constructor.
    bool usLayoutAtStart = true;
    Typist typist{qgetenv("QM_TEST_DISPLAY")};
    QPlainTextEdit receiver;
};

}  // namespace app_test
