// The application Quillmate: a tray application that watches typing on X11
// and replaces abbreviations with their expansions.
//
// Options that need no display and touch no settings: --version and --help.
// --launch-and-quit starts the foundation (logging, settings, launch count)
// and quits at once, so that scripts can check a start without a session.
//
// A "quillmate:" URL among the arguments is handed to the instance that
// already runs for this user, and this start ends; without one, this start
// becomes the running instance and performs the URL itself. The desktop's
// link handler entry adds --from-link, so that commands which change things
// ask the user first.
#include <QApplication>
#include <QTimer>
#include <QUrl>

#include <cstdio>
#include <cstring>

#include "foundation/LWDefaults.h"
#include "foundation/Logger.h"
#include "foundation/LoggerQtBridge.h"
#include "foundation/QMApplicationServices.h"
#include "foundation/QMDesktopEntry.h"
#include "foundation/QMURLServer.h"
#include "platform/x11/X11Display.h"

#ifndef QM_APP_VERSION
#define QM_APP_VERSION "0.0.0"
#endif

namespace {

void printHelp() {
    std::printf(
        "Usage: quillmate [option]\n"
        "  --version          print the version and quit\n"
        "  --launch-and-quit  start up (settings, launch count) and quit\n"
        "  --help             print this help and quit\n"
        "  quillmate://...    perform a URL command (in the running instance)\n");
}

// The toolkit's platform for this start: "-platform NAME" among the
// arguments, else QT_QPA_PLATFORM, else the X11 default.
QByteArray requestedPlatform(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0) {
            return QByteArray(argv[i + 1]);
        }
    }
    return qgetenv("QT_QPA_PLATFORM");
}

bool isCommandURL(const char* argument) {
    return QString::fromLocal8Bit(argument).startsWith(QLatin1String("quillmate:"),
                                                       Qt::CaseInsensitive);
}

}  // namespace

int main(int argc, char** argv) {
    bool quitAfterLaunch = false;
    QString commandURL;
    QMURLOrigin origin = QMURLOrigin::LocalSocket;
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
        if (std::strcmp(argv[i], QMDesktopEntry::fromLinkOption) == 0) {
            origin = QMURLOrigin::Link;
        }
        if (isCommandURL(argv[i])) {
            commandURL = QString::fromLocal8Bit(argv[i]);
        }
    }
    // Before anything else: a running instance takes the URL, and this start
    // has nothing more to do.
    if (!commandURL.isEmpty() && QMURLServer::handOver(commandURL, origin)) {
        return 0;
    }

    // Without a display the toolkit would abort: say so in one line instead.
    const QByteArray platformName = requestedPlatform(argc, argv);
    if (platformName.isEmpty() || platformName.startsWith("xcb")) {
        if (const auto problem = platform::x11::displayProblem()) {
            std::fprintf(stderr, "quillmate: %s\n", problem->toLocal8Bit().constData());
            return 1;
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

    QMApplicationServices::StartOptions services;
    // A check start (--launch-and-quit) leaves the desktop's files alone.
    if (!quitAfterLaunch) {
        services.executablePath = QCoreApplication::applicationFilePath();
    }
    services.listen = !quitAfterLaunch;
    QMApplicationServices::start(services);
    if (!commandURL.isEmpty()) {
        const QUrl url(commandURL);
        QTimer::singleShot(0, &application,
                           [url, origin] { QMURLCommands::handler().dispatch(url, origin); });
    }

    if (quitAfterLaunch) {
        QTimer::singleShot(0, &application, &QApplication::quit);
    }
    const int status = QApplication::exec();
    defaults.synchronize();
    return status;
}
