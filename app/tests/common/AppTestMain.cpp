// The main of every application test program: one QApplication for the whole
// run (Qt allows one per process), then GoogleTest. On the X11 platform the
// display is the one scripts/test started, named in QM_TEST_DISPLAY, so tests
// never touch the user's own session.
#include <gtest/gtest.h>

#include <QApplication>
#include <QByteArray>

#include <cstdlib>

int main(int argc, char** argv) {
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (platform == "xcb") {
        const QByteArray display = qgetenv("QM_TEST_DISPLAY");
        if (display.isEmpty()) {
            std::fprintf(stderr, "QM_TEST_DISPLAY is not set: run the X11 tests through scripts/test\n");
            return EXIT_FAILURE;
        }
        qputenv("DISPLAY", display);
    }
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quillmate"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
