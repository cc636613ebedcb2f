// The program itself, started by a new user whose home holds a legacy set
// folder: the first thing on the screen, and the only one, is the 600 × 600
// migration window.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

#include <sys/stat.h>

// Last: Xlib's macros would clash with the application's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

// A sanitizer build on a loaded machine takes its time to start a program,
// to show its first window and to end: each step is waited for on its own.
constexpr int kRelaunchWaitMs = 120000;

struct ShownWindow {
    unsigned long id = 0;
    QString name;
    int width = 0;
    int height = 0;
    pid_t pid = 0;  // the process that made it (_NET_WM_PID), 0 when unknown
};

pid_t windowProcess(Display* display, Window window) {
    const Atom property = XInternAtom(display, "_NET_WM_PID", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    pid_t pid = 0;
    if (XGetWindowProperty(display, window, property, 0, 1, False, XA_CARDINAL, &type, &format,
                           &count, &remaining, &data) == Success &&
        data != nullptr && format == 32 && count == 1) {
        pid = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
    }
    if (data != nullptr) {
        XFree(data);
    }
    return pid;
}

// The viewable top-level windows with a name, as the X server has them.
QList<ShownWindow> shownWindows(Display* display) {
    QList<ShownWindow> shown;
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0) {
        return shown;
    }
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(display, children[i], &attributes) == 0 ||
            attributes.map_state != IsViewable) {
            continue;
        }
        char* name = nullptr;
        if (XFetchName(display, children[i], &name) != 0 && name != nullptr) {
            shown << ShownWindow{children[i], QString::fromLocal8Bit(name), attributes.width,
                                 attributes.height, windowProcess(display, children[i])};
            XFree(name);
        }
    }
    if (children != nullptr) {
        XFree(children);
    }
    return shown;
}

QProcessEnvironment programEnvironment(const QTemporaryDir& home) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", home.path());
    environment.insert("XDG_RUNTIME_DIR", home.filePath("runtime"));
    environment.insert("XDG_CONFIG_HOME", home.filePath("config"));
    environment.insert("XDG_DATA_HOME", home.filePath("data"));
    environment.insert("XDG_STATE_HOME", home.filePath("state"));
    environment.insert("XDG_CACHE_HOME", home.filePath("cache"));
    environment.insert("QT_QPA_PLATFORM", "xcb");
    environment.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home.filePath("no-bus"));
    environment.insert("ASAN_OPTIONS", "detect_leaks=0");
    return environment;
}

// The windows of the process `pid`. Told apart by their process, not by
// comparing with the windows shown before the start: the server gives the
// slot of a client that has just gone (the copy the previous test killed)
// to the next one, whose first windows then have the same ids as that
// copy's, which may still have been listed as shown before.
QList<ShownWindow> windowsOf(Display* display, pid_t pid) {
    QList<ShownWindow> shown = shownWindows(display);
    shown.removeIf([&](const ShownWindow& window) { return window.pid != pid; });
    return shown;
}

// The process of this program started with `argument` whose home is `home`.
pid_t findProgram(const QString& argument, const QString& home) {
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const pid_t pid = entry.toInt(&number);
        if (!number) {
            continue;
        }
        QFile commandLine("/proc/" + entry + "/cmdline");
        QFile environment("/proc/" + entry + "/environ");
        if (!commandLine.open(QIODevice::ReadOnly) || !environment.open(QIODevice::ReadOnly)) {
            continue;
        }
        const QList<QByteArray> arguments = commandLine.readAll().split('\0');
        const QList<QByteArray> variables = environment.readAll().split('\0');
        if (arguments.size() >= 2 && arguments[0] == QByteArray(QM_APP_PROGRAM) &&
            arguments[1] == argument.toUtf8() && variables.contains("HOME=" + home.toUtf8())) {
            return pid;
        }
    }
    return 0;
}

// The copy a migration started, which no test process is the parent of: it
// is killed at the test's end, and the next test starts once it has gone.
struct Relaunched {
    pid_t pid = 0;
    Relaunched() = default;
    Relaunched(const Relaunched&) = delete;
    Relaunched& operator=(const Relaunched&) = delete;
    ~Relaunched() {
        if (pid <= 0) {
            return;
        }
        ::kill(pid, SIGKILL);
        QElapsedTimer timer;
        timer.start();
        while (!ended(pid) && timer.elapsed() < 30000) {
            QTest::qWait(50);
        }
    }
    // Gone, or a zombie its parent has not reaped yet.
    static bool ended(pid_t pid) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly)) {
            return true;
        }
        const QByteArray line = stat.readAll();
        const qsizetype close = line.lastIndexOf(')');
        return close < 0 || line.mid(close + 2, 1) == "Z";
    }
};

TEST(MigrationProgramX11Test, ANewUserWithALegacySetFolderSeesOnlyTheMigrationWindow) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    ASSERT_EQ(::mkdir(QFile::encodeName(home.filePath("runtime")).constData(), 0700), 0);
    ASSERT_TRUE(QDir().mkpath(home.filePath("data/Quillmate/Sets")));
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);

    QProcess program;
    program.setProcessEnvironment(programEnvironment(home));
    program.start(QM_APP_PROGRAM, QStringList{});
    ASSERT_TRUE(program.waitForStarted());
    const auto pid = static_cast<pid_t>(program.processId());

    QList<ShownWindow> appeared;
    QElapsedTimer timer;
    timer.start();
    while (appeared.isEmpty() && timer.elapsed() < kRelaunchWaitMs &&
           program.state() == QProcess::Running) {
        QTest::qWait(200);
        appeared = windowsOf(display, pid);
    }
    // A moment more: nothing else of the application follows.
    QTest::qWait(1500);
    appeared = windowsOf(display, pid);
    ASSERT_EQ(appeared.size(), 1) << program.readAllStandardError().toStdString();
    EXPECT_EQ(appeared[0].name, "Quillmate");
    EXPECT_EQ(appeared[0].width, 600);
    EXPECT_EQ(appeared[0].height, 600);
    EXPECT_EQ(program.state(), QProcess::Running);
    // The legacy folder is untouched while the window waits.
    EXPECT_TRUE(QFileInfo(home.filePath("data/Quillmate/Sets")).isDir());

    program.kill();
    program.waitForFinished(5000);
    XCloseDisplay(display);
}

}  // namespace

namespace {

TEST(MigrationProgramX11Test, StartRelaunchesTheProgramWhichThenRunsAsTheInstance) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    ASSERT_EQ(::mkdir(QFile::encodeName(home.filePath("runtime")).constData(), 0700), 0);
    ASSERT_TRUE(QDir().mkpath(home.filePath("data/Quillmate/Sets")));
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    QProcess program;
    program.setProcessEnvironment(programEnvironment(home));
    program.start(QM_APP_PROGRAM, QStringList{});
    ASSERT_TRUE(program.waitForStarted());
    const auto pid = static_cast<pid_t>(program.processId());
    Relaunched relaunched;

    QList<ShownWindow> appeared;
    QElapsedTimer timer;
    timer.start();
    while (appeared.isEmpty() && timer.elapsed() < kRelaunchWaitMs &&
           program.state() == QProcess::Running) {
        QTest::qWait(200);
        appeared = windowsOf(display, pid);
    }
    ASSERT_EQ(appeared.size(), 1) << program.readAllStandardError().right(6000).toStdString();
    // Return on the window, as the user would press Start, until it is done.
    const KeyCode returnKey = XKeysymToKeycode(display, XK_Return);
    timer.restart();
    while (program.state() == QProcess::Running && timer.elapsed() < kRelaunchWaitMs) {
        XSetInputFocus(display, Window(appeared[0].id), RevertToParent, CurrentTime);
        XTestFakeKeyEvent(display, returnKey, True, CurrentTime);
        XTestFakeKeyEvent(display, returnKey, False, CurrentTime);
        XFlush(display);
        program.waitForFinished(500);
    }
    ASSERT_EQ(program.state(), QProcess::NotRunning) << "Start did not end the program";
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);

    // The copy it started with "-migrationRelaunch" becomes this user's instance
    // (a loaded machine takes its time to start it).
    timer.restart();
    while (relaunched.pid == 0 && timer.elapsed() < kRelaunchWaitMs) {
        relaunched.pid = findProgram("-migrationRelaunch", home.path());
        QTest::qWait(100);
    }
    ASSERT_GT(relaunched.pid, 0);
    const QString control = home.filePath("runtime/Quillmate/control");
    while (!QFile::exists(control) && timer.elapsed() < kRelaunchWaitMs) {
        QTest::qWait(200);
    }
    EXPECT_TRUE(QFile::exists(control));
    QTest::qWait(1000);
    for (const ShownWindow& window : windowsOf(display, relaunched.pid)) {
        EXPECT_FALSE(window.width == 600 && window.height == 600)
            << "the migration window came again";
    }
    XCloseDisplay(display);
}

}  // namespace

namespace {

// A legacy set that cannot be read is named in the migration window itself:
// a message box of its own would open behind the floating window, hold every
// click of Start, and leave the user waiting until it was found.
TEST(MigrationProgramX11Test, AnUnreadableLegacySetIsToldInTheWindowAndStartStillRelaunches) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    ASSERT_EQ(::mkdir(QFile::encodeName(home.filePath("runtime")).constData(), 0700), 0);
    ASSERT_TRUE(QDir().mkpath(home.filePath("data/Quillmate/Sets/Broken.qmset")));
    QFile garbage(home.filePath("data/Quillmate/Sets/Broken.qmset/garbage"));
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    garbage.write("not a set");
    garbage.close();
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    QProcess program;
    program.setProcessEnvironment(programEnvironment(home));
    program.start(QM_APP_PROGRAM, QStringList{});
    ASSERT_TRUE(program.waitForStarted());
    const auto pid = static_cast<pid_t>(program.processId());
    Relaunched relaunched;

    QList<ShownWindow> appeared;
    QElapsedTimer timer;
    timer.start();
    while (appeared.isEmpty() && timer.elapsed() < kRelaunchWaitMs &&
           program.state() == QProcess::Running) {
        QTest::qWait(200);
        appeared = windowsOf(display, pid);
    }
    ASSERT_EQ(appeared.size(), 1) << program.readAllStandardError().right(6000).toStdString();
    // The migration has run by now; no second window came with it.
    QTest::qWait(3000);
    EXPECT_EQ(windowsOf(display, pid).size(), 1) << "a window beside the migration window";
    const KeyCode returnKey = XKeysymToKeycode(display, XK_Return);
    timer.restart();
    while (program.state() == QProcess::Running && timer.elapsed() < kRelaunchWaitMs) {
        XSetInputFocus(display, Window(appeared[0].id), RevertToParent, CurrentTime);
        XTestFakeKeyEvent(display, returnKey, True, CurrentTime);
        XTestFakeKeyEvent(display, returnKey, False, CurrentTime);
        XFlush(display);
        program.waitForFinished(500);
    }
    ASSERT_EQ(program.state(), QProcess::NotRunning) << "Start did not end the program";
    EXPECT_EQ(program.exitCode(), 0);
    timer.restart();
    while (relaunched.pid == 0 && timer.elapsed() < kRelaunchWaitMs) {
        relaunched.pid = findProgram("-migrationRelaunch", home.path());
        QTest::qWait(100);
    }
    EXPECT_GT(relaunched.pid, 0);
    XCloseDisplay(display);
}

}  // namespace
