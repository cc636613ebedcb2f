#include "import/QuillmateImportEscape.h"

#include "lang/QuillmateLangFragments.h"
#include "support/TextCodecs.h"

namespace quillmate::internal {

void append_escaped_literal(std::string& out, std::string_view text) {
    out.reserve(out.size() + text.size());
    for (const char c : text) {
        if (c == '{') {
            out += "{.";
        } else if (c == '}') {
            out += ".}";
        } else {
            out += c;
        }
    }
}

std::string escape_literal(std::string_view text) {
    std::string out;
    append_escaped_literal(out, text);
    return out;
}

void finish_escaped_template(std::string& text) {
    // No literal "." can produce ".}" at the start: a literal dot before a
    // literal brace is written "..}".
    if (text.starts_with(".}"))
        text.erase(0, 1);
}

bool holds_line_break(std::string_view text) noexcept {
    return text.find_first_of("\r\n") != std::string_view::npos;
}

std::optional<std::string> escape_field_text(std::string_view text) {
    if (holds_line_break(text))
        return std::nullopt;
    return escape_literal(text);
}

std::optional<std::string> escape_choice_item(std::string_view text) {
    if (holds_line_break(text))
        return std::nullopt;
    return escape_literal(escape_for_quillmate_lang(text));
}

bool is_single_marker(std::string_view marker) noexcept {
    return !marker.empty() && find_marker_end(marker).size() == marker.size();
}

}  // namespace quillmate::internal
