#pragma once
// Input-field markers: text fields, check-box options, lists of choices and
// the form's headings, descriptions and separators, with the escapes of
// choice lists.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lang/QuillmateLangNode.h"

namespace quillmate::internal {

// The raw items of a choice list, split at every "|" that no backslash
// escapes. Escapes stay in the items. Empty items between separators are
// kept; a trailing empty item (a list ending in "|", or the empty list) is not.
std::vector<std::string_view> parse_choices_with_escapes(std::string_view text);

// (choice, output value) of one raw item: white space stripped from both
// ends, split at the first unescaped ":" (both halves unescaped, not stripped
// again), or the whole item unescaped as both when it has no colon.
std::pair<std::string, std::string> parse_single_choice_with_escapes(std::string_view item);

// "\:", "\\" and "\|" stand for the character; any other backslash stays.
std::string unescape_string(std::string_view text);

// The node of an input-field marker, or null when the fragment is none.
// The separator "{{?--}}" is recognised by the parser's table of fixed
// markers, not here.
QuillmateLangNodePtr compile_input_field(std::string_view fragment);

}  // namespace quillmate::internal
