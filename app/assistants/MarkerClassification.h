#pragma once
// What a marker of the expansion language is, for the editor's info line and
// for choosing the assistant that edits it: variable names, the info key of a
// marker text ("{display name}" optionally followed by ":" and the kind of
// assistant), and the side results an input-field marker leaves (its variable
// name and field text). Pure functions; the expansion processor reads
// variable names with the same function.
//
// The names of functions, script languages and includable items are not
// known here: the caller passes them in an IncludeLookup.
#include <QString>

#include <functional>
#include <optional>

namespace MarkerClassification {

// The variable name that starts at `index`: the longest run of ASCII
// letters, digits and "_" beginning with a letter or "_", and only when it
// holds at least one lower-case letter ("YYYY", "DM1" and "X" are none).
std::optional<QString> variableNameIn(const QString& text, qsizetype index);

// The names an include marker may start with.
struct IncludeLookup {
    std::function<bool(const QString& word)> isFunctionName;
    std::function<bool(const QString& word)> isScriptLanguage;
    // A function, a script language or an item of the includes folder.
    std::function<bool(const QString& word)> isIncludableItem;
    // The length of the longest includable item's name (0 without items).
    std::function<qsizetype()> longestIncludableItem;
};

// "{/function}", "{/script}:Script" (also for "/script" itself) or
// "{/include}".
QString includeOrFunctionInfo(const QString& word, const IncludeLookup& lookup);

struct Classification {
    std::optional<QString> infoKey;  // none: no recognised marker
    // Set by input-field and calculation markers: the variable name of the
    // last assignment read (none for "{{?...}}" and "{{#...}}") and the
    // field text (the marker's inside, or the last assignment's value).
    std::optional<QString> variableName;
    std::optional<QString> fieldText;
    bool recordsField = false;  // whether variableName and fieldText were set
    int assignments = 0;        // assignments read in a double-brace marker
};

// Classifies a marker text with its braces. The info key is not localised.
Classification classifyMarker(const QString& marker, const IncludeLookup& lookup);

// The assistant kind of an info text: what follows its first "}:", or none.
std::optional<QString> assistantKindOfInfo(const QString& info);

}  // namespace MarkerClassification
