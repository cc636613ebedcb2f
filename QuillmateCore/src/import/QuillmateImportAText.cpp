#include "import/QuillmateImportAText.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <fstream>
#include <stdexcept>
#include <utility>

#include <boost/json/parse.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "import/QuillmateImportEscape.h"
#include "json/QuillmateJSONImport.h"
#include "support/Compression.h"
#include "support/JsonParse.h"
#include "support/QuillmateLog.h"

namespace quillmate {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace internal;

namespace {

constexpr std::string_view lz4_signature = "\x04\x22\x4D\x18";
constexpr std::size_t lz4_search_window = 512;
constexpr std::string_view default_set_name = "Imported from aText";
constexpr std::string_view invalid_reason = "invalid abbreviation or empty expansion";
constexpr std::string_view duplicate_reason = "duplicate abbreviation in same set";

std::string read_file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("unable to open aText file");
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        throw std::runtime_error("unable to open aText file");
    return bytes;
}

void drop_trailing_nuls(std::string_view& text) {
    while (!text.empty() && text.back() == '\0')
        text.remove_suffix(1);
}

// File formats are read strictly: no comments, no trailing commas.
json::value parse_strict_json(std::string_view text) {
    json::parse_options options;
    options.max_depth = 32;
    options.allow_comments = false;
    options.allow_trailing_commas = false;
    options.allow_invalid_utf8 = false;
    json::error_code error;
    json::value document = json::parse(text, error, {}, options);
    if (error)
        throw std::runtime_error(error.message());
    // An overflowing exponent parses to infinity, which no writer can put
    // back out.
    if (contains_non_finite_number(document))
        throw std::runtime_error(std::string(number_out_of_range_message));
    return document;
}

const json::array* array_member(const json::object& object, std::string_view key) noexcept {
    const json::value* value = object.if_contains(key);
    return value ? value->if_array() : nullptr;
}

// The groups of a document of the right shape, or the reason it has not.
struct AtextGroups {
    std::vector<const json::object*> groups;
    std::string problem;
};

AtextGroups groups_of(const json::value& document) {
    AtextGroups found;
    const json::array* top = nullptr;
    if (const json::object* root = document.if_object()) {
        top = array_member(*root, "4");
        if (!top)
            found.problem = "aText JSON has no groups array (key '4')";
    } else if (!(top = document.if_array())) {
        found.problem = "aText document root is neither object nor array";
    }
    if (top)
        collect_atext_groups(*top, found.groups);
    return found;
}

std::string_view set_name_of(const json::object& group) noexcept {
    const std::string_view name = json_string(group, "2");
    return name.empty() ? default_set_name : name;
}

std::string_view abbreviation_of(const json::object& snippet) noexcept {
    if (const json::array* abbreviations = array_member(snippet, "1");
        abbreviations && !abbreviations->empty()) {
        if (const json::string* first = abbreviations->front().if_string(); first) {
            if (!first->empty())
                return std::string_view(*first);
        }
    }
    return json_string(snippet, "10");
}

// One snippet of a group as the import judges it.
struct AtextCandidate {
    const json::object* snippet = nullptr;
    std::string_view abbreviation;
    std::string_view identifier;
    AtextConvertedSnippet converted;
    // Empty: the candidate goes on to the rule lookup.
    std::string_view refusal;
    std::string refusal_detail;
};

// The snippets of one group, judged in input order: abbreviation and
// expansion tested, duplicates within the group refused.
std::vector<AtextCandidate> candidates_of(const json::object& group,
                                          const AtextSnippetAbbreviations* snippets) {
    std::vector<AtextCandidate> candidates;
    const json::array* children = array_member(group, "13");
    if (!children)
        return candidates;
    boost::unordered_flat_set<std::string_view> taken;
    for (const json::value& child : *children) {
        const json::object* snippet = child.if_object();
        if (!snippet || atext_is_group(*snippet))
            continue;
        AtextCandidate candidate;
        candidate.snippet = snippet;
        candidate.abbreviation = abbreviation_of(*snippet);
        candidate.identifier = json_string(*snippet, "10");
        candidate.converted = convert_atext_snippet(*snippet, snippets);
        if (candidate.abbreviation.empty() ||
            candidate.abbreviation.find('\t') != std::string_view::npos ||
            (candidate.converted.expansion.empty() && candidate.converted.problem.empty())) {
            candidate.refusal = invalid_reason;
        } else if (!candidate.converted.problem.empty()) {
            candidate.refusal = "script cannot be imported";
            candidate.refusal_detail = candidate.converted.problem;
        } else if (!taken.insert(candidate.abbreviation).second) {
            candidate.refusal = duplicate_reason;
        }
        candidates.push_back(std::move(candidate));
    }
    return candidates;
}

// Which abbreviation each aText identifier gets in this run: the first
// snippet with that identifier whose rule the import can form. A snippet
// tag then names that abbreviation; converting without the map first is
// enough, as a snippet tag never makes an expansion empty.
AtextSnippetAbbreviations snippet_abbreviations(const std::vector<const json::object*>& groups) {
    AtextSnippetAbbreviations map;
    for (const json::object* group : groups) {
        if (!atext_group_has_snippets(*group))
            continue;
        for (const AtextCandidate& candidate : candidates_of(*group, nullptr)) {
            if (candidate.refusal.empty() && !candidate.identifier.empty())
                map.emplace(std::string(candidate.identifier), std::string(candidate.abbreviation));
        }
    }
    return map;
}

std::string script_body(std::string_view text) {
    AtextTranslationOptions raw;
    raw.escape_literal_text = false;
    std::string body = translate_atext_json_markers(text, raw);
    while (body.ends_with('\n'))
        body.pop_back();
    return body;
}

void convert_script(const json::object& snippet, std::string_view text,
                    AtextConvertedSnippet& converted) {
    const std::string_view language = json_string(snippet, "7");
    if (language == "sh" || language == "js" || language == "py") {
        std::string marker;
        if (language == "py") {
            std::string_view interpreter = json_string(snippet, "8");
            if (interpreter.empty())
                interpreter = "/usr/bin/env python3";
            // The interpreter line is one line: a line break would put the
            // rest of the file's text into the script as commands.
            if (holds_line_break(interpreter)) {
                converted.problem = "its interpreter holds a line break";
                return;
            }
            marker = "{/Shell\n#!" + std::string(interpreter) + "\n" + script_body(text) + "\n}";
            converted.disabled_reason =
                fmt::format("runs a Python script with the interpreter {}", interpreter);
        } else {
            const bool shell = language == "sh";
            marker =
                std::string(shell ? "{/Shell\n" : "{/JavaScript\n") + script_body(text) + "\n}";
            converted.disabled_reason = shell ? "runs a shell script" : "runs a JavaScript script";
        }
        // Braces of the script that do not pair up would end the marker early
        // and leave the rest of the script as text that is typed out.
        if (!is_single_marker(marker)) {
            converted.disabled_reason.clear();
            converted.problem = "its braces do not pair up, so it cannot be a script marker";
            return;
        }
        converted.expansion = std::move(marker);
        return;
    }
    std::string expansion;
    if (!language.empty()) {
        expansion =
            "[aText " + escape_literal(language) + " script \u2014 not supported on macOS]\n";
    }
    append_escaped_literal(expansion, text);
    finish_escaped_template(expansion);
    converted.expansion = std::move(expansion);
}

QuillmateError failed(std::string_view reason) {
    std::string message = fmt::format("aText import failed, {}", reason);
    QM_LOG_ERROR("{}", message);
    return QuillmateError{QuillmateErrorCode::invalid_argument, std::move(message)};
}

void import_group(ImportRun& run, const json::object& group,
                  const AtextSnippetAbbreviations& snippets) {
    const std::size_t set_index = run.begin_set(set_name_of(group));
    for (const AtextCandidate& candidate : candidates_of(group, &snippets)) {
        if (!candidate.refusal.empty()) {
            QuillmateImportSetResult& result = run.set_result(set_index);
            if (candidate.refusal_detail.empty()) {
                QM_LOG_WARN("skipping aText snippet with {}", candidate.refusal);
            } else {
                QM_LOG_WARN("skipping aText snippet {}: {}", candidate.abbreviation,
                            candidate.refusal_detail);
            }
            std::string reason =
                candidate.refusal_detail.empty()
                    ? std::string(candidate.refusal)
                    : fmt::format("{}: {}", candidate.refusal, candidate.refusal_detail);
            result.skipped_rules.push_back(
                {std::string(candidate.abbreviation), std::move(reason)});
            ++result.skipped_count;
            continue;
        }
        ImportCandidate rule;
        rule.abbreviation = candidate.abbreviation;
        rule.expansion = candidate.converted.expansion;
        rule.expansion_type = candidate.converted.expansion_type;
        rule.external_id = candidate.identifier;
        rule.disabled_reason = candidate.converted.disabled_reason;
        run.store(set_index, rule);
    }
    run.end_set(set_index, false);
}

}  // namespace

namespace internal {

json::value parse_atext_document(std::string_view bytes, std::uint64_t max_json) {
    if (bytes.size() >= lz4_signature.size()) {
        const std::size_t window = std::min(bytes.size(), lz4_search_window);
        const std::size_t at = bytes.substr(0, window).find(lz4_signature);
        if (at != std::string_view::npos) {
            const auto decoded = internal::lz4_decompress_frame(bytes.substr(at), max_json);
            if (!decoded || decoded->empty()) {
                throw std::runtime_error(
                    fmt::format("LZ4 decode failed (a damaged frame, or more than {} MiB of JSON)",
                                max_json / (1024 * 1024)));
            }
            std::string_view text = *decoded;
            drop_trailing_nuls(text);
            return parse_strict_json(text);
        }
    }
    if (bytes.starts_with("\xEF\xBB\xBF"))
        bytes.remove_prefix(3);
    drop_trailing_nuls(bytes);
    return parse_strict_json(bytes);
}

bool atext_is_group(const json::object& object) noexcept {
    const json::value* marker = object.if_contains("99");
    if (!marker)
        return false;
    if (const auto* signed_value = marker->if_int64())
        return *signed_value == 1;
    if (const auto* unsigned_value = marker->if_uint64())
        return *unsigned_value == 1;
    if (const auto* real = marker->if_double())
        return *real == 1.0;
    return false;
}

bool atext_group_has_snippets(const json::object& group) noexcept {
    const json::array* children = array_member(group, "13");
    if (!children)
        return false;
    return std::any_of(children->begin(), children->end(), [](const json::value& child) {
        const json::object* object = child.if_object();
        return object && !atext_is_group(*object);
    });
}

void collect_atext_groups(const json::array& array, std::vector<const json::object*>& out) {
    // Groups nest at most as deep as the parser allows (32 levels), so the
    // recursion is bounded.
    for (const json::value& element : array) {
        const json::object* object = element.if_object();
        if (!object || !atext_is_group(*object))
            continue;
        out.push_back(object);
        if (const json::array* children = array_member(*object, "13"))
            collect_atext_groups(*children, out);
    }
}

std::string_view json_string(const json::object& object, std::string_view key) noexcept {
    const json::value* value = object.if_contains(key);
    if (!value)
        return {};
    const json::string* text = value->if_string();
    return text ? std::string_view(*text) : std::string_view{};
}

AtextConvertedSnippet convert_atext_snippet(const json::object& snippet,
                                            const AtextSnippetAbbreviations* snippets) {
    AtextConvertedSnippet converted;
    AtextTranslationOptions options;
    options.snippets = snippets;
    std::string_view kind = json_string(snippet, "3");
    if (kind.empty())
        kind = "t";
    const std::string_view text = json_string(snippet, "4");
    if (kind == "r") {
        const std::string_view html = json_string(snippet, "5");
        if (!html.empty()) {
            converted.expansion =
                "<!-- HTML Expansion-->\n" + translate_atext_json_markers(html, options);
            converted.expansion_type = QuillmateExpansionType::text_html;
        } else {
            converted.expansion = translate_atext_json_markers(text, options);
        }
    } else if (kind == "s") {
        convert_script(snippet, text, converted);
    } else {
        converted.expansion = translate_atext_json_markers(text, options);
    }
    return converted;
}

}  // namespace internal

QuillmateResult<QuillmateImportResult> import_atext_into(QuillmateImportTarget& target,
                                                         std::string_view path,
                                                         std::string_view options_json) {
    auto file = check_import_file(path, "aText", max_import_file_size);
    if (!file)
        return std::unexpected(std::move(file.error()));
    if (std::string refused = verify_ignored_import_options_json(options_json, "aText");
        !refused.empty()) {
        QM_LOG_ERROR("{}", refused);
        return make_error(QuillmateErrorCode::invalid_argument, std::move(refused));
    }

    try {
        const json::value document = parse_atext_document(read_file_bytes(*file));
        const AtextGroups found = groups_of(document);
        if (!found.problem.empty()) {
            QM_LOG_ERROR("{}", found.problem);
            return make_error(QuillmateErrorCode::corrupt, found.problem);
        }
        const auto sets = static_cast<std::size_t>(std::count_if(
            found.groups.begin(), found.groups.end(),
            [](const json::object* group) { return atext_group_has_snippets(*group); }));
        if (sets > max_import_sets) {
            std::string refused = fmt::format(
                "aText document holds {} groups of snippets; an import brings at most {} sets",
                sets, max_import_sets);
            QM_LOG_ERROR("{}", refused);
            return make_error(QuillmateErrorCode::invalid_argument, std::move(refused));
        }
        const AtextSnippetAbbreviations snippets = snippet_abbreviations(found.groups);
        ImportRun run(target.model);
        for (const json::object* group : found.groups) {
            if (atext_group_has_snippets(*group))
                import_group(run, *group, snippets);
        }
        if (auto committed = commit_import(run, target); !committed)
            return std::unexpected(failed(committed.error().message));

        QuillmateImportResult result = run.finish();
        QM_LOG_INFO("aText IMPORT done: {} sets, {} imported, {} skipped",
                    result.imported_sets.size(), result.total_imported_count,
                    result.total_skipped_count);
        return result;
    } catch (const std::exception& error) {
        return std::unexpected(failed(error.what()));
    }
}

QuillmateResult<std::vector<QuillmateImportInspectedSet>> inspect_atext_file(const fs::path& path) {
    auto file = check_import_file(path.string(), "aText", max_import_file_size);
    if (!file)
        return std::unexpected(std::move(file.error()));
    try {
        const json::value document = parse_atext_document(read_file_bytes(*file));
        const AtextGroups found = groups_of(document);
        if (!found.problem.empty())
            return make_error(QuillmateErrorCode::corrupt, found.problem);
        std::vector<QuillmateImportInspectedSet> sets;
        for (const json::object* group : found.groups) {
            if (!atext_group_has_snippets(*group))
                continue;
            std::uint32_t count = 0;
            for (const AtextCandidate& candidate : candidates_of(*group, nullptr)) {
                if (candidate.refusal.empty())
                    ++count;
            }
            if (count > 0)
                sets.push_back({std::string(set_name_of(*group)), count});
        }
        return sets;
    } catch (const std::exception& error) {
        return make_error(QuillmateErrorCode::corrupt, error.what());
    }
}

}  // namespace quillmate
