#include "lang/QuillmateLangInputFields.h"

#include <cstddef>

#include "lang/QuillmateLangNodes.h"
#include "lang/QuillmateLangParser.h"
#include "lang/QuillmateLangRegex.h"
#include "support/UnicodeText.h"

namespace quillmate::internal {
namespace {

constexpr std::size_t npos = std::string_view::npos;

const boost::regex& input_heading_regex() {
    static const boost::regex expression(R"(^{{\?\*(.*?)\*}}$)");
    return expression;
}

const boost::regex& input_description_regex() {
    static const boost::regex expression(R"(^{{\?_(.*?)_}}$)");
    return expression;
}

const boost::regex& input_text_regex() {
    static const boost::regex expression(
        R"(^{{\s*(?:([A-Za-z_][A-Za-z_0-9]*)\s*=)?\?\s*(.*?)\s*(//#\d+)?\s*(\(.*?\))?\s*(<.*?>)?\s*}}$)");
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
    return npos;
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
    if (!parts.label_name.empty() && choices.find('|') != npos) {
        return make_choice_field(parts, std::move(default_value));
    }
    if (parts.label_name.empty() && choices.find("1:") != npos && choices.find("0:") != npos &&
        choices.find('|') != npos) {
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
    if (colon == npos) {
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

QuillmateLangNodePtr compile_input_field(std::string_view fragment) {
    boost::cmatch match;
    if (regex_full_match(fragment, match, input_heading_regex())) {
        return std::make_unique<QuillmateInputFieldHeading>(std::string(matched_group(match, 1)));
    }
    if (regex_full_match(fragment, match, input_description_regex())) {
        return std::make_unique<QuillmateInputFieldDescription>(
            std::string(matched_group(match, 1)));
    }
    if (!regex_full_match(fragment, match, input_text_regex()))
        return nullptr;

    ValueFieldParts parts;
    parts.text = fragment;
    parts.variable_name = matched_group(match, 1);
    parts.label_name = matched_group(match, 2);
    parts.number_of_lines = inner_of(matched_group(match, 3), 3, 0);
    parts.choices_text = inner_of(matched_group(match, 4), 1, 1);
    parts.use_default_value = match[5].matched;
    parts.default_text = inner_of(matched_group(match, 5), 1, 1);
    return make_value_field(parts);
}

}  // namespace quillmate::internal
