#pragma once
// Other programs started as child processes on behalf of the user: scripts of
// expansions and of published sets, command lines, and files opened as if the
// user had double-clicked them. Every run that waits has a time-out, and every
// child that outlives it is stopped with its whole process group.
#include <QString>
#include <QStringList>

#include <optional>

#include "foundation/LWChildProcess.h"

class LWScripts {
  public:
    static constexpr double defaultTimeoutSeconds = 5.0;

    // Runs an executable script file (a leading "~" is the home folder) with
    // the parameters as separate arguments, never through a shell, in the
    // home folder. Answers its standard output and standard error together,
    // in the order written (at a time-out: what it wrote so far); nothing when
    // that is not valid UTF-8; "cannot create temporary file" or
    // "script <name> failed: <reason>" when it could not run.
    static std::optional<QString> runShellScriptWithParametersTimeout(
        const QString& scriptPath, const QStringList& parameters, double timeoutSeconds,
        const std::optional<QStringList>& environment = std::nullopt);

    // Runs a command line the user wrote through "/bin/sh -c" and answers its
    // standard output; nothing when it is not valid UTF-8 or the command could
    // not start. Never hand it text built from data: use commandResult.
    static std::optional<QString> shellCommandResult(const QString& commandLine,
                                                     double timeoutSeconds = defaultTimeoutSeconds);

    // Runs a program with an argument list (argv[0] first) and answers its
    // standard output; nothing when it is not valid UTF-8 or the program could
    // not start. The form for every command built from data.
    static std::optional<QString> commandResult(const QStringList& argv,
                                                double timeoutSeconds = defaultTimeoutSeconds);

    // Opens a file, folder or application with the desktop's opener
    // (xdg-open), without waiting for it.
    static void openFile(const QString& path);

    // The time between the termination and the kill signal at a time-out.
    static void setGracePeriodSeconds(double seconds);
    static double gracePeriodSeconds();
};
