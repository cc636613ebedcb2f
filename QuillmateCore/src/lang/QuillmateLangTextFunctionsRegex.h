#pragma once
// The text functions that apply regular expressions (Regex, Count, Choose,
// Index, Any, List) and the matching they share: ICU patterns with default
// flags, matched over UTF-16 with a time limit on every match operation, so
// that a pattern with catastrophic backtracking gives the function's failure
// result instead of stalling the expansion. Failures are logged as warnings
// and never raised.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/regex.h>

#include "lang/QuillmateLangTextFunctions.h"

namespace quillmate::internal {

// ICU's time-limit units (steps of the match engine, each on the order of a
// millisecond) allowed for one match operation.
inline constexpr std::int32_t kRegexTimeLimit = 2000;

// A compiled pattern. Every operation runs its own matcher with the time
// limit and logs what fails: "matcher creation failed: {}", the caller's
// failure message for a failed match, "retrieving start index failed: {}",
// "retrieving end index failed: {}".
class TextPattern {
  public:
    // No value, with the warning "pattern compilation failed: {}", when ICU
    // refuses the pattern.
    static std::optional<TextPattern> compile(std::string_view pattern);

    // Whether the pattern matches somewhere in the text; no value on failure.
    std::optional<bool> finds_in(std::string_view text, std::int32_t time_limit) const;

    // The number of matches; no value on failure.
    std::optional<std::size_t> count_in(std::string_view text, std::int32_t time_limit) const;

    // Every match in order; no value on failure.
    std::optional<std::vector<std::string>> matches_in(std::string_view text,
                                                       std::int32_t time_limit) const;

    // Every match replaced by the replacement, whose $n and ${name} insert
    // groups; no value ("replacement failed: {}") when a match operation or a
    // group reference fails or the result would exceed `max_output` bytes.
    std::optional<std::string> replace_in(std::string_view text, std::string_view replacement,
                                          std::int32_t time_limit, std::size_t max_output) const;

  private:
    explicit TextPattern(std::unique_ptr<icu::RegexPattern> pattern);
    std::unique_ptr<icu::RegexMatcher> matcher_for(const icu::UnicodeString& text,
                                                   std::int32_t time_limit) const;

    std::unique_ptr<icu::RegexPattern> pattern_;
};

// d pattern d replacement ... d d text [d], the last double delimiter
// starting the text: each pair rewrites the text in turn; a pair that fails
// leaves it as it was. A pattern left over has an empty replacement. No
// double delimiter, or a pattern with a replacement that evaluates to empty
// text, gives empty text.
std::string regex_function(std::string_view marker_text, const TextPartEvaluator& evaluate_part,
                           std::int32_t time_limit, std::size_t max_output);

// d pattern d text [d]: the number of matches in decimal; "0" on any failure.
std::string count_function(std::string_view marker_text, const TextPartEvaluator& evaluate_part,
                           std::int32_t time_limit);

// The four functions below take their delimiter d from the last character of
// the marker text; their output is empty on every failure.

// criterion d alternative d ... d: a whole number picks that alternative
// (from 1), "*" one at random, any other text is a pattern that picks the
// first alternative it matches in. Empty alternatives do not count.
std::string choose_function(std::string_view marker_text, const TextPartEvaluator& evaluate_part,
                            std::int32_t time_limit);

// [d] n d pattern d text d: the n-th match (from 1).
std::string index_function(std::string_view marker_text, const TextPartEvaluator& evaluate_part,
                           std::int32_t time_limit);

// [d] pattern d text d: one of the matches at random.
std::string any_function(std::string_view marker_text, const TextPartEvaluator& evaluate_part,
                         std::int32_t time_limit);

// [d] pattern d separator d text d: every match, joined with the separator.
std::string list_function(std::string_view marker_text, const TextPartEvaluator& evaluate_part,
                          std::int32_t time_limit, std::size_t max_output);

}  // namespace quillmate::internal
