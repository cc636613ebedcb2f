// quillmate-command NAME [KEY=VALUE...]: what `quillmate --command NAME ...`
// does, as a program of its own that loads QtCore and nothing of the
// application, so that a command (a quit in particular) goes out and is
// answered at once even where loading the whole program takes seconds.
// scripts/run --command uses it. --help and --version answer here and are
// never sent: the running program would not know them.
#include <QCoreApplication>

#include <cstdio>

#include "keystroke/shell/ControlCommandLine.h"

#ifndef QM_APP_VERSION
#define QM_APP_VERSION "0.0.0"
#endif

namespace {

// How long the help waits to tell whether a Quillmate answers.
constexpr int kRunningCheckMilliseconds = 2000;

void printCommandHelp() {
    std::printf("%s"
                "  --help     print this help and quit\n"
                "  --version  print the version and quit\n",
                keystroke::shell::controlCommandUsage(QStringLiteral("quillmate-command"))
                    .toLocal8Bit()
                    .constData());
    const bool running = keystroke::shell::sendControlRequest(
                             QJsonObject{{QStringLiteral("command"), QStringLiteral("isPaused")}},
                             kRunningCheckMilliseconds)
                             .has_value();
    std::fputs(running ? "Quillmate runs for this user now.\n"
                       : "No Quillmate runs for this user now: a command gets no answer (status 2).\n",
               stdout);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication client(argc, argv);
    QStringList words = QCoreApplication::arguments().mid(1);
    if (words.value(0) == QLatin1String("--help") || words.value(0) == QLatin1String("-h")) {
        printCommandHelp();
        return 0;
    }
    if (words.value(0) == QLatin1String("--version")) {
        std::printf("quillmate-command %s\n", QM_APP_VERSION);
        return 0;
    }
    // Also as `quillmate-command --command NAME ...`, the program's own form.
    if (words.value(0) == QLatin1String("--command")) {
        words.removeFirst();
        return keystroke::shell::runControlCommand(words);
    }
    return keystroke::shell::runControlCommand(words, QStringLiteral("quillmate-command"));
}
