#include "lang/QuillmateLangArguments.h"

#include "lang/QuillmateLangFragments.h"
#include "support/UnicodeText.h"

namespace quillmate::internal {
namespace {

constexpr std::size_t argument_npos = std::string_view::npos;

bool is_continuation_byte(char c) noexcept {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x80 && byte <= 0xBF;
}

}  // namespace

bool is_quillmate_lang_whitespace(char c) noexcept {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

std::size_t length_of_leading_whitespace(std::string_view text) noexcept {
    std::size_t length = 0;
    while (length < text.size() && is_quillmate_lang_whitespace(text[length]))
        ++length;
    return length;
}

std::string_view first_quillmate_lang_codepoint(std::string_view text) noexcept {
    if (text.empty())
        return {};
    return text.substr(0, utf8_sequence_length(static_cast<unsigned char>(text[0])));
}

std::string_view last_quillmate_lang_codepoint(std::string_view text) noexcept {
    for (std::size_t i = text.size(); i-- > 1;) {
        if (!is_continuation_byte(text[i]))
            return text.substr(i);
    }
    return text;
}

std::size_t find_top_level_delimiter(std::string_view text, std::string_view delimiter,
                                     std::size_t from) noexcept {
    if (delimiter.empty())
        return argument_npos;
    MarkerEnds ends(text);
    std::size_t i = from;
    while (i < text.size()) {
        if (text[i] == '{') {
            const std::string_view marker = ends.at(i);
            if (!marker.empty()) {
                i += marker.size();
                continue;
            }
        }
        if (text.substr(i).starts_with(delimiter))
            return i;
        ++i;
    }
    return argument_npos;
}

std::size_t find_top_level_double_delimiter(std::string_view text, std::string_view delimiter,
                                            bool last) noexcept {
    if (delimiter.empty())
        return argument_npos;
    const auto is_double_at = [&](std::size_t at) {
        return text.substr(at + delimiter.size()).starts_with(delimiter);
    };
    std::size_t found = argument_npos;
    std::size_t from = 0;
    for (std::size_t at = find_top_level_delimiter(text, delimiter, from); at != argument_npos;
         at = find_top_level_delimiter(text, delimiter, from)) {
        if (is_double_at(at)) {
            if (!last)
                return at;
            found = at;
        }
        from = at + delimiter.size();
    }
    return found;
}

QuillmateLangParts split_into_parts(std::string_view text, std::string_view delimiter,
                                    bool keep_empty_pieces) {
    QuillmateLangParts parts;
    if (text.empty())
        return parts;
    if (delimiter.empty()) {
        parts.push_back(text);
        return parts;
    }
    std::size_t start = 0;
    while (true) {
        const std::size_t at = find_top_level_delimiter(text, delimiter, start);
        const std::string_view part =
            text.substr(start, at == argument_npos ? std::string_view::npos : at - start);
        if (keep_empty_pieces || !part.empty())
            parts.push_back(part);
        if (at == argument_npos)
            break;
        start = at + delimiter.size();
    }
    return parts;
}

TrailingDelimiterParts parse_trailing_delimiter_parts(std::string_view text, std::size_t count) {
    TrailingDelimiterParts result;
    const std::string_view left = text.substr(length_of_leading_whitespace(text));
    if (left.empty())
        return result;
    const std::string_view delimiter = last_quillmate_lang_codepoint(left);
    result.delimiter = delimiter;
    if (count == 0)
        return result;

    std::size_t start = left.starts_with(delimiter) ? delimiter.size() : 0;
    std::size_t last_delimiter = argument_npos;
    while (result.parts.size() < count) {
        const std::size_t at = find_top_level_delimiter(left, delimiter, start);
        if (at == argument_npos || at == start)
            return result;
        result.parts.push_back(left.substr(start, at - start));
        last_delimiter = at;
        start = at + delimiter.size();
    }
    std::string_view rest = left.substr(last_delimiter);
    if (rest.size() > delimiter.size() && rest.ends_with(delimiter)) {
        rest.remove_prefix(delimiter.size());
        rest.remove_suffix(delimiter.size());
    }
    result.rest = rest;
    return result;
}

}  // namespace quillmate::internal
