#pragma once
// Base64 with the standard alphabet (A-Z a-z 0-9 + /) and "=" padding.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quillmate::internal {

// Padded, without line breaks.
std::string base64_encode(std::string_view bytes);
void base64_encode_append(std::string& out, std::string_view bytes);
constexpr std::size_t base64_encoded_length(std::size_t byte_count) noexcept {
    return (byte_count + 2) / 3 * 4;
}

// Forgiving decoding: ASCII white space (TAB, LF, FF, CR, space) is skipped
// anywhere, the final "=" padding may be missing, and bits left over in the
// final group are ignored. Any other character, padding that is not at the
// very end or does not complete a group of four, and a final group of one
// character give no value.
std::optional<std::string> base64_decode(std::string_view text);

// True exactly when base64_decode gives a value.
bool is_valid_base64(std::string_view text);

// The lenient one-pass shape test used by verifiers: alphabet characters and
// TAB/LF/CR/space; then optionally one or two "="; then only white space
// (TAB, LF, VT, FF, CR, space). Group sizes are not checked ("A" passes).
bool has_base64_shape(std::string_view text);

}  // namespace quillmate::internal
