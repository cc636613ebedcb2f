#include "import/QuillmateImportCSVTextExpander.h"

#include <array>
#include <cstddef>
#include <utility>
#include <vector>

#include "import/QuillmateImportEscape.h"
#include "support/TextCodecs.h"

namespace quillmate::internal {

namespace {

constexpr std::size_t npos = std::string::npos;

constexpr std::array<std::string_view, 37> te_markers = {
    "%key:tab%", "%key:enter%", "%key:return%", "%key:esc%", "%Y",        "%y",  "%B", "%b",
    "%m",        "%1m",         "%A",           "%a",        "%d",        "%e",  "%I", "%1I",
    "%H",        "%1H",         "%M",           "%1M",       "%S",        "%1S", "%p", "%|",
    "%+",        "%-",          "%clipboard",   "%<",        "%>",        "%^",  "%v", "%fill:",
    "%filltext", "%fillarea",   "%@+",          "%@-",       "%snippet:",
};

// An escaped percent sign is parked behind bytes that never occur in
// translated text, so no later pass takes it for the start of a macro.
constexpr std::string_view percent_placeholder = "\x1ESCPCT\x01";

constexpr std::array<std::pair<std::string_view, std::string_view>, 28> plain_replacements = {{
    {"%%", percent_placeholder},
    {"%key:tab%", "{tab}"},
    {"%key:enter%", "{enter}"},
    {"%key:return%", "{return}"},
    {"%key:esc%", "{esc}"},
    {"%Y", "{YYYY}"},
    {"%y", "{YY}"},
    {"%B", "{NN}"},
    {"%b", "{N}"},
    {"%m", "{MM}"},
    {"%1m", "{M}"},
    {"%A", "{WW}"},
    {"%a", "{W}"},
    {"%d", "{DD}"},
    {"%e", "{D}"},
    {"%I", "{h012}"},
    {"%1I", "{h12}"},
    {"%H", "{h024}"},
    {"%1H", "{h24}"},
    {"%M", "{m}"},
    {"%1M", "{m}"},
    {"%S", "{s}"},
    {"%1S", "{s}"},
    {"%p", "{a}"},
    {"%|", "{^}"},
    {"%+", ""},
    {"%-", ""},
    {"%clipboard", "{clip}"},
}};

constexpr std::array<std::pair<std::string_view, std::string_view>, 4> end_markers = {{
    {"%<", "{left}"},
    {"%>", "{right}"},
    {"%^", "{up}"},
    {"%v", "{down}"},
}};

constexpr std::array<std::pair<char, std::string_view>, 6> datetime_units = {{
    {'Y', "yearDelta"},
    {'M', "monthDelta"},
    {'D', "dayDelta"},
    {'h', "hourDelta"},
    {'m', "minuteDelta"},
    {'s', "secondDelta"},
}};

std::vector<std::string_view> split_options(std::string_view option_text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= option_text.size()) {
        const std::size_t colon = option_text.find(':', start);
        const std::size_t end = colon == npos ? option_text.size() : colon;
        if (end > start)
            parts.push_back(option_text.substr(start, end - start));
        if (colon == npos)
            break;
        start = colon + 1;
    }
    return parts;
}

bool is_name_blank(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string trim_name(std::string_view text) {
    while (!text.empty() && is_name_blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_name_blank(text.back()))
        text.remove_suffix(1);
    return std::string(text);
}

// Line breaks and tabs as spaces, runs of spaces as one: a section's label
// is one line.
std::string one_line(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\n' || c == '\r' || c == '\t')
            c = ' ';
        if (c == ' ' && !out.empty() && out.back() == ' ')
            continue;
        out += c;
    }
    return out;
}

}  // namespace

bool expansion_contains_te_marker(std::string_view text) noexcept {
    if (text.find('%') == std::string_view::npos)
        return false;
    for (const std::string_view marker : te_markers) {
        if (text.find(marker) != std::string_view::npos)
            return true;
    }
    return false;
}

void te_replace(std::string& text, std::string_view from, std::string_view to) {
    if (from.empty())
        return;
    for (std::size_t at = text.find(from); at != npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

std::optional<std::string_view> te_fill_marker_part(std::string_view option_text,
                                                    std::string_view key) {
    std::string needle = ":";
    needle.append(key).append("=");
    const std::size_t at = option_text.find(needle);
    if (at == std::string_view::npos)
        return std::nullopt;
    const std::size_t begin = at + needle.size();
    const std::size_t end = option_text.find(':', begin);
    return option_text.substr(begin,
                              end == std::string_view::npos ? std::string_view::npos : end - begin);
}

void te_translate_popups(std::string& text) {
    constexpr std::string_view opening = "%fillpopup:";
    std::size_t position = 0;
    for (std::size_t start = text.find(opening, position); start != npos;
         start = text.find(opening, position)) {
        const std::size_t body = start + opening.size();
        const std::size_t close = text.find('%', body);
        if (close == npos)
            return;
        std::string_view name;
        std::string_view default_value;
        std::vector<std::string_view> items;
        for (const std::string_view part :
             split_options(std::string_view(text).substr(body, close - body))) {
            if (part.starts_with("name=") && part.size() >= 5) {
                name = part.substr(5);
            } else if (part.starts_with("default=") && part.size() >= 8) {
                default_value = part.substr(8);
                items.push_back(default_value);
            } else {
                items.push_back(part);
            }
        }
        position = close + 1;
        if (items.size() < 2 || holds_line_break(name) || holds_line_break(default_value))
            continue;
        std::string marker = "{{?";
        marker += name.empty() ? std::string_view("Choose") : name;
        marker += "(";
        bool refused = false;
        for (std::size_t index = 0; index < items.size(); ++index) {
            if (holds_line_break(items[index])) {
                refused = true;
                break;
            }
            if (index > 0)
                marker += "|";
            // Already brace-escaped: only the choice list's own escapes.
            marker += escape_for_quillmate_lang(items[index]);
        }
        if (refused)
            continue;
        marker += ")";
        if (!default_value.empty())
            marker.append("<").append(default_value).append(">");
        marker += "}}";
        text.replace(start, close + 1 - start, marker);
        position = start + marker.size();
    }
}

void te_translate_optional_sections(std::string& text) {
    constexpr std::string_view opening = "%fillpart";
    constexpr std::string_view closing = "%fillpartend%";
    std::size_t position = 0;
    for (std::size_t end = text.find(closing, position); end != npos;
         end = text.find(closing, position)) {
        const std::size_t start = end == 0 ? npos : text.rfind(opening, end - 1);
        if (start == npos) {
            text.erase(end, closing.size());
            position = end;
            continue;
        }
        const std::string_view segment =
            std::string_view(text).substr(start + opening.size(), end - start - opening.size());
        const std::size_t percent = segment.find('%');
        if (percent == std::string_view::npos) {
            position = end + closing.size();
            continue;
        }
        const std::string_view body = segment.substr(percent + 1);
        std::string_view name;
        std::string_view state = "<0>";
        for (const std::string_view part : split_options(segment.substr(0, percent))) {
            if (part.starts_with("name=") && part.size() >= 5) {
                name = part.substr(5);
            } else if (part.starts_with("default=") && part.size() >= 8) {
                state = part.substr(8) == "yes" ? "<1>" : "<0>";
            }
        }
        std::string label = trim_name(one_line(name.empty() ? body : name));
        if (label.empty())
            label = "Option";
        std::string marker = "{{?";
        marker.append(label).append("[").append(body).append("]").append(state).append("}}");
        text.replace(start, end + closing.size() - start, marker);
        position = start + marker.size();
    }
}

void te_translate_plain_macros(std::string& text) {
    if (text.find('%') == npos)
        return;
    // Escaped percent signs and key strokes are read in one left-to-right
    // walk: replaced one after the other, the closing percent of a key
    // stroke and the opening one of the next ("%key:tab%%key:enter%") would
    // be taken for an escaped percent sign.
    constexpr std::size_t walked_rows = 5;
    std::string walked;
    walked.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        bool replaced = false;
        if (text[i] == '%') {
            for (std::size_t row = 0; row < walked_rows; ++row) {
                const auto& [from, to] = plain_replacements[row];
                if (std::string_view(text).substr(i).starts_with(from)) {
                    walked += to;
                    i += from.size();
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced)
            walked += text[i++];
    }
    text = std::move(walked);
    for (std::size_t row = walked_rows; row < plain_replacements.size(); ++row)
        te_replace(text, plain_replacements[row].first, plain_replacements[row].second);
}

void te_translate_end_markers(std::string& text) {
    std::string collected;
    bool cut = true;
    while (cut) {
        cut = false;
        for (const auto& [marker, replacement] : end_markers) {
            if (text.ends_with(marker)) {
                text.resize(text.size() - marker.size());
                collected += replacement;
                cut = true;
            }
        }
    }
    text += collected;
}

void te_translate_fill(std::string& text, std::string_view marker) {
    std::size_t position = 0;
    for (std::size_t start = text.find(marker, position); start != npos;
         start = text.find(marker, position)) {
        const std::size_t after = start + marker.size();
        const std::size_t close = text.find('%', after);
        if (close == npos) {
            position = after;
            continue;
        }
        const std::string_view option_text = std::string_view(text).substr(after, close - after);
        const auto name = te_fill_marker_part(option_text, "name");
        const auto height = te_fill_marker_part(option_text, "height");
        const auto default_value = te_fill_marker_part(option_text, "default");
        position = close + 1;
        if ((name && holds_line_break(*name)) || (height && holds_line_break(*height)) ||
            (default_value && holds_line_break(*default_value))) {
            continue;
        }
        std::string field = "{{?";
        field += name ? *name : std::string_view("Input");
        if (height)
            field.append("//#").append(*height);
        if (default_value)
            field.append("<").append(*default_value).append(">");
        field += "}}";
        text.replace(start, close + 1 - start, field);
        position = start + field.size();
    }
}

void te_translate_field_references(std::string& text) {
    constexpr std::string_view opening = "%fill:";
    std::size_t position = 0;
    for (std::size_t start = text.find(opening, position); start != npos;
         start = text.find(opening, position)) {
        const std::size_t after = start + opening.size();
        const std::size_t close = text.find('%', after);
        if (close == npos) {
            text.replace(start, opening.size(), "{{?FIELD}}");
            position = start + 10;
            continue;
        }
        const std::string_view name = std::string_view(text).substr(after, close - after);
        if (holds_line_break(name)) {
            position = close + 1;
            continue;
        }
        const std::string field = "{{?" + std::string(name) + "}}";
        text.replace(start, close + 1 - start, field);
        position = start + field.size();
    }
}

void te_translate_datetime_math(std::string& text) {
    const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
    std::size_t position = 0;
    for (std::size_t at = text.find("%@", position); at != npos; at = text.find("%@", position)) {
        position = at + 1;
        const std::size_t sign = at + 2;
        if (sign >= text.size() || (text[sign] != '+' && text[sign] != '-'))
            continue;
        std::size_t unit = sign + 1;
        while (unit < text.size() && is_digit(text[unit]))
            ++unit;
        if (unit == sign + 1 || unit >= text.size())
            continue;
        for (const auto& [letter, variable] : datetime_units) {
            if (text[unit] != letter)
                continue;
            std::string assignment = "{{";
            assignment.append(variable).append("=").append(text, sign, unit - sign).append("}}");
            text.replace(at, unit + 1 - at, assignment);
            position = at + assignment.size();
            break;
        }
    }
}

void te_restore_percent_signs(std::string& text) {
    te_replace(text, percent_placeholder, "%");
}

void te_translate_snippets(std::string& text) {
    constexpr std::string_view opening = "%snippet:";
    std::size_t position = 0;
    for (std::size_t start = text.find(opening, position); start != npos;
         start = text.find(opening, position)) {
        const std::size_t after = start + opening.size();
        const std::size_t close = text.find('%', after);
        if (close == npos ||
            holds_line_break(std::string_view(text).substr(after, close - after))) {
            position = close == npos ? after : close + 1;
            continue;
        }
        text.replace(close, 1, "\"}");
        text.replace(start, opening.size(), "{\"");
        // The opening shrank by 7 bytes; the marker ends 2 bytes after the
        // abbreviation.
        position = close - opening.size() + 2 + 2;
    }
}

std::string translate_te_text(std::string_view text) {
    std::string out = escape_literal(text);
    te_translate_popups(out);
    te_translate_optional_sections(out);
    te_translate_plain_macros(out);
    te_translate_end_markers(out);
    te_translate_fill(out, "%filltext");
    te_translate_fill(out, "%fillarea");
    te_translate_field_references(out);
    te_translate_datetime_math(out);
    te_restore_percent_signs(out);
    te_translate_snippets(out);
    finish_escaped_template(out);
    return out;
}

}  // namespace quillmate::internal
