// quillmate-command NAME [KEY=VALUE...]: what `quillmate --command NAME ...`
// does, as a program of its own that loads QtCore and nothing of the
// application, so that a command (a quit in particular) goes out and is
// answered at once even where loading the whole program takes seconds.
// scripts/run --command uses it.
#include <QCoreApplication>

#include "keystroke/shell/ControlCommandLine.h"

int main(int argc, char** argv) {
    QCoreApplication client(argc, argv);
    QStringList words = QCoreApplication::arguments().mid(1);
    // Also as `quillmate-command --command NAME ...`, the program's own form.
    if (words.value(0) == QLatin1String("--command")) {
        words.removeFirst();
    }
    return keystroke::shell::runControlCommand(words);
}
