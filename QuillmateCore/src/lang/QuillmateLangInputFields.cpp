#include "lang/QuillmateLangInputFields.h"

#include <cstddef>
#include <vector>

#include "lang/QuillmateLangNodeInputFields.h"
#include "lang/QuillmateLangParser.h"
#include "lang/QuillmateLangRegex.h"
#include "support/UnicodeText.h"

namespace quillmate::internal {
namespace {

constexpr std::size_t field_npos = std::string_view::npos;

const boost::regex& input_heading_regex() {
    static const boost::regex expression(R"(^{{\?\*(.*?)\*}}$)");
    return expression;
}

const boost::regex& input_description_regex() {
    static const boost::regex expression(R"(^{{\?_(.*?)_}}$)");
    return expression;
}

bool is_choice_whitespace(char c) noexcept {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

std::string_view strip_choice_whitespace(std::string_view text) noexcept {
    while (!text.empty() && is_choice_whitespace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_choice_whitespace(text.back()))
        text.remove_suffix(1);
    return text;
}

std::size_t find_unescaped(std::string_view text, char wanted) noexcept {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\') {
            ++i;
        } else if (text[i] == wanted) {
            return i;
        }
    }
    return field_npos;
}

// The parts of a value field's marker as the expression reads them.
struct ValueFieldParts {
    std::string_view text;
    std::string_view variable_name;
    std::string_view label_name;
    std::string_view number_of_lines;
    std::string_view choices_text;
    bool use_default_value = false;
    std::string_view default_text;
};

// An empty label with "1:", "0:" and "|" in its parentheses is an option read
// without escapes: each value runs from behind its "1:" or "0:" to the first
// "|" (or to the end when that "|" lies before it, or for the later value).
QuillmateLangNodePtr make_unlabelled_option(const ValueFieldParts& parts,
                                            QuillmateLangNodePtr default_value) {
    const std::string_view choices = parts.choices_text;
    const std::size_t p1 = choices.find("1:");
    const std::size_t p0 = choices.find("0:");
    const std::size_t bar = choices.find('|');
    const auto value_up_to_bar = [&](std::size_t start) {
        return bar < start ? choices.substr(start) : choices.substr(start, bar - start);
    };
    std::string_view selected;
    std::string_view unselected;
    if (p1 < p0) {
        selected = value_up_to_bar(p1 + 2);
        unselected = choices.substr(p0 + 2);
    } else {
        unselected = value_up_to_bar(p0 + 2);
        selected = choices.substr(p1 + 2);
    }
    return std::make_unique<QuillmateInputFieldOption>(
        std::string(parts.text), std::string(parts.variable_name), std::string(parts.label_name),
        std::string(selected), std::string(unselected), parts.use_default_value,
        std::move(default_value));
}

QuillmateLangNodePtr make_choice_field(const ValueFieldParts& parts,
                                       QuillmateLangNodePtr default_value) {
    const std::vector<std::string_view> items = parse_choices_with_escapes(parts.choices_text);
    if (items.size() == 2) {
        auto first = parse_single_choice_with_escapes(items[0]);
        auto second = parse_single_choice_with_escapes(items[1]);
        if (first.first == "0" && second.first == "1")
            std::swap(first, second);
        if (first.first == "1" && second.first == "0") {
            return std::make_unique<QuillmateInputFieldOption>(
                std::string(parts.text), std::string(parts.variable_name),
                std::string(parts.label_name), std::move(first.second), std::move(second.second),
                parts.use_default_value, std::move(default_value));
        }
    }
    std::vector<QuillmateInputChoice> choices;
    choices.reserve(items.size());
    bool combobox = false;
    for (const std::string_view item : items) {
        if (is_ellipsis_string(item)) {
            combobox = true;
        } else {
            choices.push_back(parse_single_choice_with_escapes(item));
        }
    }
    return std::make_unique<QuillmateInputFieldAlternatives>(
        std::string(parts.text), std::string(parts.variable_name), std::string(parts.label_name),
        std::move(choices), combobox, ",", std::move(default_value), parts.use_default_value);
}

QuillmateLangNodePtr make_value_field(const ValueFieldParts& parts) {
    QuillmateLangNodePtr default_value;
    if (parts.use_default_value)
        default_value = compile_quillmate_lang(parts.default_text);

    const std::string_view choices = parts.choices_text;
    if (!parts.label_name.empty() && choices.find('|') != field_npos) {
        return make_choice_field(parts, std::move(default_value));
    }
    if (parts.label_name.empty() && choices.find("1:") != field_npos &&
        choices.find("0:") != field_npos && choices.find('|') != field_npos) {
        return make_unlabelled_option(parts, std::move(default_value));
    }
    return std::make_unique<QuillmateInputFieldText>(
        std::string(parts.text), std::string(parts.variable_name), std::string(parts.label_name),
        std::string(parts.number_of_lines), std::string(choices), std::move(default_value));
}

// Group text without its first `head` and last `tail` bytes.
std::string_view inner_of(std::string_view group, std::size_t head, std::size_t tail) noexcept {
    if (group.size() < head + tail)
        return {};
    return group.substr(head, group.size() - head - tail);
}

}  // namespace

std::vector<std::string_view> parse_choices_with_escapes(std::string_view text) {
    std::vector<std::string_view> items;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\') {
            ++i;
        } else if (text[i] == '|') {
            items.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    if (start < text.size())
        items.push_back(text.substr(start));
    return items;
}

std::pair<std::string, std::string> parse_single_choice_with_escapes(std::string_view item) {
    const std::string_view stripped = strip_choice_whitespace(item);
    const std::size_t colon = find_unescaped(stripped, ':');
    if (colon == field_npos) {
        std::string both = unescape_string(stripped);
        return {both, both};
    }
    return {unescape_string(stripped.substr(0, colon)),
            unescape_string(stripped.substr(colon + 1))};
}

std::string unescape_string(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() &&
            (text[i + 1] == ':' || text[i + 1] == '\\' || text[i + 1] == '|')) {
            ++i;
        }
        out.push_back(text[i]);
    }
    return out;
}

// The marker is read as the expression
//   {{\s*(?:(NAME)\s*=)?\?\s*(.*?)\s*(//#\d+)?\s*(\(.*?\))?\s*(<.*?>)?\s*}}
// would read it with its leftmost, shortest-label priorities, without the
// backtracking that makes such an expression slow on long markers: what may
// follow each position is worked out once, from the end of the marker.
InputValueFieldMarker scan_input_value_field(std::string_view f) {
    constexpr auto is_space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    constexpr auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
    constexpr auto is_name_start = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    };
    constexpr auto is_name = [is_name_start, is_digit](char c) {
        return is_name_start(c) || is_digit(c);
    };
    InputValueFieldMarker marker;
    const std::size_t n = f.size();
    if (n < 5 || !f.starts_with("{{") || !f.ends_with("}}"))
        return marker;

    // next_non_space[i]: the first position at or after i that is not white space.
    std::vector<std::size_t> next_non_space(n + 1, n);
    for (std::size_t i = n; i-- > 0;)
        next_non_space[i] = is_space(f[i]) ? next_non_space[i + 1] : i;

    std::size_t pos = next_non_space[2];
    if (pos < n && is_name_start(f[pos])) {
        std::size_t name_end = pos;
        while (name_end < n && is_name(f[name_end]))
            ++name_end;
        const std::size_t equals = next_non_space[name_end];
        if (equals < n && f[equals] == '=') {
            marker.variable_name = f.substr(pos, name_end - pos);
            pos = equals + 1;
        }
    }
    if (pos >= n || f[pos] != '?')
        return InputValueFieldMarker{};
    const std::size_t label_start = next_non_space[pos + 1];

    // The closing braces, and the white space that may stand before them.
    const std::size_t close = n - 2;
    std::size_t spaces_before_close = close;
    while (spaces_before_close > label_start && is_space(f[spaces_before_close - 1]))
        --spaces_before_close;
    // A default part starting at p: "<" there and ">" right before the final
    // white space (no other ">" could be followed by only white space and "}}").
    const auto default_end = [&](std::size_t p) -> std::size_t {
        if (p < n && f[p] == '<' && spaces_before_close >= 1 && spaces_before_close - 1 > p &&
            f[spaces_before_close - 1] == '>') {
            return spaces_before_close;
        }
        return field_npos;
    };
    // Whether what starts at p reads as "\s*(<.*?>)?\s*}}" to the end.
    const auto reads_default_and_close = [&](std::size_t p) {
        const std::size_t q = next_non_space[p];
        if (q < n && f[q] == '<')
            return default_end(q) != field_npos;
        return q == close;
    };
    // good_close[i]: the first ")" at or after i behind which the rest reads
    // as default and closing braces (the shortest parenthesised part).
    std::vector<std::size_t> good_close(n + 1, field_npos);
    for (std::size_t i = n; i-- > 0;) {
        good_close[i] = f[i] == ')' && reads_default_and_close(i + 1) ? i : good_close[i + 1];
    }
    std::vector<std::size_t> digits_end(n + 1, n);
    for (std::size_t i = n; i-- > 0;)
        digits_end[i] = is_digit(f[i]) ? digits_end[i + 1] : i;

    // Reads the optional parts and the closing braces from p; fills the marker.
    const auto read_tail = [&](std::size_t p, InputValueFieldMarker& parts) {
        p = next_non_space[p];
        parts.number_of_lines = {};
        if (f.substr(p).starts_with("//#") && p + 3 < n && is_digit(f[p + 3])) {
            const std::size_t end = digits_end[p + 3];
            parts.number_of_lines = f.substr(p, end - p);
            p = end;
        }
        p = next_non_space[p];
        parts.choices = {};
        if (p < n && f[p] == '(') {
            const std::size_t r = good_close[p + 1];
            if (r == field_npos)
                return false;
            parts.choices = f.substr(p, r + 1 - p);
            p = r + 1;
        }
        p = next_non_space[p];
        parts.has_default = false;
        parts.default_value = {};
        if (p < n && f[p] == '<') {
            const std::size_t end = default_end(p);
            if (end == field_npos)
                return false;
            parts.has_default = true;
            parts.default_value = f.substr(p, end - p);
            p = end;
        }
        return next_non_space[p] == close;
    };
    for (std::size_t label_end = label_start; label_end <= close; ++label_end) {
        if (read_tail(label_end, marker)) {
            marker.matched = true;
            marker.label_name = f.substr(label_start, label_end - label_start);
            return marker;
        }
    }
    return InputValueFieldMarker{};
}

QuillmateLangNodePtr compile_input_field(std::string_view fragment) {
    boost::cmatch match;
    if (regex_full_match(fragment, match, input_heading_regex())) {
        return std::make_unique<QuillmateInputFieldHeading>(std::string(matched_group(match, 1)));
    }
    if (regex_full_match(fragment, match, input_description_regex())) {
        return std::make_unique<QuillmateInputFieldDescription>(
            std::string(matched_group(match, 1)));
    }
    const InputValueFieldMarker marker = scan_input_value_field(fragment);
    if (!marker.matched)
        return nullptr;

    ValueFieldParts parts;
    parts.text = fragment;
    parts.variable_name = marker.variable_name;
    parts.label_name = marker.label_name;
    parts.number_of_lines = inner_of(marker.number_of_lines, 3, 0);
    parts.choices_text = inner_of(marker.choices, 1, 1);
    parts.use_default_value = marker.has_default;
    parts.default_text = inner_of(marker.default_value, 1, 1);
    return make_value_field(parts);
}

}  // namespace quillmate::internal
