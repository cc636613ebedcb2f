#include "import/QuillmateImportEspanso.h"

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include <array>
#include <charconv>
#include <exception>
#include <optional>
#include <stdexcept>
#include <utility>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "import/QuillmateImportEscape.h"
#include "json/QuillmateJSONImport.h"
#include "support/Compression.h"
#include "support/QuillmateLog.h"
#include "support/TextFiles.h"

namespace quillmate {

namespace fs = std::filesystem;
using namespace internal;

namespace {

// ------------------------------------------------------------------ reading

// YAML aliases let a few bytes stand for a whole list, any number of times
// over: a list of a thousand triggers under an anchor, used by a thousand
// matches, is a million triggers. Every list item, variable and match read
// takes one entry from this budget, which a file without aliases never
// exhausts (each entry costs it bytes of its own).
struct EntryBudget {
    std::size_t left = 0;
    void take(std::size_t count = 1) {
        if (count > left)
            throw std::runtime_error(
                "YAML aliases repeat its entries far beyond the size of the file");
        left -= count;
    }
};

thread_local EntryBudget* current_budget = nullptr;

void take_entries(std::size_t count = 1) {
    if (current_budget != nullptr)
        current_budget->take(count);
}

// The text of a scalar (a null reads as empty); no value for a list or map.
std::optional<std::string> scalar_text(const YAML::Node& node) {
    if (!node.IsDefined() || node.IsNull())
        return std::string();
    if (!node.IsScalar())
        return std::nullopt;
    return node.Scalar();
}

std::string key_text(const YAML::Node& key) {
    return key.IsScalar() ? key.Scalar() : std::string();
}

std::optional<EspansoListItem> list_item(const YAML::Node& node) {
    if (node.IsMap()) {
        // A choice written as {label, id}: shown as the label, puts out the id.
        auto label = scalar_text(node["label"]);
        auto id = scalar_text(node["id"]);
        if (!label || !id)
            return std::nullopt;
        if (label->empty())
            return EspansoListItem{*id, {}};
        return EspansoListItem{*label, *id == *label ? std::string() : *id};
    }
    auto text = scalar_text(node);
    if (!text)
        return std::nullopt;
    return EspansoListItem{*text, {}};
}

// A list parameter; a single scalar counts as a list of one.
std::optional<std::vector<EspansoListItem>> list_items(const YAML::Node& node) {
    std::vector<EspansoListItem> items;
    if (node.IsSequence()) {
        take_entries(node.size());
        for (const YAML::Node& element : node) {
            auto item = list_item(element);
            if (!item)
                return std::nullopt;
            items.push_back(std::move(*item));
        }
        return items;
    }
    auto item = list_item(node);
    if (!item)
        return std::nullopt;
    if (!item->text.empty())
        items.push_back(std::move(*item));
    return items;
}

std::optional<std::string> read_form_fields(const YAML::Node& node, EspansoFormFields& fields) {
    if (!node.IsDefined() || node.IsNull())
        return std::nullopt;
    if (!node.IsMap())
        return std::string("its form fields are not a mapping");
    take_entries(node.size());
    for (const auto& entry : node) {
        EspansoFormField field;
        const YAML::Node field_options = entry.second;
        if (field_options.IsMap()) {
            field.type = scalar_text(field_options["type"]).value_or("");
            field.multiline = scalar_text(field_options["multiline"]).value_or("") == "true";
            if (field_options["default"].IsDefined() && !field_options["default"].IsNull()) {
                auto value = scalar_text(field_options["default"]);
                if (!value)
                    return std::string("a form field's default is not text");
                field.has_default = true;
                field.default_value = std::move(*value);
            }
            if (field_options["values"].IsDefined()) {
                auto values = list_items(field_options["values"]);
                if (!values)
                    return std::string("a form field's values cannot be read");
                field.values = std::move(*values);
            }
        }
        fields.emplace(key_text(entry.first), std::move(field));
    }
    return std::nullopt;
}

// The variables of a match; an error text for one of the wrong shape.
std::optional<std::string> read_vars(const YAML::Node& node, std::vector<EspansoVar>& vars) {
    // A missing key gives a node that throws when asked anything but this.
    if (!node.IsDefined() || node.IsNull())
        return std::nullopt;
    if (!node.IsSequence())
        return std::string("its vars are not a list");
    take_entries(node.size());
    for (const YAML::Node& entry : node) {
        if (!entry.IsMap())
            return std::string("a variable is not a mapping");
        EspansoVar var;
        auto name = scalar_text(entry["name"]);
        auto type = scalar_text(entry["type"]);
        if (!name || !type)
            return std::string("a variable's name or type is not text");
        var.name = std::move(*name);
        var.type = std::move(*type);
        const YAML::Node params = entry["params"];
        if (params.IsDefined() && params.IsMap()) {
            for (const auto& param : params) {
                const std::string key = key_text(param.first);
                if (param.second.IsSequence()) {
                    auto items = list_items(param.second);
                    if (!items)
                        return fmt::format("parameter {} of variable {} cannot be read", key,
                                           var.name);
                    var.list_params.emplace(key, std::move(*items));
                } else if (auto text = scalar_text(param.second)) {
                    var.params.emplace(key, *text);
                    // "choices", "values" and "args" are lists even when the
                    // file gives a single text.
                    if (key == "choices" || key == "values" || key == "args")
                        var.list_params.emplace(key, *list_items(param.second));
                } else if (key == "fields" && var.type == "form") {
                    if (auto problem = read_form_fields(param.second, var.form_fields))
                        return fmt::format("the fields of form variable {}: {}", var.name,
                                           *problem);
                }
                // Other nested maps (layout options) carry nothing a marker
                // uses.
            }
        } else if (params.IsDefined() && !params.IsNull()) {
            return fmt::format("the parameters of variable {} are not a mapping", var.name);
        }
        vars.push_back(std::move(var));
    }
    return std::nullopt;
}

EspansoMatch read_match(const YAML::Node& node) {
    EspansoMatch match;
    if (!node.IsMap()) {
        match.problem = "the match is not a mapping";
        return match;
    }
    const auto text_of = [&](const char* key, std::string& out) {
        auto value = scalar_text(node[key]);
        if (!value) {
            if (match.problem.empty())
                match.problem = fmt::format("its {} is not text", key);
            return false;
        }
        out = std::move(*value);
        return true;
    };
    text_of("trigger", match.trigger);
    if (const YAML::Node triggers = node["triggers"]; triggers.IsDefined() && !triggers.IsNull()) {
        auto items = list_items(triggers);
        if (!items) {
            match.problem = "its triggers are not a list of texts";
        } else {
            for (EspansoListItem& item : *items)
                match.triggers.push_back(std::move(item.text));
        }
    }
    if (node["replace"].IsDefined())
        match.has_replace = text_of("replace", match.replace);
    if (node["form"].IsDefined())
        match.has_form = text_of("form", match.form);
    // A block scalar ends in a line feed the writer of the file rarely
    // means to type: dropped, as from every replacement.
    for (std::string* text : {&match.replace, &match.form}) {
        while (text->ends_with('\n'))
            text->pop_back();
    }
    text_of("label", match.label);
    text_of("propagate_case", match.propagate_case);
    text_of("word", match.word);
    text_of("regex", match.regex);
    for (const char* key : {"image_path", "html", "markdown"}) {
        if (node[key].IsDefined() && match.other_content_key.empty())
            match.other_content_key = key;
    }
    if (auto problem = read_vars(node["vars"], match.vars); problem && match.problem.empty())
        match.problem = std::move(*problem);
    if (auto problem = read_form_fields(node["form_fields"], match.form_fields);
        problem && match.problem.empty())
        match.problem = std::move(*problem);
    return match;
}

// -------------------------------------------------------------- translating

constexpr std::array<std::pair<std::string_view, std::string_view>, 18> date_codes = {{
    {"Y", "{YYYY}"},
    {"y", "{YY}"},
    {"B", "{NN}"},
    {"b", "{N}"},
    {"m", "{MM}"},
    {"A", "{WW}"},
    {"a", "{W}"},
    {"d", "{DD}"},
    {"e", "{D}"},
    {"I", "{h012}"},
    {"H", "{h024}"},
    {"M", "{m}"},
    {"S", "{s}"},
    {"p", "{a}"},
    {"-d", "{D}"},
    {"-m", "{M}"},
    {"-H", "{h24}"},
    {"-I", "{h12}"},
}};

const std::string* text_param(const EspansoVar& var, std::string_view key) {
    auto found = var.params.find(key);
    return found == var.params.end() ? nullptr : &found->second;
}

const std::vector<EspansoListItem>* list_param(const EspansoVar& var, std::string_view key) {
    auto found = var.list_params.find(key);
    return found == var.list_params.end() || found->second.empty() ? nullptr : &found->second;
}

// A word the shell reads as it stands, or the word in single quotes.
std::string shell_quoted(std::string_view word) {
    const bool plain = !word.empty() && word.find_first_not_of(
                                            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                            "0123456789_./:=@%+-,") == std::string_view::npos;
    if (plain)
        return std::string(word);
    std::string out = "'";
    for (const char c : word) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

EspansoTranslation script_marker(const EspansoVar& var, std::string script, std::string reason) {
    while (script.ends_with('\n'))
        script.pop_back();
    EspansoTranslation marker;
    marker.text = "{/Shell\n" + script + "\n}";
    // Braces of the script that do not pair up would end the marker early
    // and leave the rest of the script as text: refused.
    if (!is_single_marker(marker.text)) {
        marker.text.clear();
        marker.problem = fmt::format("the {} of variable {} cannot be written as a script marker",
                                     var.type == "shell" ? "command" : "script", var.name);
        return marker;
    }
    marker.script_reason = std::move(reason);
    return marker;
}

std::optional<std::string> choice_list(const std::vector<EspansoListItem>& items) {
    std::string out;
    for (std::size_t index = 0; index < items.size(); ++index) {
        auto text = escape_choice_item(items[index].text);
        if (!text)
            return std::nullopt;
        if (index > 0)
            out += "|";
        out += *text;
        if (!items[index].output.empty()) {
            auto output = escape_choice_item(items[index].output);
            if (!output)
                return std::nullopt;
            out.append(":").append(*output);
        }
    }
    return out;
}

std::string date_marker(const EspansoVar& var) {
    const std::string* format = text_param(var, "format");
    std::string converted = format ? espanso_date_format_to_markers(*format) : "{YYYY}-{MM}-{DD}";
    const std::string* offset = text_param(var, "offset");
    if (!offset)
        return converted;
    long long seconds = 0;
    const auto parsed = std::from_chars(offset->data(), offset->data() + offset->size(), seconds);
    if (parsed.ec != std::errc() || parsed.ptr != offset->data() + offset->size() || seconds == 0 ||
        seconds % 86400 != 0)
        return converted;
    const long long days = seconds / 86400;
    return fmt::format("{{{{dayDelta={}{}}}}}{}{{{{dayDelta=0}}}}", days > 0 ? "+" : "", days,
                       converted);
}

// --------------------------------------------------------------- importing

std::string espanso_set_name_for(const fs::path& path) {
    return path.stem().string();
}

std::vector<std::string> triggers_of(const EspansoMatch& match) {
    std::vector<std::string> triggers;
    if (!match.trigger.empty())
        triggers.push_back(match.trigger);
    triggers.insert(triggers.end(), match.triggers.begin(), match.triggers.end());
    return triggers;
}

bool trigger_is_valid(std::string_view trigger) {
    return !trigger.empty() && trigger.find('\t') == std::string_view::npos;
}

// Why a match yields no rule before its triggers are looked at; empty when
// it can be translated.
std::string match_refusal(const EspansoMatch& match, bool has_triggers) {
    if (!match.problem.empty())
        return match.problem;
    if (!has_triggers) {
        return match.regex.empty() ? "the match has no trigger"
                                   : "regular-expression triggers are not imported";
    }
    if (!match.has_replace && !match.has_form) {
        return match.other_content_key.empty()
                   ? "the match has no replacement text"
                   : fmt::format("{} matches are not imported", match.other_content_key);
    }
    return {};
}

EspansoTranslation translate_match(const EspansoFile& file, const EspansoMatch& match) {
    EspansoTranslation translation =
        match.has_replace
            ? translate_espanso_replacement(match.replace, match.vars, file.global_vars)
            : translate_espanso_form(match);
    if (translation.problem.empty() && translation.text.empty())
        translation.problem = "the replacement is empty";
    return translation;
}

void name_skipped(QuillmateImportSetResult& result, std::string_view abbreviation,
                  std::string reason) {
    QM_LOG_WARN("skipping Espanso match {}: {}", abbreviation, reason);
    result.skipped_rules.push_back({std::string(abbreviation), std::move(reason)});
    ++result.skipped_count;
}

// Triggers met again are counted, not named one by one: a file may repeat
// a list of triggers through YAML aliases, and an answer naming each
// repetition would be many times the size of the file.
struct DuplicateTally {
    std::size_t count = 0;
};

void import_match(ImportRun& run, std::size_t set_index, const EspansoFile& file,
                  const EspansoMatch& match, DuplicateTally& duplicates) {
    QuillmateImportSetResult& result = run.set_result(set_index);
    const std::vector<std::string> triggers = triggers_of(match);
    const std::string_view first =
        !triggers.empty() ? std::string_view(triggers.front()) : std::string_view(match.regex);
    if (std::string refusal = match_refusal(match, !triggers.empty()); !refusal.empty()) {
        name_skipped(result, first, std::move(refusal));
        return;
    }
    const EspansoTranslation translation = translate_match(file, match);
    if (!translation.problem.empty()) {
        name_skipped(result, first, translation.problem);
        return;
    }

    ImportCandidate candidate;
    candidate.expansion = translation.text;
    candidate.case_option = match.propagate_case == "true" ? QuillmateRuleCaseOption::case_apply
                                                           : QuillmateRuleCaseOption::case_match;
    candidate.expand_option = match.word == "true" ? QuillmateRuleExpandOption::expand_at_word_break
                                                   : QuillmateRuleExpandOption::expand_on_match;
    candidate.description = match.label;
    candidate.disabled_reason = translation.script_reason;
    for (const std::string& trigger : triggers) {
        if (!trigger_is_valid(trigger)) {
            QM_LOG_WARN("skipping Espanso match with invalid trigger");
            result.skipped_rules.push_back({trigger, "invalid trigger"});
            ++result.skipped_count;
            continue;
        }
        if (result.seen_abbreviations.contains(trigger)) {
            ++duplicates.count;
            ++result.skipped_count;
            continue;
        }
        candidate.abbreviation = trigger;
        run.store(set_index, candidate);
    }
}

QuillmateError espanso_import_failed(std::string_view reason) {
    std::string message = fmt::format("Espanso import failed, {}", reason);
    QM_LOG_ERROR("{}", message);
    return QuillmateError{QuillmateErrorCode::invalid_argument, std::move(message)};
}

}  // namespace

namespace internal {

EspansoFile parse_espanso_file(std::string_view text) {
    // The reader takes a quoted value that the end of the text cuts off as
    // if it were closed there, when line feeds end the text; without them it
    // reports the cut. Trailing line feeds and blanks carry nothing a match
    // uses (block texts lose their final line feeds anyway).
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' ||
                             text.back() == '\t'))
        text.remove_suffix(1);
    YAML::Node document;
    try {
        document = YAML::Load(std::string(text));
    } catch (const YAML::Exception& error) {
        const bool cut_off = error.msg.find("EOF") != std::string::npos;
        throw std::runtime_error(fmt::format(
            "{} at line {}, column {}: {}",
            cut_off ? "the file ends inside a value that is not closed" : "the YAML is not valid",
            error.mark.line + 1, error.mark.column + 1, error.msg));
    }
    EspansoFile file;
    if (!document.IsMap())
        return file;
    EntryBudget budget{text.size() + 1024};
    current_budget = &budget;
    struct Reset {
        ~Reset() { current_budget = nullptr; }
    } reset;

    if (auto problem = read_vars(document["global_vars"], file.global_vars))
        file.global_vars_problem = "the global variables cannot be read: " + *problem;
    if (const YAML::Node imports = document["imports"]; imports.IsDefined() && !imports.IsNull()) {
        if (auto items = list_items(imports)) {
            for (EspansoListItem& item : *items)
                file.imports.push_back(std::move(item.text));
        } else {
            file.imports.emplace_back();
        }
    }
    const YAML::Node list = document["matches"];
    if (!list.IsDefined() || !list.IsSequence())
        return file;
    budget.take(list.size());
    file.matches.reserve(list.size());
    for (const YAML::Node& node : list)
        file.matches.push_back(read_match(node));
    return file;
}

std::vector<EspansoMatch> parse_espanso_matches(std::string_view text) {
    return parse_espanso_file(text).matches;
}

std::string espanso_date_format_to_markers(std::string_view format) {
    std::string out;
    std::size_t i = 0;
    while (i < format.size()) {
        if (format[i] != '%' || i + 1 == format.size()) {
            append_escaped_literal(out, format.substr(i, 1));
            ++i;
            continue;
        }
        if (format[i + 1] == '%') {
            out += '%';
            i += 2;
            continue;
        }
        bool converted = false;
        for (const auto& [code, marker] : date_codes) {
            if (format.substr(i + 1).starts_with(code)) {
                out += marker;
                i += 1 + code.size();
                converted = true;
                break;
            }
        }
        if (!converted) {
            out += '%';
            ++i;
        }
    }
    finish_escaped_template(out);
    return out;
}

EspansoTranslation espanso_variable_marker(const EspansoVar& var) {
    EspansoTranslation marker;
    if (var.type == "date") {
        marker.text = date_marker(var);
    } else if (var.type == "clipboard") {
        marker.text = "{clip}";
    } else if (var.type == "shell") {
        if (const std::string* command = text_param(var, "cmd"))
            return script_marker(var, *command, "runs a shell command");
    } else if (var.type == "script") {
        if (const auto* args = list_param(var, "args")) {
            std::string command;
            for (const EspansoListItem& arg : *args) {
                if (!command.empty())
                    command += ' ';
                command += shell_quoted(arg.text);
            }
            return script_marker(var, command, "runs a script");
        }
    } else if (var.type == "echo") {
        if (const std::string* echo = text_param(var, "echo"))
            marker.text = escape_literal(*echo);
    } else if (var.type == "random") {
        if (const auto* choices = list_param(var, "choices"))
            marker.text = escape_literal(choices->front().text);
    } else if (var.type == "match") {
        // The text of another match: a nested abbreviation of its trigger.
        if (const std::string* trigger = text_param(var, "trigger")) {
            marker.text = "{\"" + *trigger + "\"}";
            if (trigger->empty() || trigger->find_first_of("\"\r\n") != std::string::npos ||
                !is_single_marker(marker.text)) {
                marker.text.clear();
                marker.problem = fmt::format(
                    "the trigger of match variable {} cannot be written as a nested abbreviation",
                    var.name);
            }
        }
        return marker;
    } else if (var.type == "choice") {
        if (const auto* values = list_param(var, "values")) {
            auto label = escape_field_text(var.name);
            auto items = choice_list(*values);
            if (!label || !items) {
                marker.problem =
                    fmt::format("the choices of variable {} cannot hold line breaks", var.name);
                return marker;
            }
            marker.text = "{{?" + *label + "(" + *items + ")}}";
        }
    }
    return marker;
}

EspansoTranslation translate_espanso_replacement(std::string_view replace,
                                                 const std::vector<EspansoVar>& vars,
                                                 const std::vector<EspansoVar>& global_vars) {
    EspansoTranslation translation;
    // The first variable of a name decides its marker, as it would replace
    // every reference before a later one of that name is looked at; the
    // match's own variables come first.
    const auto find_var = [&](std::string_view name) -> const EspansoVar* {
        for (const auto* list : {&vars, &global_vars}) {
            for (const EspansoVar& var : *list) {
                if (!var.name.empty() && !var.type.empty() && var.name == name)
                    return &var;
            }
        }
        return nullptr;
    };
    // The marker of one reference ("name" or "form.field"); no value when
    // it names no variable.
    boost::unordered_flat_map<std::string, EspansoTranslation> markers;
    const auto marker_of = [&](std::string_view reference) -> const EspansoTranslation* {
        if (auto known = markers.find(std::string(reference)); known != markers.end())
            return &known->second;
        EspansoTranslation marker;
        if (const EspansoVar* var = find_var(reference)) {
            marker = espanso_variable_marker(*var);
            if (marker.problem.empty() && marker.text.empty()) {
                marker.problem =
                    var->type == "form"
                        ? fmt::format("form variable {} is used without naming a field", var->name)
                        : fmt::format("variable {} of type {} cannot be translated", var->name,
                                      var->type);
            }
        } else if (const std::size_t dot = reference.find('.'); dot != std::string_view::npos) {
            const EspansoVar* form = find_var(reference.substr(0, dot));
            if (form == nullptr)
                return nullptr;
            if (form->type != "form") {
                marker.problem = fmt::format("variable {} of type {} has no field {}", form->name,
                                             form->type, reference.substr(dot + 1));
            } else {
                marker = espanso_form_field_marker(reference.substr(dot + 1), form->form_fields);
            }
        } else {
            return nullptr;
        }
        return &markers.emplace(std::string(reference), std::move(marker)).first->second;
    };

    std::string& out = translation.text;
    std::size_t i = 0;
    while (i < replace.size()) {
        if (replace.substr(i).starts_with("{{")) {
            const std::size_t close = replace.find("}}", i + 2);
            if (close != std::string_view::npos) {
                if (const EspansoTranslation* found =
                        marker_of(replace.substr(i + 2, close - i - 2))) {
                    if (!found->problem.empty()) {
                        translation.text.clear();
                        translation.problem = found->problem;
                        return translation;
                    }
                    out += found->text;
                    if (translation.script_reason.empty())
                        translation.script_reason = found->script_reason;
                    i = close + 2;
                    continue;
                }
            }
        } else if (replace.substr(i).starts_with("$|$")) {
            out += "{^}";
            i += 3;
            continue;
        }
        append_escaped_literal(out, replace.substr(i, 1));
        ++i;
    }
    finish_escaped_template(out);
    return translation;
}

EspansoTranslation espanso_form_field_marker(std::string_view name,
                                             const EspansoFormFields& fields) {
    EspansoTranslation translation;
    auto label = escape_field_text(name);
    if (!label) {
        translation.problem = "a form field name holds a line break";
        return translation;
    }
    std::string field = "{{?" + *label;
    if (auto field_options = fields.find(name); field_options != fields.end()) {
        const EspansoFormField& options = field_options->second;
        if ((options.type == "choice" || options.type == "list") && !options.values.empty()) {
            auto items = choice_list(options.values);
            if (!items) {
                translation.problem = "the choices of a form field cannot hold line breaks";
                return translation;
            }
            field += "(" + *items + ")";
        } else if (options.multiline) {
            field += "//#5";
        }
        if (options.has_default) {
            auto value = escape_field_text(options.default_value);
            if (!value) {
                translation.problem = "the default of a form field holds a line break";
                return translation;
            }
            field += "<" + *value + ">";
        }
    }
    field += "}}";
    if (!is_single_marker(field)) {
        translation.problem = fmt::format("form field {} cannot be written as a field", name);
        return translation;
    }
    translation.text = std::move(field);
    return translation;
}

EspansoTranslation translate_espanso_form(const EspansoMatch& match) {
    EspansoTranslation translation;
    std::string& out = translation.text;
    const std::string_view form = match.form;
    std::size_t i = 0;
    while (i < form.size()) {
        const std::size_t open = form.find("[[", i);
        const std::size_t close = open == std::string_view::npos ? open : form.find("]]", open + 2);
        if (close == std::string_view::npos) {
            append_escaped_literal(out, form.substr(i));
            break;
        }
        append_escaped_literal(out, form.substr(i, open - i));
        EspansoTranslation field =
            espanso_form_field_marker(form.substr(open + 2, close - open - 2), match.form_fields);
        if (!field.problem.empty()) {
            translation.text.clear();
            translation.problem = std::move(field.problem);
            return translation;
        }
        out += field.text;
        i = close + 2;
    }
    finish_escaped_template(out);
    return translation;
}

}  // namespace internal

QuillmateResult<QuillmateImportResult> import_espanso_into(QuillmateImportTarget& target,
                                                           std::string_view path,
                                                           std::string_view options_json) {
    auto file = check_import_file(path, "Espanso", max_import_file_size);
    if (!file)
        return std::unexpected(std::move(file.error()));
    if (std::string refused = verify_ignored_import_options_json(options_json, "Espanso");
        !refused.empty()) {
        QM_LOG_ERROR("{}", refused);
        return make_error(QuillmateErrorCode::invalid_argument, std::move(refused));
    }

    try {
        const EspansoFile parsed = parse_espanso_file(read_text_file_as_utf8(*file));
        ImportRun run(target.model);
        const std::size_t set_index = run.begin_set(espanso_set_name_for(*file));
        // What the file brings that no rule of this set can carry is named
        // first, so that a user sees why expected rules are missing.
        QuillmateImportSetResult& set_result = run.set_result(set_index);
        for (const std::string& imported : parsed.imports) {
            name_skipped(set_result, imported,
                         imported.empty()
                             ? "the list of imported files cannot be read"
                             : "files it imports are not read: import them on their own");
        }
        if (!parsed.global_vars_problem.empty())
            name_skipped(set_result, "", parsed.global_vars_problem);
        DuplicateTally duplicates;
        for (const EspansoMatch& match : parsed.matches)
            import_match(run, set_index, parsed, match, duplicates);
        if (duplicates.count > 0)
            QM_LOG_WARN("skipping {} Espanso trigger{} met before in the file", duplicates.count,
                        duplicates.count == 1 ? "" : "s");
        run.end_set(set_index, true);
        if (auto committed = commit_import(run, target); !committed)
            return std::unexpected(espanso_import_failed(committed.error().message));

        QuillmateImportResult result = run.finish();
        QM_LOG_INFO("Espanso IMPORT done: {} imported, {} skipped", result.total_imported_count,
                    result.total_skipped_count);
        return result;
    } catch (const std::exception& error) {
        return std::unexpected(espanso_import_failed(error.what()));
    }
}

QuillmateResult<QuillmateImportInspectedSet> inspect_espanso_file(const fs::path& path) {
    auto file = check_import_file(path.string(), "Espanso", max_import_file_size);
    if (!file)
        return std::unexpected(std::move(file.error()));
    try {
        const EspansoFile parsed = parse_espanso_file(read_text_file_as_utf8(*file));
        boost::unordered_flat_set<std::string> triggers;
        for (const EspansoMatch& match : parsed.matches) {
            const std::vector<std::string> match_triggers = triggers_of(match);
            if (!match_refusal(match, !match_triggers.empty()).empty())
                continue;
            if (!translate_match(parsed, match).problem.empty())
                continue;
            for (const std::string& trigger : match_triggers) {
                if (trigger_is_valid(trigger))
                    triggers.insert(trigger);
            }
        }
        return QuillmateImportInspectedSet{espanso_set_name_for(*file),
                                           static_cast<std::uint32_t>(triggers.size())};
    } catch (const std::exception& error) {
        return make_error(QuillmateErrorCode::corrupt, error.what());
    }
}

}  // namespace quillmate
