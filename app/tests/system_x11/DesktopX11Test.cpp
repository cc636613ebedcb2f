// The X11 backend against the private X server. No window manager runs there,
// so the test plays its part: it lists the client windows in
// _NET_CLIENT_LIST and names the active one in _NET_ACTIVE_WINDOW. The
// clients are this test program started again as small X clients.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <deque>

#include "foundation/system/LWProcess.h"
#include "foundation/system/LWUtilities.h"
#include "platform/DesktopServices.h"
#include "platform/sim/FakeClock.h"
#include "platform/x11/LinuxProcessSource.h"
#include "platform/x11/X11IdleTime.h"
#include "platform/x11/X11WindowSystem.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

using namespace std::chrono_literals;

namespace {

const char* const clientVariable = "QM_X11_TEST_CLIENT";
const char* const exitProbeVariable = "QM_X11_EXIT_PROBE";

// The client: one window with its pid, class and the close and ping
// protocols; it prints the window id, closes on WM_DELETE_WINDOW and answers
// pings as a window manager expects.
[[noreturn]] void runClient(const char* className) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        _exit(3);
    }
    const Window root = DefaultRootWindow(display);
    const Window window = XCreateSimpleWindow(display, root, 10, 10, 80, 60, 0, 0, 0);
    const long pid = getpid();
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
    XClassHint hint{const_cast<char*>("client"), const_cast<char*>(className)};
    XSetClassHint(display, window, &hint);
    Atom protocols[] = {XInternAtom(display, "WM_DELETE_WINDOW", False),
                        XInternAtom(display, "_NET_WM_PING", False)};
    XSetWMProtocols(display, window, protocols, 2);
    XMapWindow(display, window);
    XSync(display, False);
    std::printf("%lu\n", window);
    std::fflush(stdout);
    const Atom wmProtocols = XInternAtom(display, "WM_PROTOCOLS", False);
    while (true) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type != ClientMessage || event.xclient.message_type != wmProtocols) {
            continue;
        }
        if (Atom(event.xclient.data.l[0]) == protocols[0]) {
            XDestroyWindow(display, window);
            XCloseDisplay(display);
            _exit(0);
        }
        if (Atom(event.xclient.data.l[0]) == protocols[1]) {
            event.xclient.window = root;
            XSendEvent(display, root, False, SubstructureNotifyMask | SubstructureRedirectMask,
                       &event);
            XFlush(display);
        }
    }
}

// Runs before main when this program was started as a client.
const bool clientStarted = [] {
    if (const char* className = std::getenv(clientVariable)) {
        runClient(className);
    }
    return false;
}();

struct Client {
    std::unique_ptr<QProcess> process = std::make_unique<QProcess>();
    unsigned long window = 0;
    pid_t pid = 0;
};

class DesktopX11Test : public ::testing::Test {
  protected:
    void SetUp() override {
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        root = DefaultRootWindow(display);
        windows = std::make_shared<platform::x11::X11WindowSystem>(qgetenv("DISPLAY"));
        ASSERT_TRUE(windows->available());
        platform::DesktopServices::install(
            {windows, std::make_shared<platform::x11::LinuxProcessSource>(), nullptr,
             std::make_shared<platform::x11::X11IdleTime>(qgetenv("DISPLAY")), clock});
        LWProcess::resetForTesting();
        // Refreshes run at once on the caller's thread.
        LWProcess::setDispatcher([](std::function<void()> task) { task(); });
    }
    void TearDown() override {
        for (Client& client : clients) {
            if (client.process->state() != QProcess::NotRunning) {
                client.process->kill();
                client.process->waitForFinished(5000);
            }
        }
        setRootWindows("_NET_CLIENT_LIST", {});
        setRootWindows("_NET_ACTIVE_WINDOW", {});
        LWProcess::setDispatcher(nullptr);
        LWProcess::resetForTesting();
        platform::DesktopServices::install({});
        windows.reset();
        if (display) {
            XCloseDisplay(display);
        }
    }

    Client& startClient(const char* className) {
        clients.emplace_back();
        Client& client = clients.back();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(clientVariable), QString::fromLatin1(className));
        client.process->setProcessEnvironment(environment);
        client.process->setProgram(QCoreApplication::applicationFilePath());
        client.process->start();
        EXPECT_TRUE(client.process->waitForStarted(60000));
        // Generous limits: a loaded machine starts this program slowly; each
        // wait ends as soon as the client is there.
        EXPECT_TRUE(client.process->waitForReadyRead(60000));
        client.window = client.process->readLine().trimmed().toULong();
        client.pid = pid_t(client.process->processId());
        EXPECT_NE(client.window, 0u);
        return client;
    }

    void setRootWindows(const char* property, const std::vector<unsigned long>& ids) {
        const std::vector<long> values(ids.begin(), ids.end());
        XChangeProperty(display, root, XInternAtom(display, property, False), XA_WINDOW, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(values.data()),
                        int(values.size()));
        XSync(display, False);
    }

    // Takes the property changes and delivers the queued notifications, until
    // the condition holds (at most 10 s on a loaded machine).
    void pumpUntil(const std::function<bool()>& done) {
        QElapsedTimer timer;
        timer.start();
        do {
            windows->processPendingEvents();
            QCoreApplication::processEvents();
            QThread::msleep(5);
        } while (!done() && timer.elapsed() < 10000);
    }

    pid_t front() {
        clock->advance(200ms);
        LWProcess::frontProcess();  // stale: refreshes
        const LWProcess::Pointer process = LWProcess::frontProcess();
        return process ? process->serialNumber().pid : -1;
    }

    Display* display = nullptr;
    Window root = 0;
    std::shared_ptr<platform::sim::FakeClock> clock = std::make_shared<platform::sim::FakeClock>();
    std::shared_ptr<platform::x11::X11WindowSystem> windows;
    std::deque<Client> clients;  // references to its elements stay valid
};

TEST_F(DesktopX11Test, FrontProcessFollowsTheActiveWindowAndPoliteQuitClosesAClient) {
    Client& editor = startClient("Editor");
    Client& mail = startClient("Mail");
    ASSERT_FALSE(HasFailure());

    QStringList changes;
    LWProcess::installNotifications();
    QCoreApplication::processEvents();
    const auto connection =
        QObject::connect(LWProcessEvents::instance(), &LWProcessEvents::processChanged,
                         [&changes](const QString& change) { changes << change; });
    setRootWindows("_NET_CLIENT_LIST", {editor.window, mail.window});
    pumpUntil([&changes] { return changes.size() >= 2; });
    EXPECT_EQ(changes, (QStringList{"started", "started"}));
    EXPECT_EQ(LWProcess::applicationLaunchStartEndCount(), 2u);

    setRootWindows("_NET_ACTIVE_WINDOW", {editor.window});
    pumpUntil([&changes] { return changes.count(QStringLiteral("front")) >= 1; });
    EXPECT_EQ(front(), editor.pid);
    setRootWindows("_NET_ACTIVE_WINDOW", {mail.window});
    pumpUntil([&changes] { return changes.count(QStringLiteral("front")) >= 2; });
    EXPECT_EQ(front(), mail.pid);
    EXPECT_EQ(changes.count(QStringLiteral("front")), 2);

    const LWProcess::Pointer mailProcess = LWProcess::processWithPID(mail.pid);
    ASSERT_NE(mailProcess, nullptr);
    EXPECT_EQ(mailProcess->name(), "Mail");
    EXPECT_EQ(mailProcess->identifier(), "Mail");
    EXPECT_TRUE(mailProcess->isFrontProcess());
    EXPECT_FALSE(mailProcess->isBackgroundOnly());
    EXPECT_EQ(LWProcess::processWithIdentifier(QStringLiteral("Editor")),
              LWProcess::processWithPID(editor.pid));
    EXPECT_EQ(LWProcess::allProcesses().size(), 3u);  // both clients and this program
    EXPECT_TRUE(mailProcess->waitUntilResponding(30.0));

    // The polite request closes the window: the client ends by itself.
    EXPECT_TRUE(mailProcess->quitRunningApplicationWithTimeout(30.0));
    ASSERT_TRUE(mail.process->waitForFinished(30000));
    EXPECT_EQ(mail.process->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(mail.process->exitCode(), 0);

    setRootWindows("_NET_CLIENT_LIST", {editor.window});
    pumpUntil([&changes] { return changes.count(QStringLiteral("ended")) >= 1; });
    EXPECT_EQ(changes.count(QStringLiteral("ended")), 1);
    EXPECT_EQ(LWProcess::cachedProcessWithSerialNumber(mailProcess->serialNumber()), nullptr);
    QObject::disconnect(connection);
}

// Run only as the child of the test below: asks for the front process through
// the installed desktop services, as the application does, and returns from
// main, so the services are torn down with the other statics.
TEST(DesktopX11ExitProbe, AskForTheFrontProcess) {
    if (!std::getenv(exitProbeVariable)) {
        GTEST_SKIP() << "runs as the child of ProgramThatAskedForTheFrontProcessExitsNormally";
    }
    const platform::DesktopServices services = platform::DesktopServices::current();
    ASSERT_TRUE(services.windows->available());
    services.windows->activeProcessId();
    LWProcess::frontProcess();
}

TEST(DesktopX11Exit, ProgramThatAskedForTheFrontProcessExitsNormally) {
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(exitProbeVariable), QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    child.setProgram(QCoreApplication::applicationFilePath());
    child.setArguments({QStringLiteral("--gtest_filter=DesktopX11ExitProbe.*")});
    child.start();
    ASSERT_TRUE(child.waitForStarted(60000));
    ASSERT_TRUE(child.waitForFinished(120000));
    const QByteArray errors = child.readAllStandardError();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << errors.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << errors.toStdString();
    EXPECT_FALSE(errors.contains("AddressSanitizer")) << errors.toStdString();
    EXPECT_FALSE(errors.contains("corrupted")) << errors.toStdString();
}

TEST_F(DesktopX11Test, IdleTimeGrows) {
    const double first = LWUtilities::idleTime();
    ASSERT_GE(first, 0.0);
    QThread::msleep(300);
    const double second = LWUtilities::idleTime();
    EXPECT_GE(second - first, 0.2);
}

}  // namespace
