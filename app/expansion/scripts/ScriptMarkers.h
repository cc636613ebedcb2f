#pragma once
// Script markers: {/Shell …}, {/JavaScript …}, {/Perl …}, {/PHP …},
// {/Python …}, {/Python2 …}, {/Python3 …}, {/Ruby …}, {/Swift …}, and
// {/AppleScript …}, which has no runner on this system.
//
// The marker's parameter, with its own markers evaluated, is the script.
// /Shell runs it as `/bin/sh -c script`: one shell, never a second layer.
// /JavaScript runs it in the program's JavaScript helper (JavaScriptScripts).
// The interpreter markers run it through a runner file that takes the
// script as its only argument: the user's own file of that name in the
// folder "RunScripts" of the data folder when there is one, else the
// built-in runner, a small sh script that execs `perl -e`, `php -r`,
// `python3 -c` or `ruby -e` with the script, or hands it to `swift -` on its
// standard input (the program writes these into a private folder of its own
// on first use). Every child gets its own environment (ScriptEnvironment)
// and the `shellScriptTimeout`; a script stopped at its time-out gives what
// it wrote until then.
//
// Marker values spliced into the script: {clip}, form fields and variables
// become part of the script text, as users expect. They also arrive as
// environment variables ($Quillmate_abbreviation, $name for the user's
// variable name), which is the safe way to use text that may hold quotes.
// With the setting `shellQuoteMarkerValues` on, every marker inside /Shell
// is replaced by its value in single quotes.
#include <QString>
#include <QStringList>

#include <optional>

#include "expansion/ExpansionServices.h"
#include "expansion/ExpansionText.h"

class ExpansionProcessor;

namespace ScriptMarkers {

// How an interpreter marker runs: the runner file's name, the interpreter
// looked up along the search path, and the family named in the alert.
struct InterpreterRunner {
    QString runnerFileName;  // "RunPython3.py"
    QString interpreter;     // "python3"; empty: none on this system
    QString family;          // "Python"
};
// For the interpreter markers (any case); nothing for the other names.
std::optional<InterpreterRunner> interpreterRunnerFor(const QString& markerName);

// The folder of the user's own runner files (tests set their own).
QString runScriptsFolder();
void setRunScriptsFolder(const QString& folder);
// The user's runner file of that name, when it exists and is no folder.
std::optional<QString> customRunScriptPath(const QString& fileName);
// The built-in runner written into the private folder; nothing when it
// cannot be written or there is none of that name.
std::optional<QString> builtInRunnerPath(const QString& fileName);

// The value in single quotes for sh, each "'" written as '\''.
QString shellQuoted(const QString& value);

// The script of a marker: its parameter evaluated as plain text.
QString scriptText(ExpansionProcessor& processor, const QString& markerName,
                   const ExpansionText& parameter, const ExpansionVariables& variables,
                   bool runScripts);

// What replaces the marker: the script's output, "cannot run <name> script"
// when it cannot run, the empty text while scripts are off.
ExpansionText scriptMarkerResult(ExpansionProcessor& processor, const QString& markerName,
                                 const ExpansionText& parameter,
                                 const ExpansionVariables& variables, bool runScripts);

}  // namespace ScriptMarkers
