// X errors go to the connection that caused them: the window system's
// connection drops its own without taking anybody else's.
#include <gtest/gtest.h>

#include <QByteArray>

#include <atomic>

#include "platform/x11/X11Display.h"
#include "platform/x11/X11WindowSystem.h"

#include <X11/Xlib.h>

namespace {

QByteArray routingTestDisplay() {
    return qgetenv("QM_TEST_DISPLAY");
}

std::atomic<int> gUntrappedErrors{0};

int countUntrappedError(Display*, XErrorEvent*) {
    ++gUntrappedErrors;
    return 0;
}

}  // namespace

TEST(XErrorRouting, TheWindowSystemDropsItsOwnErrorsAndPassesOthersOn) {
    ASSERT_FALSE(routingTestDisplay().isEmpty());
    gUntrappedErrors = 0;
    const XErrorHandler before = XSetErrorHandler(countUntrappedError);
    Display* other = XOpenDisplay(routingTestDisplay().constData());
    ASSERT_NE(other, nullptr);
    {
        platform::x11::X11WindowSystem windows(routingTestDisplay());
        ASSERT_TRUE(windows.available());
        // A window that does not exist (any more): refused, nothing else.
        EXPECT_FALSE(windows.setInputFocus(0x3FFFFF1UL, 0));
        windows.processPendingEvents();
        EXPECT_EQ(gUntrappedErrors.load(), 0);

        char* name = XGetAtomName(other, 0x1FFFFFF5UL);
        EXPECT_EQ(name, nullptr);
        EXPECT_EQ(gUntrappedErrors.load(), 1) << "another connection's error still arrives";
    }
    // A trap that drops keeps nothing to take.
    {
        platform::x11::XErrorTrap dropping(other, platform::x11::XErrorTrap::Keeping::Drop);
        EXPECT_EQ(XGetAtomName(other, 0x1FFFFFF6UL), nullptr);
        EXPECT_FALSE(dropping.takeError(0, true));
        EXPECT_EQ(gUntrappedErrors.load(), 1);
    }
    XSetErrorHandler(before);
    XCloseDisplay(other);
}
