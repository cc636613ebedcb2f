#pragma once
// Byte/text codecs: hexadecimal, quoted-printable, HTML character
// references, C-style quoting, template-language escaping and URI escaping.
// Base64 is in support/Base64.h.
// Decoders signal bad input by an empty result (or leave text unchanged where
// said); nothing here throws for bad input.
#include <string>
#include <string_view>

namespace quillmate {

// Two lower-case hexadecimal digits per byte.
std::string hex_encode_string(std::string_view bytes);
// Pairs of hexadecimal digits (either case) to bytes; empty for odd length or
// a character that is not a hexadecimal digit.
std::string hex_decode_string(std::string_view text);

// True when every byte is below 127 (empty text is true).
bool string_is_quoted_printable(std::string_view text);
// Every byte outside printable ASCII and every "=" as =XX; soft line breaks
// keep lines at 75 characters before the break's "=".
std::string quoted_printable_encode_string(std::string_view bytes);
// Never fails: anything that is not a valid escape or soft break is kept.
std::string quoted_printable_decode_string(std::string_view text);

// Named (HTML5) and numeric character references that end with ";" are
// replaced by their characters; numeric values 0, surrogates and values above
// U+10FFFF give U+FFFD; anything else stays. Text that is not valid UTF-8
// gives empty text.
std::string decode_html_entities(std::string_view text);

// A double-quoted C literal: the usual backslash escapes, printable ASCII as
// is, and every other byte as \X followed by two upper-case hex digits.
std::string c_quoted_string(std::string_view bytes);

// A backslash before every ":", "\" and "|", the template language's specials.
std::string escape_for_quillmate_lang(std::string_view text);

// Percent-encoding for URI paths: letters, digits and - . / _ ~ are kept,
// every other byte becomes %XX (upper-case hex).
std::string uri_escape(std::string_view bytes);

}  // namespace quillmate
