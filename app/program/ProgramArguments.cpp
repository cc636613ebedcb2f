#include "program/ProgramArguments.h"

#include <QFileInfo>

#include <cstdio>
#include <cstring>

#include "foundation/QMDesktopEntry.h"
#include "foundation/QMURLServer.h"
#include "keystroke/shell/ControlCommandLine.h"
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
        "Usage: quillmate [OPTION]\n"
        "       quillmate --command NAME [KEY=VALUE...]\n"
        "       quillmate 'quillmate://COMMAND?KEY=VALUE&...'\n"
        "Without options it starts Quillmate, or tells the instance that already\n"
        "runs for this user about the start and ends.\n"
        "\n"
        "  --version          print the version and quit\n"
        "  --launch-and-quit  start up (settings, launch count) and quit\n"
        "  --check-hooks      put the whole program together as a start does, name\n"
        "                     every service left uninstalled (one a line) and quit;\n"
        "                     status 3 when one is missing\n"
        "  --command NAME [KEY=VALUE...]\n"
        "                     send a command to the running Quillmate and print its\n"
        "                     reply (one JSON object); status 1 when it answers\n"
        "                     \"ok\": false, 2 when none runs. NAME is one of:\n"
        "%s"
        "  --help             print this help and quit\n"
        "  quillmate://COMMAND?KEY=VALUE&...\n"
        "                     perform a URL command in the running Quillmate (or in\n"
        "                     this start when none runs): open?sheet=NAME&tab=NAME,\n"
        "                     search?text=TEXT, statistics, vcheck, updateplist,\n"
        "                     pref?SETTING=VALUE&..., appsetting?show=NAME, quit;\n"
        "                     the link of a published set (a path ending in\n"
        "                     .qmpubset) subscribes to it; no other links exist\n",
        keystroke::shell::controlCommandsHelp(23, 80).toLocal8Bit().constData());
}
