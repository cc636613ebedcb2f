#pragma once
// Writing text from foreign files into template text. What a foreign file
// holds as plain text must stay plain text here: a value holding "}}", a
// brace or a script marker must never turn into live markup. Literal text
// gets the brace escapes ("{." for "{", ".}" for "}"); values inside input
// fields get those and the backslash escapes of choice lists; line breaks
// are refused where a marker cannot hold one.
#include <optional>
#include <string>
#include <string_view>

namespace quillmate::internal {

// Appends `text` so that it reads back as exactly that literal text.
void append_escaped_literal(std::string& out, std::string_view text);
std::string escape_literal(std::string_view text);

// A finished template whose first byte is an escaped "}" reads ".}" there
// literally (the escape needs a byte before it); the bare brace is literal
// at that place, so the escape is dropped.
void finish_escaped_template(std::string& text);

// True when the text holds a CR or LF.
bool holds_line_break(std::string_view text) noexcept;

// A label or a default of an input field: brace-escaped, or no value when it
// holds a line break (the field marker is one line).
std::optional<std::string> escape_field_text(std::string_view text);

// An item of a choice list: brace-escaped and with ":", "|" and "\" escaped
// by a backslash; no value when it holds a line break.
std::optional<std::string> escape_choice_item(std::string_view text);

// True when `marker` reads back as exactly one marker of the template
// language, so that nothing inside it spills into the text around it.
bool is_single_marker(std::string_view marker) noexcept;

}  // namespace quillmate::internal
