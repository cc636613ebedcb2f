// The application Quillmate: a tray application that watches typing on X11
// and replaces abbreviations with their expansions.
//
// Options that need no display and touch no settings: --version and --help.
// --launch-and-quit starts the foundation (logging, settings, launch count)
// and quits at once, so that scripts can check a start without a session.
// --check-hooks composes the program as a normal start does, in an empty
// profile of its own, prints the seams that nobody installed (one per line)
// and quits, with status 3 when any is missing.
//
// A normal start becomes the one running instance of this user (a lock file
// in the private runtime folder); a second start hands its arguments to that
// instance over the control socket and ends. The running instance loads the
// sets (the demo set on a first start without any), watches the keyboard
// once expansion is possible, and shows its status in the tray.
//
// A "quillmate:" URL among the arguments is handed to the instance that
// already runs for this user, and this start ends; without one, this start
// becomes the running instance and performs the URL itself. The desktop's
// link handler entry adds --from-link, so that commands which change things
// ask the user first.
#include <QApplication>
#include <QByteArray>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>

#include <unistd.h>

#include "foundation/QMURLServer.h"
#include "foundation/system/AllocatorTuning.h"
#include "foundation/system/MainThreadStalls.h"
#include "foundation/system/StartTrace.h"
#include "keystroke/shell/ControlCommandLine.h"
#include "keystroke/shell/QMApplication.h"
#include "model/scripting/SetDocument.h"
#include "platform/x11/X11Display.h"
#include "program/CheckProfile.h"
#include "program/ProgramArguments.h"
#include "program/ProgramComposition.h"

#ifndef QM_APP_VERSION
#define QM_APP_VERSION "0.0.0"
#endif

namespace {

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

}  // namespace

namespace {

// An ending signal that comes before the program has put anything together
// finds nothing to write: the process ends at once, as a quit would.
void endBeforeTheStart(int) {
    ::_exit(0);
}

// Installed before the libraries' own initialisation runs (which takes a
// good part of a second in a sanitizer build, and some milliseconds in any):
// the first code of this program's that runs at all. Replaced by the
// start's own handler once it has the means to end in order.
void catchEndingSignalsFirst(int, char**, char**) {
    struct sigaction action {};
    action.sa_handler = endBeforeTheStart;
    sigemptyset(&action.sa_mask);
    for (const int signalNumber : {SIGTERM, SIGHUP, SIGINT}) {
        ::sigaction(signalNumber, &action, nullptr);
    }
}

[[gnu::section(".preinit_array"),
  gnu::used]] void (*const catchEndingSignalsFirstEntry)(int, char**,
                                                         char**) = catchEndingSignalsFirst;

}  // namespace

int main(int argc, char** argv) {
    foundation::startStamp("main");
    // What the program says on standard output and error is for whoever
    // started it, who may be gone: a launcher that closed its pipe, or the
    // first copy of a migration that relaunched this one and ended. A
    // message then fails to be written instead of ending the program.
    // Children get the default back (QProcess and LWChildProcess reset it).
    std::signal(SIGPIPE, SIG_IGN);
    foundation::tuneAllocatorForALongRunningProgram();
    // "--command NAME ...": the words after it belong to the command.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--command") == 0) {
            QCoreApplication client(argc, argv);
            return keystroke::shell::runControlCommand(QCoreApplication::arguments().mid(i + 1));
        }
    }
    ProgramArguments arguments = ProgramArguments::parse(argc, argv);
    if (arguments.printVersion) {
        std::printf("Quillmate %s\n", QM_APP_VERSION);
        return 0;
    }
    if (arguments.printHelp) {
        printProgramHelp();
        return 0;
    }
    // Before anything else: a running instance takes the URL or the set
    // file, and this start has nothing more to do.
    if (!arguments.commandURL.isEmpty()) {
        const QMURLServer::HandOverResult handed =
            QMURLServer::handOverURL(arguments.commandURL, arguments.urlOrigin(),
                                     QMURLServer::kHandOverAnswerMilliseconds);
        if (handed == QMURLServer::HandOverResult::Taken) {
            return 0;
        }
        arguments.urlFoundNoListener = handed == QMURLServer::HandOverResult::NoListener;
    }
    if (!arguments.setFilePath.isEmpty() && SetDocument::handOver(arguments.setFilePath)) {
        return 0;
    }
    // A check start leaves the user's profile as it found it: it runs in an
    // empty one of its own, removed when it ends.
    std::unique_ptr<program::CheckProfile> checkProfile;
    if (arguments.checkHooks) {
        checkProfile = program::CheckProfile::enter();
        if (!checkProfile) {
            return 1;
        }
    }
    // Without a display the toolkit would abort: say so in one line instead.
    const QByteArray platformName = requestedPlatform(argc, argv);
    if (platformName.isEmpty() || platformName.startsWith("xcb")) {
        if (const auto problem = platform::x11::displayProblem()) {
            std::fprintf(stderr, "quillmate: %s\n", problem->toLocal8Bit().constData());
            return 1;
        }
    }

    // In a Wayland session the toolkit tries its Wayland plugin first and,
    // where none is installed, prints a line of its own about it before the
    // program can say that it cannot watch the keyboard there. The program
    // runs on X (XWayland) in any case: it asks for that directly, for its
    // own start only (what it starts sees the session as it is).
    const bool xInWayland =
        platformName.isEmpty() && (qgetenv("XDG_SESSION_TYPE") == "wayland" ||
                                   !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"));
    if (xInWayland) {
        qputenv("QT_QPA_PLATFORM", "xcb");
    }
    keystroke::shell::QMApplication application(argc, argv);
    if (xInWayland) {
        qunsetenv("QT_QPA_PLATFORM");
    }
    QApplication::setApplicationName(QStringLiteral("Quillmate"));
    QApplication::setOrganizationName(QStringLiteral("Quillmate"));
    QApplication::setApplicationVersion(QStringLiteral(QM_APP_VERSION));
    QApplication::setQuitOnLastWindowClosed(false);
    foundation::watchMainThreadStalls(application);
    foundation::startStamp("application");

    const int status = program::ProgramComposition(application, arguments).run();
    foundation::quitStamp("main returns");
    return status;
}
