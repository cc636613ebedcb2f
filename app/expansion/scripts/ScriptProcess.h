#pragma once
// One script run as a child process for an expansion: argv, never a shell
// string; its own process group; standard input from the null device (or
// the bytes given); the home folder as working directory; its output read
// through a pipe with poll; at the time-out the group gets TERM, then KILL
// after the grace period, and the child is reaped.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

#include "foundation/LWChildProcess.h"

struct ScriptProcessResult {
    bool started = false;
    bool timedOut = false;
    int status = 0;  // the exit code, or minus the signal that ended it
    // The output as text; nothing when it is not valid UTF-8.
    std::optional<QString> output;
};

// An empty environment list: the application's own.
ScriptProcessResult runScriptProcess(const QString& program, const QStringList& arguments,
                                     const QStringList& environment, double timeoutSeconds,
                                     LWChildProcess::ErrorOutput errors,
                                     const std::optional<QByteArray>& input = std::nullopt);

// What a child that has ended gave, as a script's result.
ScriptProcessResult scriptProcessResult(const LWChildProcess::Result& run, double timeoutSeconds);
