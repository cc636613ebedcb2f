// Case, Replace and Extract: functions of their argument's marker text whose
// parts are cut at a delimiter that the argument begins with.
#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "lang/QuillmateLangArguments.h"
#include "lang/QuillmateLangTextFunctions.h"
#include "support/QuillmateLog.h"
#include "support/Substrings.h"
#include "support/Utf.h"

namespace quillmate::internal {

namespace {

// The argument without its leading white space, and the delimiter that
// begins what is left (empty when nothing is left).
struct Delimited {
    std::string_view text;
    std::string_view delimiter;
};

Delimited leading_delimiter(std::string_view marker_text) {
    Delimited delimited;
    delimited.text = marker_text.substr(length_of_leading_whitespace(marker_text));
    delimited.delimiter = first_quillmate_lang_codepoint(delimited.text);
    return delimited;
}

// The length of the code point at `at` as decoding reads it (an ill-formed
// sequence counts as one code point).
std::size_t code_point_length(std::string_view text, std::size_t at) {
    return decode_utf8(text, at).length;
}

// The pieces between the first delimiter and the double delimiter at
// `double_at`; none when the text begins with the double delimiter.
std::string_view pairs_part(const Delimited& delimited, std::size_t double_at) {
    const std::size_t from = delimited.delimiter.size();
    return double_at > from ? delimited.text.substr(from, double_at - from) : std::string_view();
}

}  // namespace

std::string_view text_after_double_delimiter(std::string_view rest, std::string_view delimiter) {
    std::size_t at = 0;
    for (int skipped = 0; skipped < 2 && at < rest.size(); ++skipped)
        at += code_point_length(rest, at);
    if (at < rest.size() && !delimiter.empty() &&
        rest.compare(at, delimiter.size(), delimiter) == 0)
        at += code_point_length(rest, at);
    std::string_view text = rest.substr(at);
    if (!text.empty() && !delimiter.empty() && last_quillmate_lang_codepoint(text) == delimiter)
        text.remove_suffix(delimiter.size());
    return text;
}

std::string case_function(std::string_view marker_text, const TextPartEvaluator& evaluate_part) {
    const Delimited delimited = leading_delimiter(marker_text);
    const std::string_view d = delimited.delimiter;
    if (d.empty())
        return {};
    const std::size_t second = find_top_level_delimiter(delimited.text, d, d.size());
    const std::string_view value_part = second == std::string_view::npos
                                            ? delimited.text.substr(d.size())
                                            : delimited.text.substr(d.size(), second - d.size());
    if (value_part.empty())
        return {};

    std::string_view cases;
    if (second != std::string_view::npos) {
        cases = delimited.text.substr(second + d.size());
        if (!cases.empty() && last_quillmate_lang_codepoint(cases) == d)
            cases.remove_suffix(d.size());
    }
    const QuillmateLangParts pieces = split_into_parts(cases, d, true);
    std::unordered_map<std::string_view, std::string_view> results;
    std::string_view default_part;
    for (std::size_t i = 0; i < pieces.size(); i += 2) {
        if (i + 1 == pieces.size()) {
            default_part = pieces[i];
            break;
        }
        if (pieces[i].empty()) {
            QM_LOG_WARN("empty case key for value '{}'", pieces[i + 1]);
            return {};
        }
        results.try_emplace(pieces[i], pieces[i + 1]);
    }

    const std::string value = evaluate_part(value_part);
    const auto found = results.find(value);
    if (found != results.end() && !found->second.empty())
        return evaluate_part(found->second);
    if (!default_part.empty())
        return evaluate_part(default_part);
    return {};
}

std::string replace_function(std::string_view marker_text, const TextPartEvaluator& evaluate_part,
                             std::size_t max_output) {
    const Delimited delimited = leading_delimiter(marker_text);
    const std::string_view d = delimited.delimiter;
    if (d.empty())
        return {};
    const std::size_t double_at = find_top_level_double_delimiter(delimited.text, d, false);
    if (double_at == std::string_view::npos)
        return {};

    const QuillmateLangParts pieces = split_into_parts(pairs_part(delimited, double_at), d, true);
    std::vector<std::pair<std::string, std::string>> pairs;
    for (std::size_t i = 0; i < pieces.size(); i += 2) {
        std::string search = evaluate_part(pieces[i]);
        std::string replacement =
            i + 1 < pieces.size() ? evaluate_part(pieces[i + 1]) : std::string();
        pairs.emplace_back(std::move(search), std::move(replacement));
    }
    std::string text =
        evaluate_part(text_after_double_delimiter(delimited.text.substr(double_at), d));

    for (const auto& [search, replacement] : pairs) {
        if (search.empty() || search == replacement)
            continue;
        // Each occurrence adds the difference in length; refuse before
        // building a text beyond the limit.
        if (replacement.size() > search.size()) {
            std::size_t occurrences = 0;
            for (std::size_t at = text.find(search); at != std::string::npos;
                 at = text.find(search, at + search.size())) {
                ++occurrences;
            }
            const std::size_t growth = replacement.size() - search.size();
            if (occurrences > 0 &&
                (occurrences > (max_output - std::min(max_output, text.size())) / growth)) {
                QM_LOG_WARN("replacing '{}' {} times exceeds the limit of {} bytes", search,
                            occurrences, max_output);
                continue;
            }
        }
        text = str_replace_all(std::move(text), search, replacement);
    }
    return text;
}

std::string_view extract_between_markers(std::string_view text,
                                         std::span<const std::string> markers) {
    if (markers.empty())
        return text;
    if (markers.size() == 1) {
        const std::size_t found = text.find(markers.front());
        return found == std::string_view::npos ? text : text.substr(found + markers.front().size());
    }
    std::size_t position = 0;
    for (std::size_t i = 0; i + 1 < markers.size(); ++i) {
        const std::size_t found = text.find(markers[i], position);
        if (found != std::string_view::npos)
            position = found + markers[i].size();
    }
    const std::size_t end = text.find(markers.back(), position);
    return end == std::string_view::npos ? text.substr(position)
                                         : text.substr(position, end - position);
}

std::string extract_function(std::string_view marker_text, const TextPartEvaluator& evaluate_part) {
    const Delimited delimited = leading_delimiter(marker_text);
    const std::string_view d = delimited.delimiter;
    if (d.empty())
        return {};
    const std::size_t double_at = find_top_level_double_delimiter(delimited.text, d, true);
    if (double_at == std::string_view::npos)
        return {};

    const std::string text =
        evaluate_part(text_after_double_delimiter(delimited.text.substr(double_at), d));
    std::vector<std::string> markers;
    for (const std::string_view piece :
         split_into_parts(pairs_part(delimited, double_at), d, false))
        markers.push_back(evaluate_part(piece));
    return std::string(extract_between_markers(text, markers));
}

}  // namespace quillmate::internal
