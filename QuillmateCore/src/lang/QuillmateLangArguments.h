#pragma once
// Cutting the argument of a text function into its parts. The writer of a
// marker picks the delimiter; a marker nested in the argument is stepped over
// whole, so a delimiter inside it never splits the argument. Parts are views
// into the argument; positions and lengths are byte counts.
#include <boost/container/small_vector.hpp>

#include <cstddef>
#include <optional>
#include <string_view>

namespace quillmate::internal {

using QuillmateLangParts = boost::container::small_vector<std::string_view, 4>;

// Tab, line feed, vertical tab, form feed, carriage return and space only.
bool is_quillmate_lang_whitespace(char c) noexcept;
std::size_t length_of_leading_whitespace(std::string_view text) noexcept;

// The first character as a UTF-8 sequence, its length taken from the lead
// byte and cut to the text; empty for the empty text.
std::string_view first_quillmate_lang_codepoint(std::string_view text) noexcept;
// From the last byte that is not a continuation byte to the end (the whole
// text when every byte after the first is one); empty for the empty text.
std::string_view last_quillmate_lang_codepoint(std::string_view text) noexcept;

// The pieces between top-level delimiters. The empty text gives no part; an
// empty delimiter gives the whole text; empty parts are kept only on request.
QuillmateLangParts split_into_parts(std::string_view text, std::string_view delimiter,
                                    bool keep_empty_pieces);

// The first top-level occurrence of `delimiter` at or after `from`; npos when
// there is none, the delimiter is empty or `from` is not inside the text.
std::size_t find_top_level_delimiter(std::string_view text, std::string_view delimiter,
                                     std::size_t from) noexcept;

// The first (or, with `last`, the last) top-level place where the delimiter
// stands twice in a row. Searching on after each find from its second copy,
// a run of three counts twice, so `last` then names the second of the three.
std::size_t find_top_level_double_delimiter(std::string_view text, std::string_view delimiter,
                                            bool last) noexcept;

struct TrailingDelimiterParts {
    std::string_view delimiter;
    QuillmateLangParts parts;
    std::optional<std::string_view> rest;
};

// Reads "[d]part1 d part2 d ... d rest [d]" where d is the last character of
// the text (after leading white space): up to `count` non-empty parts, then
// the rest when all were found. A rest that is longer than the delimiter
// loses one delimiter at either end. A count of 0 reads the delimiter only.
TrailingDelimiterParts parse_trailing_delimiter_parts(std::string_view text, std::size_t count);

}  // namespace quillmate::internal
