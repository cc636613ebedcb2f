#pragma once
// `quillmate --command NAME [KEY=VALUE...]` and the small program
// quillmate-command: sends one command to the instance that runs for this
// user over its control socket, prints the reply (one JSON object on one
// line) and ends, so that a user or a script needs no socket tool. KEY=VALUE
// pairs become the request's fields; for "pref" they are the settings to
// change. A request written out as a JSON object may stand in place of NAME.
//
// This file needs QtCore and the system only (with foundation/QMPaths.cpp):
// quillmate-command is built from it alone, so that a command, a quit
// included, answers without loading the whole program first.
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

#include <span>

namespace keystroke::shell {

// One command the control socket accepts, as the help names it.
struct ControlCommandEntry {
    const char* name;
    const char* fields;  // "text=ABBREVIATION", "" when it takes none
    bool handOver;       // a second start's hand-over, not for users
};

// Every command the running instance's control socket accepts: the help
// prints this table, and a composed program checks that its socket accepts
// no other (--check-hooks names any command missing here).
std::span<const ControlCommandEntry> controlCommands();
bool isListedControlCommand(const QString& name);

// The commands for users as the help lists them: "name fields" joined by
// ", " and wrapped below `width` columns, each line after `indent` blanks.
QString controlCommandsHelp(int indent, int width);

// The help of the command line: how `invocation` ("quillmate --command")
// is called and every command for users with its fields.
QString controlCommandUsage(const QString& invocation);

// The answer to a command the running instance does not know: it names the
// command and where the list is.
QJsonObject unknownCommandAnswer(const QString& name);

// The request for the words after --command, or nothing (with the reason)
// when they do not make one.
std::optional<QJsonObject> controlRequestFromArguments(const QStringList& words, QString* error);

// Where the running instance listens: "control" in the private runtime
// folder.
QString controlSocketPath();

// Connects to the socket at `path` (empty: controlSocketPath()), checks that
// the listener belongs to this user, sends the request and waits for the
// reply. Nothing when no instance of ours answered in time.
std::optional<QJsonObject> sendControlRequest(const QJsonObject& request, int timeoutMilliseconds,
                                              const QString& path = QString());

// Sends it and prints the reply; the exit status: 0 when the reply is ok, 1
// when the instance refused, 2 when the request is malformed or no instance
// answered. "--help" (or "-h") in place of the name prints the help of
// `invocation` instead and sends nothing.
int runControlCommand(const QStringList& words,
                      const QString& invocation = QStringLiteral("quillmate --command"));

}  // namespace keystroke::shell
