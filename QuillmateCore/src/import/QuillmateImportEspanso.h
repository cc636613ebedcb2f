#pragma once
// Importing an Espanso match file (YAML) into one set named after the file.
// Each trigger of a match becomes a rule; the match's variables become
// markers of the template language, its text stays plain text. Matches that
// cannot become rules (regular-expression triggers, images, values that do
// not fit into a marker) are named in the result, never dropped silently;
// rules that would run a shell command or script arrive disabled and are
// named too, so that the user enables only what they trust.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "import/QuillmateImportFramework.h"
#include "model/QuillmateImportTypes.h"
#include "support/QuillmateError.h"

namespace quillmate {

// Runs the whole Espanso import against the target. The result record, or
// the error whose message is the text the caller returns ("Espanso file
// does not exist", the options' check text, "Espanso import failed, ...").
QuillmateResult<QuillmateImportResult> import_espanso_into(QuillmateImportTarget& target,
                                                           std::string_view path,
                                                           std::string_view options_json);

// The set an Espanso file would fill and how many distinct triggers of
// translatable matches it holds; nothing is changed. An unreadable or
// malformed file is an error.
QuillmateResult<QuillmateImportInspectedSet> inspect_espanso_file(
    const std::filesystem::path& path);

namespace internal {

// One item of a list parameter: its text and, for a choice given as
// {label, id}, the value it puts out (empty: the text itself).
struct EspansoListItem {
    std::string text;
    std::string output;
};

// A field of a form, from a match's `form_fields` or a form variable's
// `fields`.
struct EspansoFormField {
    std::string type;  // "text" (or empty), "choice", "list"
    bool multiline = false;
    bool has_default = false;
    std::string default_value;
    std::vector<EspansoListItem> values;
};

using EspansoFormFields = std::map<std::string, EspansoFormField, std::less<>>;

struct EspansoVar {
    std::string name;
    std::string type;
    std::map<std::string, std::string, std::less<>> params;
    std::map<std::string, std::vector<EspansoListItem>, std::less<>> list_params;
    // The fields of a form variable (its `params.fields`).
    EspansoFormFields form_fields;
};

struct EspansoMatch {
    std::string trigger;
    std::vector<std::string> triggers;
    bool has_replace = false;
    std::string replace;
    std::string label;
    std::string propagate_case;
    std::string word;
    std::vector<EspansoVar> vars;
    // A match-level form: its layout text and its fields by name.
    bool has_form = false;
    std::string form;
    EspansoFormFields form_fields;
    // What the match holds that no rule can carry: its regular expression,
    // or the key it has instead of a text ("image_path", "html",
    // "markdown"); and why it could not be read, when it could not.
    std::string regex;
    std::string other_content_key;
    std::string problem;
};

// What a match file holds: its matches, the variables every match may use,
// and the other files it imports (which are not read).
struct EspansoFile {
    std::vector<EspansoMatch> matches;
    std::vector<EspansoVar> global_vars;
    std::vector<std::string> imports;
    // Why the global variables could not be read, when they could not.
    std::string global_vars_problem;
};

// The file's `matches` list in file order, its `global_vars` and `imports`.
// Other top-level keys are ignored. A YAML syntax error is raised as
// std::runtime_error naming the line and column; a file that ends inside a
// quoted value is such an error. A match of the wrong shape comes back with
// its `problem` set. YAML aliases may repeat a list many times over: a file
// whose entries, aliases expanded, reach far beyond its own size is refused.
EspansoFile parse_espanso_file(std::string_view text);

// The matches of parse_espanso_file.
std::vector<EspansoMatch> parse_espanso_matches(std::string_view text);

// A match's text as template text.
struct EspansoTranslation {
    std::string text;
    // Non-empty when a script marker went in: the rule must arrive disabled.
    std::string script_reason;
    // Non-empty when the match cannot be translated (the text is empty).
    std::string problem;
};

// Literal text escaped, each "{{name}}" of a variable replaced by its
// marker, "{{form.field}}" of a form variable by an input field, "$|$" as the
// cursor marker. The match's own variables come before the file's global
// ones of the same name. A reference to a variable that has no marker here
// makes the translation fail with the reason (a text that silently kept
// "{{name}}" would expand wrong); a reference that names no variable stays
// as plain text.
EspansoTranslation translate_espanso_replacement(std::string_view replace,
                                                 const std::vector<EspansoVar>& vars,
                                                 const std::vector<EspansoVar>& global_vars = {});

// A match-level form: "[[name]]" becomes an input field shaped by its
// `form_fields` entry; the rest is literal text.
EspansoTranslation translate_espanso_form(const EspansoMatch& match);

// The input field of one form field (its name, choices, lines and default);
// a problem when the field cannot be written as a marker.
EspansoTranslation espanso_form_field_marker(std::string_view name,
                                             const EspansoFormFields& fields);

// The marker of one variable, with `script_reason` set for shell and script
// variables; an empty text when the variable has no marker.
EspansoTranslation espanso_variable_marker(const EspansoVar& var);

// strftime codes to date markers in one left-to-right pass; "%%" gives "%",
// unknown codes and all other text stay literal (escaped).
std::string espanso_date_format_to_markers(std::string_view format);

}  // namespace internal

}  // namespace quillmate
