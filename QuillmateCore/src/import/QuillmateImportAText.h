#pragma once
// Importing an aText library: its JSON export, or the same JSON inside an
// LZ4 frame behind a short header. Every group that holds snippets becomes a
// set named after the group (nested groups become sets of their own), every
// snippet a rule with aText's tags rewritten into markers. Script snippets
// arrive disabled and are named in the result, so that the user enables
// only what they trust.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/value.hpp>

#include "import/QuillmateImportATextMarkers.h"
#include "import/QuillmateImportFramework.h"
#include "model/QuillmateEnums.h"
#include "model/QuillmateImportTypes.h"
#include "support/QuillmateError.h"

namespace quillmate {

// The most JSON an LZ4-packed document may expand to (64 MiB): a small
// crafted file must not make the import allocate without bound.
inline constexpr std::uint64_t max_atext_json_size = 64ull * 1024 * 1024;

// Runs the whole aText import against the target. The result record, or the
// error whose message is the text the caller returns ("aText file does not
// exist", the options' check text, "aText JSON has no groups array (key
// '4')", "aText import failed, ...").
QuillmateResult<QuillmateImportResult> import_atext_into(QuillmateImportTarget& target,
                                                         std::string_view path,
                                                         std::string_view options_json);

// Per set an import would fill, its name and how many snippets the import
// would try to take (rules that already exist are not subtracted); nothing
// is changed. An unreadable or malformed document is an error.
QuillmateResult<std::vector<QuillmateImportInspectedSet>> inspect_atext_file(
    const std::filesystem::path& path);

namespace internal {

// The document's JSON: an LZ4 frame whose signature starts within the first
// 512 bytes is decoded (at most max_json bytes), else the bytes are taken as
// they are without a leading byte-order mark; trailing NUL bytes are
// dropped; the JSON is parsed strictly. Throws std::runtime_error with the
// reason ("LZ4 decode failed...", the parser's message).
boost::json::value parse_atext_document(std::string_view bytes,
                                        std::uint64_t max_json = max_atext_json_size);

// An object whose "99" holds the number 1.
bool atext_is_group(const boost::json::object& object) noexcept;

// True when the group's "13" holds at least one object that is not a group.
bool atext_group_has_snippets(const boost::json::object& group) noexcept;

// Every group reachable through groups, depth first, each before the groups
// inside it.
void collect_atext_groups(const boost::json::array& array,
                          std::vector<const boost::json::object*>& out);

// The string under `key`, or empty text when it is missing or no string.
std::string_view json_string(const boost::json::object& object, std::string_view key) noexcept;

// One snippet as rule text.
struct AtextConvertedSnippet {
    std::string expansion;
    QuillmateExpansionType expansion_type = QuillmateExpansionType::text_plain;
    // Non-empty for a script: the rule arrives disabled, and this says why
    // (naming the interpreter a Python script asks for).
    std::string disabled_reason;
    // Non-empty when the snippet cannot become a rule.
    std::string problem;
};

AtextConvertedSnippet convert_atext_snippet(const boost::json::object& snippet,
                                            const AtextSnippetAbbreviations* snippets = nullptr);

}  // namespace internal

}  // namespace quillmate
