// The program itself, started by a new user whose home holds a legacy set
// folder: the first thing on the screen, and the only one, is the 600 × 600
// migration window.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

// Last: Xlib's macros would clash with the application's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

struct ShownWindow {
    QString name;
    int width = 0;
    int height = 0;
};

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
        if (XGetWindowAttributes(display, children[i], &attributes) == 0 || attributes.map_state != IsViewable) {
            continue;
        }
        char* name = nullptr;
        if (XFetchName(display, children[i], &name) != 0 && name != nullptr) {
            shown << ShownWindow{QString::fromLocal8Bit(name), attributes.width, attributes.height};
            XFree(name);
        }
    }
    if (children != nullptr) {
        XFree(children);
    }
    return shown;
}

TEST(MigrationProgramX11Test, ANewUserWithALegacySetFolderSeesOnlyTheMigrationWindow) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString runtime = home.filePath("runtime");
    ASSERT_EQ(::mkdir(QFile::encodeName(runtime).constData(), 0700), 0);
    ASSERT_TRUE(QDir().mkpath(home.filePath("data/Quillmate/Sets")));
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    const QList<ShownWindow> before = shownWindows(display);

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", home.path());
    environment.insert("XDG_RUNTIME_DIR", runtime);
    environment.insert("XDG_CONFIG_HOME", home.filePath("config"));
    environment.insert("XDG_DATA_HOME", home.filePath("data"));
    environment.insert("XDG_STATE_HOME", home.filePath("state"));
    environment.insert("XDG_CACHE_HOME", home.filePath("cache"));
    environment.insert("QT_QPA_PLATFORM", "xcb");
    environment.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home.filePath("no-bus"));
    environment.insert("ASAN_OPTIONS", "detect_leaks=0");
    QProcess program;
    program.setProcessEnvironment(environment);
    program.start(QM_APP_PROGRAM, QStringList{});
    ASSERT_TRUE(program.waitForStarted());

    QList<ShownWindow> appeared;
    QElapsedTimer timer;
    timer.start();
    while (appeared.isEmpty() && timer.elapsed() < 30000 && program.state() == QProcess::Running) {
        QTest::qWait(200);
        appeared = shownWindows(display);
        for (const ShownWindow& window : before) {
            appeared.removeIf([&](const ShownWindow& shown) { return shown.name == window.name; });
        }
    }
    // A moment more: nothing else of the application follows.
    QTest::qWait(1500);
    appeared = shownWindows(display);
    for (const ShownWindow& window : before) {
        appeared.removeIf([&](const ShownWindow& shown) { return shown.name == window.name; });
    }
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
