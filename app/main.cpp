// The application Quillmate: a tray application that watches typing on X11
// and replaces abbreviations with their expansions.
//
// Options that need no display and touch no settings: --version and --help.
// --launch-and-quit starts the foundation (logging, settings, launch count)
// and quits at once, so that scripts can check a start without a session.
// --check-hooks starts the same wiring as a normal start, prints the hooks
// that nobody installed (one per line) and quits, with status 3 when any is
// missing.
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
#include <future>

#include "foundation/LWDefaults.h"
#include "foundation/Logger.h"
#include "foundation/LoggerQtBridge.h"
#include "foundation/QMApplicationServices.h"
#include "foundation/QMDesktopEntry.h"
#include "foundation/QMHooks.h"
#include "foundation/QMURLServer.h"
#include "foundation/system/LWLoginPrefs.h"
#include "foundation/system/LWProcess.h"
#include "keystroke/LWKeyGenerator.h"
#include "keystroke/LWKeyboard.h"
#include "keystroke/TypingBuffer.h"
#include "model/setlist/SetStorage.h"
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
        "  --check-hooks      start the wiring, list the hooks not installed, quit\n"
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

// The hooks this program fills at start; the rule model and the controller
// install theirs when they start. Every one left empty is logged.
void installHooks() {
    // The layout model answers which keyboard input source is current.
    LWKeyboard::installKeyboardSourceHook();
    // The typing buffer's recording switch and its typing-speed histogram.
    TypingBuffer::buffer().setEnvironment(std::make_shared<SettingsTypingBufferEnvironment>());
    // The key generator's pacing follows the front application.
    keystroke::LWKeyGenerator::setPacingSource(&keystroke::keyPacingForFrontApplication);
    // The process model's "disableFocusedProcess" comes from the settings.
    LWProcess::setDisableFocusedProcessHook([] {
        return LWDefaults::userDefaults().boolForKey(QStringLiteral("disableFocusedProcess"));
    });
    // The hidden options and "set assignments in use" answer from the set list.
    SetStorage::installHooks();
}

}  // namespace

int main(int argc, char** argv) {
    bool quitAfterLaunch = false;
    bool checkHooks = false;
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
        if (std::strcmp(argv[i], "--check-hooks") == 0) {
            checkHooks = true;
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
    installHooks();
    // The login item follows "Start at Login" on a worker; a check start
    // leaves the desktop's files alone.
    std::future<void> loginEntry;
    if (!quitAfterLaunch) {
        loginEntry = LWLoginPrefs::updateLoginEntry();
    }
    QMHooks::logMissingHooks();
    if (checkHooks) {
        const QStringList missing = QMHooks::missingHooks();
        for (const QString& name : missing) {
            std::printf("%s\n", name.toUtf8().constData());
        }
        std::fflush(stdout);
        if (loginEntry.valid()) {
            loginEntry.wait();
        }
        defaults.synchronize();
        return missing.isEmpty() ? 0 : 3;
    }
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
