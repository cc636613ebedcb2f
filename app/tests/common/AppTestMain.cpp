// The main of every application test program: one QApplication for the whole
// run (Qt allows one per process), then GoogleTest. On the X11 platform the
// display is the one scripts/test started, named in QM_TEST_DISPLAY, so tests
// never touch the user's own session; an area that moves the keyboard focus
// between windows (QM_TEST_WITH_WINDOW_MANAGER) gets the server with a
// window manager, QM_TEST_WM_DISPLAY, when there is one. The settings, data, state and cache
// folders point at a private folder of the run, removed when it ends, so no
// test reads or changes the user's own files. A program that CTest runs in
// parts runs only its part's tests (common/TestParts.h).
#include <gtest/gtest.h>

#include <QApplication>
#include <QByteArray>

#include "common/TestParts.h"

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

std::string& privateHome() {
    static std::string folder;
    return folder;
}

void usePrivateFolders() {
    char pattern[] = "/tmp/quillmate-app-test-XXXXXX";
    const char* folder = mkdtemp(pattern);
    if (folder == nullptr) {
        return;
    }
    privateHome() = folder;
    for (const char* name :
         {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"}) {
        const std::string sub = std::string(name).substr(4);  // CONFIG_HOME, DATA_HOME, ...
        setenv(name, (privateHome() + "/" + sub).c_str(), 1);
    }
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(privateHome(), ignored);
    });
}

}  // namespace

int main(int argc, char** argv) {
    usePrivateFolders();
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (platform == "xcb") {
        QByteArray display = qgetenv("QM_TEST_DISPLAY");
        const QByteArray managed = qgetenv("QM_TEST_WM_DISPLAY");
        if (qEnvironmentVariableIsSet("QM_TEST_WITH_WINDOW_MANAGER") && !managed.isEmpty()) {
            display = managed;
            qputenv("QM_TEST_DISPLAY", display);
        }
        if (display.isEmpty()) {
            std::fprintf(stderr,
                         "QM_TEST_DISPLAY is not set: run the X11 tests through scripts/test\n");
            return EXIT_FAILURE;
        }
        qputenv("DISPLAY", display);
    }
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quillmate"));
    ::testing::InitGoogleTest(&argc, argv);
    app_test::keepOnlyThisPartsTests();
    app_test::reportSuiteSetUpTimes();
    return RUN_ALL_TESTS();
}
