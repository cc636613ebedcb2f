// The application Quillmate: a tray application that watches typing on X11
// and replaces abbreviations with their expansions.
//
// Options that need no display and touch no settings: --version and --help.
// --launch-and-quit starts the foundation (logging, settings, launch count)
// and quits at once, so that scripts can check a start without a session.
#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <cstring>

#include "foundation/LWDefaults.h"
#include "foundation/Logger.h"
#include "foundation/LoggerQtBridge.h"

#ifndef QM_APP_VERSION
#define QM_APP_VERSION "0.0.0"
#endif

namespace {

void printHelp() {
    std::printf(
        "Usage: quillmate [option]\n"
        "  --version          print the version and quit\n"
        "  --launch-and-quit  start up (settings, launch count) and quit\n"
        "  --help             print this help and quit\n");
}

}  // namespace

int main(int argc, char** argv) {
    bool quitAfterLaunch = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("Quillmate %s\n", QM_APP_VERSION);
            return 0;
        }
        if (std::strcmp(argv[i], "--help") == 0) {
            printHelp();
            return 0;
        }
        if (std::strcmp(argv[i], "--launch-and-quit") == 0) {
            quitAfterLaunch = true;
        }
    }

    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quillmate"));
    QApplication::setOrganizationName(QStringLiteral("Quillmate"));
    QApplication::setApplicationVersion(QStringLiteral(QM_APP_VERSION));
    QApplication::setQuitOnLastWindowClosed(false);

    // One log for the whole application: the toolkit's Qt categories go
    // through Logger as well.
    LoggerQtBridge::install();

    // The foundation first: the settings store reads the user's settings,
    // renames older keys, registers the defaults and counts this launch.
    LWDefaults& defaults = LWDefaults::userDefaults();
    Logger::logWithLevel(Logger::Info, "Quillmate %@ started (launch %d)", QM_APP_VERSION,
                         defaults.launchCount());
    // Trace and debug lines are off in normal use; the application controller
    // keeps this level once launching has finished.
    Logger::setLogLevel(Logger::Warning);

    if (quitAfterLaunch) {
        QTimer::singleShot(0, &application, &QApplication::quit);
    }
    const int status = QApplication::exec();
    defaults.synchronize();
    return status;
}
