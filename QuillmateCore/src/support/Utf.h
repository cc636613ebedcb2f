#pragma once
// UTF-8, UTF-16 and UTF-32 validation and conversion. Every converter that
// returns an optional gives no value for ill-formed input; the lossy forms
// replace each ill-formed sequence by U+FFFD instead.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quillmate::internal {

inline constexpr char32_t kReplacementCharacter = U'\uFFFD';
// The UTF-8 byte-order mark some editors put at the start of a text file.
inline constexpr std::string_view utf8_byte_order_mark = "\xEF\xBB\xBF";

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF,
// no truncated sequences.
bool is_valid_utf8(std::string_view text);

// True when the text holds no unpaired surrogate.
bool is_valid_utf16(std::u16string_view text);

// True when every unit is a scalar value (no surrogate, nothing above U+10FFFF).
bool is_valid_utf32(std::u32string_view text);

std::optional<std::u16string> utf8_to_utf16(std::string_view text);
std::optional<std::u32string> utf8_to_utf32(std::string_view text);
std::optional<std::string> utf16_to_utf8(std::u16string_view text);
std::optional<std::string> utf32_to_utf8(std::u32string_view text);
// Wide strings hold one code point per unit on this platform (UTF-32).
std::optional<std::wstring> utf8_to_wstring(std::string_view text);
std::optional<std::string> wstring_to_utf8(std::wstring_view text);

// Unpaired surrogates become U+FFFD.
std::string utf16_to_utf8_lossy(std::u16string_view text);

// Each maximal ill-formed subpart becomes one U+FFFD (the Unicode standard's
// recommended practice), so the result is always valid UTF-8.
std::string utf8_replace_invalid(std::string_view text);

// UTF-8 to UTF-32 with each maximal ill-formed subpart read as U+FFFD.
std::u32string utf8_to_utf32_lossy(std::string_view text);

// Decodes one code point at `offset`. Returns the code point and the number of
// bytes it took; an ill-formed sequence gives U+FFFD and the length of its
// maximal subpart (at least 1). `offset` must be below text.size().
struct DecodedCodePoint {
    char32_t code_point;
    std::size_t length;
};
DecodedCodePoint decode_utf8(std::string_view text, std::size_t offset) noexcept;

// Decodes the code point that ends right before `end` (end > 0), with the same
// replacement rule as decode_utf8; `length` is how far back it starts. An end
// of 0 or past the text gives U+FFFD with length 0 (nothing was read).
DecodedCodePoint decode_utf8_backward(std::string_view text, std::size_t end) noexcept;

// Appends the UTF-8 form of a scalar value; anything else is written as U+FFFD.
void append_utf8(std::string& out, char32_t code_point);

}  // namespace quillmate::internal
