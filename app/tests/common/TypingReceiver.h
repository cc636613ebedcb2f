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

}  // namespace app_test
