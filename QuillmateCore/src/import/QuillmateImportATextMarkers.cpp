#include "import/QuillmateImportATextMarkers.h"

#include <array>
#include <cstdint>
#include <utility>

#include "import/QuillmateImportEscape.h"

namespace quillmate::internal {

namespace {

constexpr std::string_view tag_start = "<atext ";
constexpr std::string_view short_end = "/>";
constexpr std::string_view long_end = "</atext>";

// Longer patterns first, so that at each position the longest run wins:
// "MMMM" is a month name, never two month numbers.
constexpr std::array<std::pair<std::string_view, std::string_view>, 11> date_patterns = {{
    {"yyyy", "{YYYY}"},
    {"MMMM", "{NN}"},
    {"EEEE", "{WW}"},
    {"MMM", "{N}"},
    {"EEE", "{W}"},
    {"yy", "{YY}"},
    {"MM", "{MM}"},
    {"ww", "{W#ISO}"},
    {"dd", "{DD}"},
    {"M", "{M}"},
    {"d", "{D}"},
}};

constexpr std::array<std::string_view, 7> weekday_names = {
    "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

std::string attribute_text(std::string_view tag, std::string_view name) {
    return std::string(atext_marker_attribute(tag, name).value_or(std::string_view{}));
}

// Leading blanks skipped, digits up to the first other character; no digits
// read as 0. Values too large for 64 bits wrap, as the key code and the
// modifier bits only need the low ones.
std::uint64_t read_unsigned(std::string_view text) noexcept {
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    std::uint64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
    return value;
}

// The text after `key` in `f0` up to the next ";" (or the end).
std::optional<std::string_view> f0_entry(std::string_view f0, std::string_view key) {
    const std::size_t at = f0.find(key);
    if (at == std::string_view::npos)
        return std::nullopt;
    const std::string_view rest = f0.substr(at + key.size());
    return rest.substr(0, rest.find(';'));
}

std::string weekday_notice(std::string_view day) {
    if (day.size() == 1 && day[0] >= '0' && day[0] <= '6')
        return "{{--UNSUPPORTED: next " + std::string(weekday_names[day[0] - '0']) + "}}";
    return "{{--UNSUPPORTED: next weekday}}";
}

std::string key_marker(std::string_view tag) {
    std::optional<std::string_view> mac = atext_marker_attribute(tag, "mac");
    if (!mac)
        mac = atext_marker_attribute(tag, "windows");
    if (mac) {
        const std::uint64_t value = read_unsigned(*mac);
        std::string modifiers;
        if (value & 0x40000)
            modifiers += "\u2303";
        if (value & 0x20000)
            modifiers += "\u21E7";
        if (value & 0x80000)
            modifiers += "\u2325";
        if (value & 0x100000)
            modifiers += "\u2318";
        return "{key:" + modifiers + "#" + std::to_string(value & 0xFF) + "}";
    }
    if (const auto key = atext_marker_attribute(tag, "key")) {
        const auto code = static_cast<std::uint32_t>(read_unsigned(*key));
        std::string repeat;
        if (const auto count = atext_marker_attribute(tag, "count")) {
            if (const std::uint64_t times = read_unsigned(*count); times >= 2)
                repeat = std::to_string(times) + "*";
        }
        return "{key:" + repeat + "#" + std::to_string(code) + "}";
    }
    return {};
}

// A field whose name or values cannot be written into a one-line marker is
// shown as a notice instead of turning into something else.
std::string field_notice(std::string_view name) {
    return "{{--UNSUPPORTED: field '" + escape_literal(name) + "' with line breaks}}";
}

std::string field_marker(std::string_view tag) {
    const std::string name_value = attribute_text(tag, "name");
    const auto name = escape_field_text(name_value);
    if (!name)
        return field_notice(name_value);
    const auto kind = atext_marker_attribute(tag, "fieldtype2");
    std::string marker = "{{?" + *name;
    if (kind == "2" || kind == "3") {
        marker += "(";
        for (int index = 0; index < 50; ++index) {
            const auto item = atext_marker_attribute(tag, "item" + std::to_string(index));
            if (!item)
                break;
            const auto escaped = escape_choice_item(*item);
            if (!escaped)
                return field_notice(name_value);
            if (index > 0)
                marker += "|";
            marker += *escaped;
        }
        marker += ")";
    } else if (kind != "1") {
        if (const auto value = atext_marker_attribute(tag, "value")) {
            const auto escaped = escape_field_text(*value);
            if (!escaped)
                return field_notice(name_value);
            marker += "<" + *escaped + ">";
        }
    }
    marker += "}}";
    if (!is_single_marker(marker))
        return "{{--UNSUPPORTED: field '" + escape_literal(name_value) + "'}}";
    return marker;
}

std::string snippet_marker(std::string_view tag, const AtextTranslationOptions& options) {
    const auto guid = atext_marker_attribute(tag, "guid");
    if (!guid)
        return {};
    // Rules are found by abbreviation, not by aText's identifier: the tag
    // names the rule imported for that identifier in this run.
    if (options.snippets) {
        if (const auto found = options.snippets->find(*guid); found != options.snippets->end()) {
            const std::string marker = "{\"" + found->second + "\"}";
            // An abbreviation holding a closing brace or a line break, or
            // ending in a dot, cannot be named by the marker.
            const bool nameable = found->second.find_first_of("}\r\n") == std::string::npos &&
                                  !found->second.ends_with('.');
            if (nameable && is_single_marker(marker))
                return marker;
        }
    }
    return "{{--UNSUPPORTED: snippet reference '" + escape_literal(*guid) +
           "' (no rule imported for it)}}";
}

std::string translate_tag(std::string_view tag, const AtextTranslationOptions& options) {
    const auto type = atext_marker_attribute(tag, "type");
    if (!type || type->empty())
        return "{{--UNKNOWN aText MARKER: ?}}";
    if (*type == "caret")
        return "{^}";
    if (*type == "clipboard") {
        const auto history = atext_marker_attribute(tag, "history");
        if (!history)
            return "{clip}";
        return "{clip" + escape_literal(*history) + "}";
    }
    if (*type == "snippet")
        return snippet_marker(tag, options);
    if (*type == "param") {
        const std::string marker =
            "{{" + escape_literal(atext_marker_attribute(tag, "name").value_or("param")) + "}}";
        return is_single_marker(marker) ? marker : "{{--UNSUPPORTED: parameter}}";
    }
    if (*type == "mouse")
        return "{{--UNSUPPORTED: mouse action}}";
    if (*type == "file")
        return "{{--UNSUPPORTED: file attachment '" + escape_literal(attribute_text(tag, "path")) +
               "'}}";
    if (*type == "key")
        return key_marker(tag);
    if (*type == "field")
        return field_marker(tag);
    if (*type == "date" || *type == "time" || *type == "datetime")
        return atext_datetime_marker(tag, *type);
    return "{{--UNKNOWN aText MARKER: " + escape_literal(*type) + "}}";
}

void append_literal(std::string& out, std::string_view text,
                    const AtextTranslationOptions& options) {
    if (options.escape_literal_text) {
        append_escaped_literal(out, text);
    } else {
        out.append(text);
    }
}

}  // namespace

std::optional<std::string_view> atext_marker_attribute(std::string_view tag,
                                                       std::string_view name) noexcept {
    for (std::size_t at = tag.find(name); at != std::string_view::npos;
         at = tag.find(name, at + 1)) {
        if (at == 0 || tag[at - 1] != ' ')
            continue;
        const std::string_view rest = tag.substr(at + name.size());
        if (!rest.starts_with("=\""))
            continue;
        const std::size_t close = rest.find('"', 2);
        if (close == std::string_view::npos)
            return std::nullopt;
        return rest.substr(2, close - 2);
    }
    return std::nullopt;
}

std::string atext_date_pattern_to_markers(std::string_view pattern) {
    std::string out;
    std::size_t i = 0;
    while (i < pattern.size()) {
        if (pattern[i] == '\'') {
            // "''" is a quote; otherwise a quoted run up to the next lone
            // quote is copied without its quotes ("''" inside is one quote).
            if (i + 1 < pattern.size() && pattern[i + 1] == '\'') {
                out += '\'';
                i += 2;
                continue;
            }
            ++i;
            while (i < pattern.size()) {
                if (pattern[i] == '\'') {
                    if (i + 1 < pattern.size() && pattern[i + 1] == '\'') {
                        out += '\'';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                append_escaped_literal(out, pattern.substr(i, 1));
                ++i;
            }
            continue;
        }
        bool converted = false;
        for (const auto& [letters, marker] : date_patterns) {
            if (pattern.substr(i).starts_with(letters)) {
                out += marker;
                i += letters.size();
                converted = true;
                break;
            }
        }
        if (!converted) {
            append_escaped_literal(out, pattern.substr(i, 1));
            ++i;
        }
    }
    return out;
}

std::string atext_datetime_marker(std::string_view tag, std::string_view type) {
    const auto f0 = atext_marker_attribute(tag, "f0");
    if (f0) {
        if (const auto day = f0_entry(*f0, "findweekday:"))
            return weekday_notice(*day);
    }
    if (const auto next = atext_marker_attribute(tag, "next"))
        return weekday_notice(*next);

    std::string prefix;
    std::string suffix;
    const auto add_shift = [&](std::string_view unit, std::string_view amount) {
        if (amount.empty() || amount == "0")
            return;
        prefix += "{{" + std::string(unit) + "Delta=" + escape_literal(amount) + "}}";
        suffix += "{{" + std::string(unit) + "Delta=0}}";
    };
    constexpr std::array<std::pair<std::string_view, std::string_view>, 3> units = {
        {{"day:", "day"}, {"month:", "month"}, {"year:", "year"}}};
    if (f0) {
        for (const auto& [key, unit] : units) {
            if (const auto amount = f0_entry(*f0, key))
                add_shift(unit, *amount);
        }
    }
    for (const auto& [key, unit] : units) {
        if (const auto amount = atext_marker_attribute(tag, unit))
            add_shift(unit, *amount);
    }

    const bool time = type == "time";
    const auto format = atext_marker_attribute(tag, "format");
    std::string text;
    if (!format || *format == "short") {
        text = time ? "{h24}:{m}" : "{DD}.{MM}.{YYYY}";
    } else if (*format == "D") {
        text = "{DD}.{MM}.{YYYY}";
    } else if (*format == "T") {
        text = "{h24}:{m}:{s}";
    } else if (*format == "medium") {
        text = time ? "{h24}:{m}:{s}" : "{D}. {N} {YYYY}";
    } else if (*format == "long") {
        text = time ? "{h24}:{m}:{s}" : "{D}. {NN} {YYYY}";
    } else if (*format == "full") {
        text = time ? "{h24}:{m}:{s}" : "{WW}, {D}. {NN} {YYYY}";
    } else if (*format == "weekofyear") {
        text = "{W#ISO}";
    } else {
        text = atext_date_pattern_to_markers(*format);
    }
    return prefix + text + suffix;
}

std::string translate_atext_json_markers(std::string_view text,
                                         const AtextTranslationOptions& options) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    // The next end of either kind at or after the last tag start, kept from
    // tag to tag: tags only move forward, so each end is searched for once
    // (searched afresh per tag, a text of many short tags and no long end
    // was scanned to its end for every tag).
    constexpr std::size_t npos = std::string_view::npos;
    std::size_t next_short_end = text.find(short_end);
    std::size_t next_long_end = text.find(long_end);
    const auto next_at = [&](std::size_t& cached, std::string_view end, std::size_t from) {
        if (cached != npos && cached < from)
            cached = text.find(end, from);
        return cached;
    };
    while (pos < text.size()) {
        const std::size_t start = text.find(tag_start, pos);
        if (start == std::string_view::npos)
            break;
        append_literal(out, text.substr(pos, start - pos), options);
        const std::size_t e1 = next_at(next_short_end, short_end, start);
        const std::size_t e2 = next_at(next_long_end, long_end, start);
        if (e1 == std::string_view::npos && e2 == std::string_view::npos) {
            pos = start;
            break;
        }
        const std::size_t end =
            (e2 != std::string_view::npos && (e1 == std::string_view::npos || e1 >= e2))
                ? e2 + long_end.size()
                : e1 + short_end.size();
        out += translate_tag(text.substr(start, end - start), options);
        pos = end;
    }
    append_literal(out, text.substr(std::min(pos, text.size())), options);
    if (options.escape_literal_text)
        finish_escaped_template(out);
    return out;
}

}  // namespace quillmate::internal
