#pragma once
// aText writes its placeholders (date, cursor, clipboard, fill-in fields,
// keystrokes, nested snippets) as "<atext type=... />" tags inside a
// snippet's text. These functions rewrite each tag into a marker of the
// template language and keep all other text as literal text. What the
// template language cannot express becomes a visible notice starting with
// "{{--UNSUPPORTED: " or "{{--UNKNOWN aText MARKER: ", so the user sees what
// was lost.
//
// Everything that comes from the file is written so that it reads back as
// what it was: literal text and attribute values get the template escapes,
// so a value holding a brace can never open or close a marker.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace quillmate::internal {

// aText snippet identifier -> abbreviation of the rule imported for it in
// the same run; a snippet tag is translated through this map.
using AtextSnippetAbbreviations = std::map<std::string, std::string, std::less<>>;

struct AtextTranslationOptions {
    // Null or without the identifier: a snippet tag becomes a notice.
    const AtextSnippetAbbreviations* snippets = nullptr;
    // False for script bodies: a script marker takes its text as it stands,
    // so escapes would end up inside the script.
    bool escape_literal_text = true;
};

std::string translate_atext_json_markers(std::string_view text,
                                         const AtextTranslationOptions& options = {});

// The value of ` name="value"` in the tag text, taken as it stands (no
// entity decoding); no value when the attribute or its closing quote is
// missing.
std::optional<std::string_view> atext_marker_attribute(std::string_view tag,
                                                       std::string_view name) noexcept;

// The translation of a "date", "time" or "datetime" tag.
std::string atext_datetime_marker(std::string_view tag, std::string_view type);

// An ICU date pattern as date markers, in one left-to-right scan that tries
// the longest pattern first at each position; quoted runs are literal text
// ("''" is one quote), everything else stays as it is (escaped).
std::string atext_date_pattern_to_markers(std::string_view pattern);

}  // namespace quillmate::internal
