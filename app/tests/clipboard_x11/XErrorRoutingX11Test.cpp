// X errors go to the connection that caused them, also while several
// connections of the program talk to the server at once: the clipboard
// reader's connection (on its own thread) keeps its errors while the hot
// keys register theirs, and the window system's connection drops its own
// without taking anybody else's.
#include <gtest/gtest.h>

#include <QByteArray>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/KeyCodes.h"
#include "platform/x11/HotKeyServiceX11.h"
#include "platform/x11/X11Display.h"
#include "platform/x11/X11WindowSystem.h"

#include <X11/Xlib.h>

namespace {

namespace keys = platform::keys;

QByteArray routingTestDisplay() {
    return qgetenv("QM_TEST_DISPLAY");
}

std::atomic<int> gUntrappedErrors{0};

int countUntrappedError(Display*, XErrorEvent*) {
    ++gUntrappedErrors;
    return 0;
}

// Asks for the names of atoms the server does not know, each answered by
// an error of the trapped connection, until told to stop; answers how many
// errors were asked for and how many the trap kept.
struct FailingReader {
    Display* display = nullptr;
    std::atomic<bool> stop{false};
    int asked = 0;
    int kept = 0;

    void run() {
        platform::x11::XErrorTrap trap(display);
        while (!stop.load() || asked < 50) {
            const unsigned long request = NextRequest(display);
            char* name = XGetAtomName(display, 0x1FFFFF00UL + unsigned(asked % 200));
            if (name != nullptr)
                XFree(name);
            ++asked;
            if (trap.takeError(request))
                ++kept;
        }
    }
};

}  // namespace

TEST(XErrorRouting, HotKeysRegisterWithoutTakingAnotherConnectionsErrors) {
    ASSERT_FALSE(routingTestDisplay().isEmpty());
    Display* holder = XOpenDisplay(routingTestDisplay().constData());
    ASSERT_NE(holder, nullptr);
    QString error;
    auto service = platform::x11::HotKeyServiceX11::open(routingTestDisplay(), &error);
    ASSERT_TRUE(service) << error.toStdString();
    gUntrappedErrors = 0;
    const XErrorHandler before = XSetErrorHandler(countUntrappedError);

    FailingReader reader;
    reader.display = XOpenDisplay(routingTestDisplay().constData());
    ASSERT_NE(reader.display, nullptr);
    std::thread readerThread([&reader] { reader.run(); });

    // Free keys register and a key another client holds is refused, each
    // for its own reason, while the reader's errors keep arriving.
    const std::uint64_t free = keys::kEventControl | keys::kEventOption | keys::kEventShift;
    const std::uint64_t held = keys::kEventControl | keys::kEventShift;
    XGrabKey(holder, int(*keys::nativeForKeyCode(keys::kKeyK)), ControlMask | ShiftMask,
             DefaultRootWindow(holder), False, GrabModeAsync, GrabModeAsync);
    XSync(holder, False);
    int registered = 0, refusedAsTaken = 0;
    QString firstRefusal;
    constexpr int kRounds = 150;
    for (int round = 0; round < kRounds; ++round) {
        QString reason;
        if (service->registerHotKey(1, keys::kKeyJ, free, &reason))
            ++registered;
        else if (firstRefusal.isEmpty())
            firstRefusal = reason;
        service->unregisterHotKey(1);
        if (!service->registerHotKey(2, keys::kKeyK, held, &reason) &&
            reason.contains(QStringLiteral("another application")))
            ++refusedAsTaken;
    }
    reader.stop = true;
    readerThread.join();

    EXPECT_EQ(registered, kRounds) << firstRefusal.toStdString();
    EXPECT_EQ(refusedAsTaken, kRounds);
    EXPECT_EQ(reader.kept, reader.asked) << "every error of the reader's connection is its own";
    EXPECT_EQ(gUntrappedErrors.load(), 0);

    XSetErrorHandler(before);
    XCloseDisplay(reader.display);
    service.reset();
    XUngrabKey(holder, int(*keys::nativeForKeyCode(keys::kKeyK)), ControlMask | ShiftMask,
               DefaultRootWindow(holder));
    XCloseDisplay(holder);
}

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
