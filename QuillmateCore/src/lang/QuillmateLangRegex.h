#pragma once
// Whole-fragment matching for the marker parser's expressions.
#include <string_view>

#include <boost/regex.hpp>

namespace quillmate::internal {

// Whether the expression matches the whole text (default flags: "." also
// matches line breaks). A match that the engine gives up on as too complex
// (pathological text) counts as no match and is logged, so the fragment
// stays literal text instead of failing the compilation.
bool regex_full_match(std::string_view text, boost::cmatch& match, const boost::regex& expression);

// The text of a group; empty when the group did not take part.
std::string_view matched_group(const boost::cmatch& match, int group) noexcept;

}  // namespace quillmate::internal
