#include "lang/QuillmateLangTextFunctionsRegex.h"

#include <charconv>
#include <limits>
#include <utility>

#include <unicode/parseerr.h>
#include <unicode/unistr.h>
#include <unicode/utypes.h>

#include "lang/QuillmateLangArguments.h"
#include "support/NumberText.h"
#include "support/QuillmateLog.h"
#include "support/RandomNumbers.h"

namespace quillmate::internal {

namespace {

// ICU indexes strings with 32-bit offsets; longer text cannot be matched.
std::optional<icu::UnicodeString> to_unicode(std::string_view text) {
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max()))
        return std::nullopt;
    return icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string to_utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

bool is_ascii_digits(std::string_view text) noexcept {
    if (text.empty())
        return false;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

// Decimal digits as an unsigned 64-bit number; no value when too large.
std::optional<std::uint64_t> read_whole_number(std::string_view digits) {
    std::uint64_t value = 0;
    const auto [stop, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || stop != digits.data() + digits.size())
        return std::nullopt;
    return value;
}

struct RegexDelimited {
    std::string_view text;
    std::string_view delimiter;
};

RegexDelimited regex_leading_delimiter(std::string_view marker_text) {
    RegexDelimited delimited;
    delimited.text = marker_text.substr(length_of_leading_whitespace(marker_text));
    delimited.delimiter = first_quillmate_lang_codepoint(delimited.text);
    return delimited;
}

// The pattern, the optional separator and the text of Index, Any and List,
// evaluated in that order; no value when the marker text lacks them.
struct TrailingParts {
    TrailingDelimiterParts parts;
    bool complete = false;
};

TrailingParts read_trailing_parts(std::string_view marker_text, std::size_t count) {
    TrailingParts read{parse_trailing_delimiter_parts(marker_text, count), false};
    read.complete = read.parts.parts.size() == count && read.parts.rest.has_value();
    return read;
}

std::optional<std::vector<std::string>> all_matches(std::string_view pattern, std::string_view text,
                                                    std::int32_t time_limit) {
    const auto compiled = TextPattern::compile(pattern);
    if (!compiled)
        return std::nullopt;
    return compiled->matches_in(text, time_limit);
}

}  // namespace

TextPattern::TextPattern(std::unique_ptr<icu::RegexPattern> pattern)
    : pattern_(std::move(pattern)) {}

std::optional<TextPattern> TextPattern::compile(std::string_view pattern) {
    const auto unicode_pattern = to_unicode(pattern);
    UErrorCode status = unicode_pattern ? U_ZERO_ERROR : U_INDEX_OUTOFBOUNDS_ERROR;
    UParseError parse_error{};
    std::unique_ptr<icu::RegexPattern> compiled;
    if (unicode_pattern)
        compiled.reset(icu::RegexPattern::compile(*unicode_pattern, 0, parse_error, status));
    if (U_FAILURE(status) || !compiled) {
        QM_LOG_WARN("pattern compilation failed: {}", u_errorName(status));
        return std::nullopt;
    }
    return TextPattern(std::move(compiled));
}

std::unique_ptr<icu::RegexMatcher> TextPattern::matcher_for(const icu::UnicodeString& text,
                                                            std::int32_t time_limit) const {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern_->matcher(text, status));
    if (U_SUCCESS(status) && matcher)
        matcher->setTimeLimit(time_limit, status);
    if (U_FAILURE(status) || !matcher) {
        QM_LOG_WARN("matcher creation failed: {}", u_errorName(status));
        return nullptr;
    }
    return matcher;
}

std::optional<bool> TextPattern::finds_in(std::string_view text, std::int32_t time_limit) const {
    const auto subject = to_unicode(text);
    if (!subject) {
        QM_LOG_WARN("matcher creation failed: {}", u_errorName(U_INDEX_OUTOFBOUNDS_ERROR));
        return std::nullopt;
    }
    const auto matcher = matcher_for(*subject, time_limit);
    if (!matcher)
        return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    const bool found = matcher->find(status);
    if (U_FAILURE(status)) {
        QM_LOG_WARN("matching failed: {}", u_errorName(status));
        return std::nullopt;
    }
    return found;
}

std::optional<std::size_t> TextPattern::count_in(std::string_view text,
                                                 std::int32_t time_limit) const {
    const auto subject = to_unicode(text);
    if (!subject) {
        QM_LOG_WARN("matcher creation failed: {}", u_errorName(U_INDEX_OUTOFBOUNDS_ERROR));
        return std::nullopt;
    }
    const auto matcher = matcher_for(*subject, time_limit);
    if (!matcher)
        return std::nullopt;
    std::size_t count = 0;
    UErrorCode status = U_ZERO_ERROR;
    while (matcher->find(status))
        ++count;
    if (U_FAILURE(status)) {
        QM_LOG_WARN("matching failed: {}", u_errorName(status));
        return std::nullopt;
    }
    return count;
}

std::optional<std::vector<std::string>> TextPattern::matches_in(std::string_view text,
                                                                std::int32_t time_limit) const {
    const auto subject = to_unicode(text);
    if (!subject) {
        QM_LOG_WARN("matcher creation failed: {}", u_errorName(U_INDEX_OUTOFBOUNDS_ERROR));
        return std::nullopt;
    }
    const auto matcher = matcher_for(*subject, time_limit);
    if (!matcher)
        return std::nullopt;
    std::vector<std::string> matches;
    UErrorCode status = U_ZERO_ERROR;
    while (matcher->find(status)) {
        const int32_t start = matcher->start(status);
        if (U_FAILURE(status)) {
            QM_LOG_WARN("retrieving start index failed: {}", u_errorName(status));
            return std::nullopt;
        }
        const int32_t end = matcher->end(status);
        if (U_FAILURE(status)) {
            QM_LOG_WARN("retrieving end index failed: {}", u_errorName(status));
            return std::nullopt;
        }
        icu::UnicodeString matched;
        subject->extractBetween(start, end, matched);
        matches.push_back(to_utf8(matched));
    }
    if (U_FAILURE(status)) {
        QM_LOG_WARN("matching failed: {}", u_errorName(status));
        return std::nullopt;
    }
    return matches;
}

std::optional<std::string> TextPattern::replace_in(std::string_view text,
                                                   std::string_view replacement,
                                                   std::int32_t time_limit,
                                                   std::size_t max_output) const {
    const auto subject = to_unicode(text);
    const auto unicode_replacement = to_unicode(replacement);
    if (!subject || !unicode_replacement) {
        QM_LOG_WARN("matcher creation failed: {}", u_errorName(U_INDEX_OUTOFBOUNDS_ERROR));
        return std::nullopt;
    }
    const auto matcher = matcher_for(*subject, time_limit);
    if (!matcher)
        return std::nullopt;
    icu::UnicodeString result;
    UErrorCode status = U_ZERO_ERROR;
    while (matcher->find(status)) {
        matcher->appendReplacement(result, *unicode_replacement, status);
        if (U_FAILURE(status))
            break;
        // Every UTF-16 unit takes at least one byte of UTF-8.
        if (static_cast<std::size_t>(result.length()) > max_output) {
            QM_LOG_WARN("replacement failed: result exceeds the limit of {} bytes", max_output);
            return std::nullopt;
        }
    }
    if (U_FAILURE(status)) {
        QM_LOG_WARN("replacement failed: {}", u_errorName(status));
        return std::nullopt;
    }
    matcher->appendTail(result);
    std::string out = to_utf8(result);
    if (out.size() > max_output) {
        QM_LOG_WARN("replacement failed: result exceeds the limit of {} bytes", max_output);
        return std::nullopt;
    }
    return out;
}

std::string regex_function(std::string_view marker_text, const TextPartEvaluator& evaluate_part,
                           std::int32_t time_limit, std::size_t max_output) {
    const RegexDelimited delimited = regex_leading_delimiter(marker_text);
    const std::string_view d = delimited.delimiter;
    if (d.empty())
        return {};
    const std::size_t double_at = find_top_level_double_delimiter(delimited.text, d, true);
    if (double_at == std::string_view::npos)
        return {};

    const std::string_view pairs_text = double_at > d.size()
                                            ? delimited.text.substr(d.size(), double_at - d.size())
                                            : std::string_view();
    const QuillmateLangParts pieces = split_into_parts(pairs_text, d, true);
    std::vector<std::pair<std::string, std::string>> pairs;
    for (std::size_t i = 0; i < pieces.size(); i += 2) {
        std::string pattern = evaluate_part(pieces[i]);
        if (i + 1 == pieces.size()) {
            pairs.emplace_back(std::move(pattern), std::string());
            break;
        }
        if (pattern.empty()) {
            QM_LOG_WARN("empty regex key for value '{}'", pieces[i + 1]);
            return {};
        }
        pairs.emplace_back(std::move(pattern), evaluate_part(pieces[i + 1]));
    }
    std::string text =
        evaluate_part(text_after_double_delimiter(delimited.text.substr(double_at), d));

    for (const auto& [pattern, replacement] : pairs) {
        const auto compiled = TextPattern::compile(pattern);
        if (!compiled)
            continue;
        if (auto replaced = compiled->replace_in(text, replacement, time_limit, max_output))
            text = std::move(*replaced);
    }
    return text;
}

std::string count_function(std::string_view marker_text, const TextPartEvaluator& evaluate_part,
                           std::int32_t time_limit) {
    const RegexDelimited delimited = regex_leading_delimiter(marker_text);
    const std::string_view d = delimited.delimiter;
    if (d.empty() || delimited.text == d)
        return "0";
    const std::size_t second = find_top_level_delimiter(delimited.text, d, d.size());
    const std::string_view pattern_part = second == std::string_view::npos
                                              ? delimited.text.substr(d.size())
                                              : delimited.text.substr(d.size(), second - d.size());
    if (pattern_part.empty())
        return "0";
    std::string_view text_part;
    if (second != std::string_view::npos) {
        std::string_view rest = delimited.text.substr(second);
        if (rest.size() > d.size() && last_quillmate_lang_codepoint(rest) == d)
            rest.remove_suffix(d.size());
        text_part = rest.substr(d.size());
    }

    const std::string pattern = evaluate_part(pattern_part);
    const std::string text = evaluate_part(text_part);
    const auto compiled = TextPattern::compile(pattern);
    if (!compiled)
        return "0";
    const auto count = compiled->count_in(text, time_limit);
    return count ? std::to_string(*count) : "0";
}

std::string choose_function(std::string_view marker_text, const TextPartEvaluator& evaluate_part,
                            std::int32_t time_limit) {
    if (marker_text.empty())
        return {};
    const std::string_view d = last_quillmate_lang_codepoint(marker_text);
    const std::size_t criterion_at = length_of_leading_whitespace(marker_text);
    const std::size_t first = find_top_level_delimiter(marker_text, d, criterion_at);
    if (first == std::string_view::npos || first + d.size() >= marker_text.size())
        return {};
    const std::string_view criterion = marker_text.substr(criterion_at, first - criterion_at);
    const QuillmateLangParts alternatives = split_into_parts(marker_text.substr(first), d, false);

    const std::string choice = evaluate_part(criterion);
    if (choice.empty())
        return {};
    if (string_is_number(choice)) {
        const bool negative = choice.front() == '-';
        const std::string_view digits = std::string_view(choice).substr(negative ? 1 : 0);
        const auto number = is_ascii_digits(digits) ? read_whole_number(digits) : std::nullopt;
        if (!number) {
            QM_LOG_WARN("choice '{}' is not a whole number", choice);
            return {};
        }
        if (negative || *number == 0 || *number > alternatives.size())
            return {};
        return evaluate_part(alternatives[*number - 1]);
    }
    if (choice == "*") {
        if (alternatives.empty())
            return {};
        return evaluate_part(alternatives[get_random_number(0, alternatives.size() - 1)]);
    }
    const auto compiled = TextPattern::compile(choice);
    if (!compiled)
        return {};
    for (const std::string_view alternative : alternatives) {
        std::string text = evaluate_part(alternative);
        const auto found = compiled->finds_in(text, time_limit);
        if (!found)
            return {};
        if (*found)
            return text;
    }
    return {};
}

std::string index_function(std::string_view marker_text, const TextPartEvaluator& evaluate_part,
                           std::int32_t time_limit) {
    const TrailingParts read = read_trailing_parts(marker_text, 2);
    if (!read.complete)
        return {};
    const std::string index_text = evaluate_part(read.parts.parts[0]);
    if (!is_ascii_digits(index_text))
        return {};
    const std::size_t significant = index_text.find_first_not_of('0');
    const auto index = significant == std::string::npos
                           ? std::optional<std::uint64_t>(0)
                           : read_whole_number(std::string_view(index_text).substr(significant));
    if (!index)
        return {};
    const std::string pattern = evaluate_part(read.parts.parts[1]);
    const std::string text = evaluate_part(*read.parts.rest);
    const auto matches = all_matches(pattern, text, time_limit);
    if (!matches || *index == 0 || *index > matches->size())
        return {};
    return (*matches)[*index - 1];
}

std::string any_function(std::string_view marker_text, const TextPartEvaluator& evaluate_part,
                         std::int32_t time_limit) {
    const TrailingParts read = read_trailing_parts(marker_text, 1);
    if (!read.complete)
        return {};
    const std::string pattern = evaluate_part(read.parts.parts[0]);
    const std::string text = evaluate_part(*read.parts.rest);
    const auto matches = all_matches(pattern, text, time_limit);
    if (!matches || matches->empty())
        return {};
    return (*matches)[get_random_number(0, matches->size() - 1)];
}

std::string list_function(std::string_view marker_text, const TextPartEvaluator& evaluate_part,
                          std::int32_t time_limit, std::size_t max_output) {
    const TrailingParts read = read_trailing_parts(marker_text, 2);
    if (!read.complete)
        return {};
    const std::string pattern = evaluate_part(read.parts.parts[0]);
    const std::string separator = evaluate_part(read.parts.parts[1]);
    const std::string text = evaluate_part(*read.parts.rest);
    const auto matches = all_matches(pattern, text, time_limit);
    if (!matches || matches->empty())
        return {};
    std::size_t size = 0;
    for (const std::string& match : *matches)
        size += match.size();
    // Many empty matches and a long separator could otherwise ask for far
    // more memory than the text.
    if (separator.size() > 0 &&
        matches->size() - 1 > (max_output - std::min(max_output, size)) / separator.size()) {
        QM_LOG_WARN("list of {} matches exceeds the limit of {} bytes", matches->size(),
                    max_output);
        return {};
    }
    std::string out;
    out.reserve(size + separator.size() * (matches->size() - 1));
    for (std::size_t i = 0; i < matches->size(); ++i) {
        if (i > 0)
            out += separator;
        out += (*matches)[i];
    }
    return out;
}

}  // namespace quillmate::internal
