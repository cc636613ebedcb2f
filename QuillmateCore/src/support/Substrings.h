#pragma once
// Replacing, splitting and joining byte strings. Nothing here reads code
// points, so any bytes are fine.
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillmate {

// Every occurrence of `search` replaced, left to right; the inserted text is
// never searched again, so occurrences do not overlap ("aaa", "aa" -> "b"
// gives "ba"). Unchanged when `search` is empty or equals `replacement`.
std::string str_replace_all(std::string text, std::string_view search,
                            std::string_view replacement);
void str_replace_all_inplace(std::string& text, std::string_view search,
                             std::string_view replacement);

// Splits at every byte that occurs in `separators`. The pieces are views into
// `text`. Empty input gives no pieces whatever `keep_empty` says.
std::vector<std::string_view> split_string(std::string_view text, std::string_view separators,
                                           bool keep_empty);
// Lines split at CR and LF with empty pieces dropped (so blank lines vanish).
std::vector<std::string_view> split_lines(std::string_view text);

// The texts joined with `separator` between each two.
std::string concatenate_strings(std::span<const std::string_view> pieces,
                                std::string_view separator);
std::string concatenate_strings(std::span<const std::string> pieces, std::string_view separator);

}  // namespace quillmate
