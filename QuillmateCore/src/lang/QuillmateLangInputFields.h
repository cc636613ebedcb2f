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

// The parts of a value field's marker "{{[name=]?label[//#n][(choices)][<default>]}}"
// (white space allowed around the parts), each as written, brackets and
// "//#" included; `matched` false when the fragment is not such a marker.
// The label is the shortest text after which the optional parts and the
// closing braces read the rest of the marker. One scan with a few passes, so
// the time grows with the marker's length whatever its content.
struct InputValueFieldMarker {
    bool matched = false;
    std::string_view variable_name;
    std::string_view label_name;
    std::string_view number_of_lines;  // "//#7", or empty
    std::string_view choices;          // "(a|b)", or empty
    bool has_default = false;
    std::string_view default_value;  // "<text>", or empty
};
InputValueFieldMarker scan_input_value_field(std::string_view fragment);

// The node of an input-field marker, or null when the fragment is none.
// The separator "{{?--}}" is recognised by the parser's table of fixed
// markers, not here.
QuillmateLangNodePtr compile_input_field(std::string_view fragment);

}  // namespace quillmate::internal
