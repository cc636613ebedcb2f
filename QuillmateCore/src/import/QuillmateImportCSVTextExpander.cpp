#include "import/QuillmateImportCSVTextExpander.h"

#include <array>
#include <cstddef>
#include <list>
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

// One left-to-right pass over the text for the macros that begin with
// `opening`: `step(text, start)` either rewrites the macro at `start` (the
// end of the bytes it replaces and their replacement) or leaves it (where
// the search goes on). The result is built once: replacing in place would
// move the rest of the text for every macro, which makes a cell with many
// macros cost the square of its length.
struct te_step {
    std::size_t end = 0;  // replaced bytes end here, or the search resumes here
    std::optional<std::string> replacement;
};

template <typename Step>
void te_rewrite(std::string& text, std::string_view opening, Step&& step) {
    std::size_t start = text.find(opening);
    if (start == npos)
        return;
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;
    while (start != npos) {
        te_step taken = step(std::string_view(text), start);
        if (taken.replacement) {
            out.append(text, copied, start - copied);
            out += *taken.replacement;
            copied = taken.end;
        }
        start = taken.end >= text.size() ? npos : text.find(opening, taken.end);
    }
    out.append(text, copied, npos);
    text = std::move(out);
}

// The longest name an optional section takes from its own text: a label,
// not a copy of the text (nested unnamed sections would otherwise double
// their size with every level).
constexpr std::size_t kSectionLabelLimit = 64;

// The label of an unnamed optional section: its text on one line, trimmed,
// cut to kSectionLabelLimit bytes on a character boundary and before a
// marker the cut would leave open (the text holds the markers of inner
// sections; half of one would end the label's own marker early).
std::string label_from_body(std::string_view body_prefix) {
    std::string label = trim_name(one_line(body_prefix));
    if (label.size() <= kSectionLabelLimit)
        return label;
    std::size_t cut = kSectionLabelLimit;
    while (cut > 0 && (static_cast<unsigned char>(label[cut]) & 0xC0) == 0x80)
        --cut;
    label.resize(cut);
    std::size_t depth = 0;
    std::size_t outermost_open = 0;
    for (std::size_t i = 0; i < label.size(); ++i) {
        if (label[i] == '{' && (i + 1 == label.size() || label[i + 1] != '.')) {
            if (depth++ == 0)
                outermost_open = i;
        } else if (label[i] == '}' && (i == 0 || label[i - 1] != '.') && depth > 0) {
            --depth;
        }
    }
    if (depth > 0)
        label.resize(outermost_open);
    return trim_name(label);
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
    te_rewrite(text, from, [&](std::string_view, std::size_t start) {
        return te_step{start + from.size(), std::string(to)};
    });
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
    te_rewrite(text, opening, [&](std::string_view source, std::size_t start) -> te_step {
        const std::size_t body = start + opening.size();
        const std::size_t close = source.find('%', body);
        if (close == npos)
            return {source.size(), std::nullopt};  // no macro closes any more
        std::string_view name;
        std::string_view default_value;
        std::vector<std::string_view> items;
        for (const std::string_view part : split_options(source.substr(body, close - body))) {
            if (part.starts_with("name=") && part.size() >= 5) {
                name = part.substr(5);
            } else if (part.starts_with("default=") && part.size() >= 8) {
                default_value = part.substr(8);
                items.push_back(default_value);
            } else {
                items.push_back(part);
            }
        }
        if (items.size() < 2 || holds_line_break(name) || holds_line_break(default_value))
            return {close + 1, std::nullopt};
        std::string marker = "{{?";
        marker += name.empty() ? std::string_view("Choose") : name;
        marker += "(";
        for (std::size_t index = 0; index < items.size(); ++index) {
            if (holds_line_break(items[index]))
                return {close + 1, std::nullopt};
            if (index > 0)
                marker += "|";
            // Already brace-escaped: only the choice list's own escapes.
            marker += escape_for_quillmate_lang(items[index]);
        }
        marker += ")";
        if (!default_value.empty())
            marker.append("<").append(default_value).append(">");
        marker += "}}";
        return {close + 1, std::move(marker)};
    });
}

// Sections are paired like brackets in one pass: "%fillpartend%" closes the
// innermost open "%fillpart", so nested sections become nested markers. The
// text of a section is kept as a list of pieces and handed to its parent as
// a whole, never copied per level.
//
// An opening whose options reach no "%" before the next section macro (or
// the end) is no section: it stays as text, and so does the end macro that
// closes it. An end macro with no open section is dropped; an opening never
// closed stays as text. "%fillpartend%" itself never opens a section.
void te_translate_optional_sections(std::string& text) {
    constexpr std::string_view opening = "%fillpart";
    constexpr std::string_view closing = "%fillpartend%";
    if (text.find(opening) == npos)
        return;

    struct section {
        std::list<std::string> pieces;
        std::string opening_text;  // as it stood, for a section never closed
        std::string name;
        std::string_view state = "<0>";
        bool literal = false;
    };
    std::vector<section> open(1);  // the whole text at the bottom
    const auto add = [&](std::string piece) {
        if (!piece.empty())
            open.back().pieces.push_back(std::move(piece));
    };
    // The first bytes of a section's text, enough for its label.
    const auto text_prefix = [](const std::list<std::string>& pieces) {
        std::string prefix;
        for (const std::string& piece : pieces) {
            prefix.append(piece, 0, 4 * kSectionLabelLimit - prefix.size());
            if (prefix.size() >= 4 * kSectionLabelLimit)
                break;
        }
        return prefix;
    };
    const auto close_into_parent = [&](bool closed) {
        section inner = std::move(open.back());
        open.pop_back();
        std::list<std::string>& parent = open.back().pieces;
        if (!closed || inner.literal) {
            parent.push_back(std::move(inner.opening_text));
            parent.splice(parent.end(), inner.pieces);
            if (closed)
                parent.emplace_back(closing);
            return;
        }
        std::string label =
            inner.name.empty() ? label_from_body(text_prefix(inner.pieces)) : trim_name(inner.name);
        if (label.empty())
            label = "Option";
        parent.push_back("{{?" + label + "[");
        parent.splice(parent.end(), inner.pieces);
        parent.push_back("]" + std::string(inner.state) + "}}");
    };

    std::size_t copied = 0;
    for (std::size_t at = text.find(opening); at != npos; at = text.find(opening, copied)) {
        add(text.substr(copied, at - copied));
        if (std::string_view(text).substr(at).starts_with(closing)) {
            copied = at + closing.size();
            if (open.size() > 1)
                close_into_parent(true);
            continue;
        }
        section inner;
        const std::size_t options = at + opening.size();
        const std::size_t percent = text.find('%', options);
        const std::size_t next_macro = text.find(opening, options);
        if (percent == npos || percent == next_macro) {
            inner.literal = true;
            inner.opening_text = std::string(opening);
            copied = options;
        } else {
            inner.opening_text = text.substr(at, percent + 1 - at);
            for (const std::string_view part :
                 split_options(std::string_view(text).substr(options, percent - options))) {
                if (part.starts_with("name=") && part.size() >= 5) {
                    inner.name = part.substr(5);
                } else if (part.starts_with("default=") && part.size() >= 8) {
                    inner.state = part.substr(8) == "yes" ? "<1>" : "<0>";
                }
            }
            copied = percent + 1;
        }
        open.push_back(std::move(inner));
    }
    add(text.substr(copied));
    while (open.size() > 1)
        close_into_parent(false);

    std::size_t size = 0;
    for (const std::string& piece : open.back().pieces)
        size += piece.size();
    std::string out;
    out.reserve(size);
    for (const std::string& piece : open.back().pieces)
        out += piece;
    text = std::move(out);
}

void te_translate_plain_macros(std::string& text) {
    if (text.find('%') == npos)
        return;
    // All rows in one left-to-right walk. Escaped percent signs and key
    // strokes must be read this way: replaced one after the other, the
    // closing percent of a key stroke and the opening one of the next
    // ("%key:tab%%key:enter%") would be taken for an escaped percent sign.
    // For the other rows the walk gives what row-by-row passes give, in one
    // pass instead of one per row: each begins with "%" and holds no other,
    // no two can start at the same byte, and no replacement holds a "%", so
    // no row ever finds a match another row made or consumed.
    std::string walked;
    walked.reserve(text.size() + text.size() / 2);
    for (std::size_t i = 0; i < text.size();) {
        bool replaced = false;
        if (text[i] == '%') {
            const std::string_view rest = std::string_view(text).substr(i);
            for (const auto& [from, to] : plain_replacements) {
                if (rest.starts_with(from)) {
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
    te_rewrite(text, marker, [&](std::string_view source, std::size_t start) -> te_step {
        const std::size_t after = start + marker.size();
        const std::size_t close = source.find('%', after);
        if (close == npos)
            return {after, std::nullopt};
        const std::string_view option_text = source.substr(after, close - after);
        const auto name = te_fill_marker_part(option_text, "name");
        const auto height = te_fill_marker_part(option_text, "height");
        const auto default_value = te_fill_marker_part(option_text, "default");
        if ((name && holds_line_break(*name)) || (height && holds_line_break(*height)) ||
            (default_value && holds_line_break(*default_value))) {
            return {close + 1, std::nullopt};
        }
        std::string field = "{{?";
        field += name ? *name : std::string_view("Input");
        if (height)
            field.append("//#").append(*height);
        if (default_value)
            field.append("<").append(*default_value).append(">");
        field += "}}";
        return {close + 1, std::move(field)};
    });
}

void te_translate_field_references(std::string& text) {
    constexpr std::string_view opening = "%fill:";
    te_rewrite(text, opening, [&](std::string_view source, std::size_t start) -> te_step {
        const std::size_t after = start + opening.size();
        const std::size_t close = source.find('%', after);
        if (close == npos)
            return {after, std::string("{{?FIELD}}")};
        const std::string_view name = source.substr(after, close - after);
        if (holds_line_break(name))
            return {close + 1, std::nullopt};
        return {close + 1, "{{?" + std::string(name) + "}}"};
    });
}

void te_translate_datetime_math(std::string& text) {
    const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
    te_rewrite(text, "%@", [&](std::string_view source, std::size_t at) -> te_step {
        const std::size_t sign = at + 2;
        if (sign >= source.size() || (source[sign] != '+' && source[sign] != '-'))
            return {at + 1, std::nullopt};
        std::size_t unit = sign + 1;
        while (unit < source.size() && is_digit(source[unit]))
            ++unit;
        if (unit == sign + 1 || unit >= source.size())
            return {at + 1, std::nullopt};
        for (const auto& [letter, variable] : datetime_units) {
            if (source[unit] != letter)
                continue;
            std::string assignment = "{{";
            assignment.append(variable)
                .append("=")
                .append(source.substr(sign, unit - sign))
                .append("}}");
            return {unit + 1, std::move(assignment)};
        }
        return {at + 1, std::nullopt};
    });
}

void te_restore_percent_signs(std::string& text) {
    te_replace(text, percent_placeholder, "%");
}

void te_translate_snippets(std::string& text) {
    constexpr std::string_view opening = "%snippet:";
    te_rewrite(text, opening, [&](std::string_view source, std::size_t start) -> te_step {
        const std::size_t after = start + opening.size();
        const std::size_t close = source.find('%', after);
        if (close == npos)
            return {after, std::nullopt};
        const std::string_view abbreviation = source.substr(after, close - after);
        if (holds_line_break(abbreviation))
            return {close + 1, std::nullopt};
        return {close + 1, "{\"" + std::string(abbreviation) + "\"}"};
    });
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
