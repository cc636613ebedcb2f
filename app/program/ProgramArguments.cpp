#include "program/ProgramArguments.h"

#include <QFileInfo>

#include <cstdio>
#include <cstring>

#include "foundation/QMDesktopEntry.h"
#include "foundation/QMURLServer.h"
#include "model/scripting/SetDocument.h"

namespace {

bool isCommandURL(const char* argument) {
    return QString::fromLocal8Bit(argument).startsWith(QLatin1String("quillmate:"),
                                                       Qt::CaseInsensitive);
}

}  // namespace

ProgramArguments ProgramArguments::parse(int argc, char** argv) {
    ProgramArguments arguments;
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        if (std::strcmp(argument, "--version") == 0) {
            arguments.printVersion = true;
        } else if (std::strcmp(argument, "--help") == 0) {
            arguments.printHelp = true;
        } else if (std::strcmp(argument, "--launch-and-quit") == 0) {
            arguments.quitAfterLaunch = true;
        } else if (std::strcmp(argument, "--check-hooks") == 0) {
            arguments.checkHooks = true;
        } else if (std::strcmp(argument, "-relaunch") == 0) {
            arguments.relaunched = true;
        } else if (std::strcmp(argument, "-migrationRelaunch") == 0) {
            arguments.afterMigration = true;
        } else if (std::strcmp(argument, QMDesktopEntry::fromLinkOption) == 0) {
            arguments.fromLink = true;
        } else if (isCommandURL(argument)) {
            arguments.commandURL = QString::fromLocal8Bit(argument);
        } else if (SetDocument::isSetFilePath(QString::fromLocal8Bit(argument))) {
            arguments.setFilePath = QFileInfo(QString::fromLocal8Bit(argument)).absoluteFilePath();
        }
    }
    return arguments;
}

QMURLOrigin ProgramArguments::urlOrigin() const {
    return fromLink ? QMURLOrigin::Link : QMURLOrigin::LocalSocket;
}

void printProgramHelp() {
    std::printf(
        "Usage: quillmate [option]\n"
        "  --version          print the version and quit\n"
        "  --launch-and-quit  start up (settings, launch count) and quit\n"
        "  --check-hooks      compose the program, list the seams not installed, quit\n"
        "  --command NAME [KEY=VALUE...]\n"
        "                     send a command to the running instance (status,\n"
        "                     pause, resume, quit, pref KEY=VALUE...) and print\n"
        "                     its reply\n"
        "  --help             print this help and quit\n"
        "  quillmate://...    perform a URL command (in the running instance)\n"
        "Without options it starts Quillmate, or tells the instance that already\n"
        "runs for this user about the start and ends.\n");
}
