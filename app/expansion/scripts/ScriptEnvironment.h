#pragma once
// The environment and search path of every script an expansion runs.
//
// Each child gets an environment of its own, built from the application's
// environment (never changed) with PATH set to the interpreter search path
// and every expansion-context key that is a valid variable name exported
// with its value: the prepared Quillmate_ values ("Quillmate_abbreviation",
// "Quillmate_date", …) and the user's variables. So a script reads the
// values it needs from its environment ($Quillmate_abbreviation), which is
// safer than having them spliced into its text. The proxy variables
// (http_proxy, https_proxy, all_proxy, no_proxy, ftp_proxy) are never taken
// from the context: a rule could otherwise redirect a script's traffic.
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

class ExpansionProcessor;

namespace ScriptEnvironment {

// Holds at least one letter "a" to "z" and can be a variable name (no "="
// and no NUL).
bool isValidVariableName(const QString& key);
bool isProxyVariable(const QString& key);

// The interpreter search path: the user's setting `scriptPaths` first, then
// the folders of PATH, then the usual system folders; duplicates, empty
// entries and folders that do not exist are left out.
QStringList scriptPaths();
// The first executable file of that name along scriptPaths.
std::optional<QString> scriptLanguagePath(const QString& interpreter);

// Sets "Quillmate_date" and "Quillmate_time" in the context from the
// processor's marker date, removes context keys that are not valid variable
// names (logged by count; PATH is kept), and answers what a script is given:
// PATH (the search path) and every exported context value, by name.
QMap<QString, QString> scriptVariables(ExpansionProcessor& processor);
// The same as a child's environment: the application's own with those
// values put in, as "NAME=value" entries.
QStringList environmentForScript(ExpansionProcessor& processor);

// The seconds a script may run (the setting `shellScriptTimeout`, 5 by
// default; values that are not positive or not finite give 5).
double shellScriptTimeout();

}  // namespace ScriptEnvironment
