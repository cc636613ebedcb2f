#include "support/Utf.h"

#include <cstdint>

namespace quillmate::internal {
namespace {

constexpr bool is_surrogate(char32_t c) noexcept {
    return c >= 0xD800 && c <= 0xDFFF;
}
constexpr bool is_scalar_value(char32_t c) noexcept {
    return c <= 0x10FFFF && !is_surrogate(c);
}
constexpr bool is_high_surrogate(char16_t u) noexcept {
    return u >= 0xD800 && u <= 0xDBFF;
}
constexpr bool is_low_surrogate(char16_t u) noexcept {
    return u >= 0xDC00 && u <= 0xDFFF;
}

// The well-formed byte sequences (the Unicode standard's table of them): the
// lead byte fixes the length and the allowed range of the second byte, which
// is how overlong forms, surrogates and values above U+10FFFF are excluded.
struct LeadInfo {
    std::uint8_t length;  // 0: the byte cannot start a sequence
    std::uint8_t second_low;
    std::uint8_t second_high;
};

constexpr LeadInfo lead_info(std::uint8_t b) noexcept {
    if (b < 0x80)
        return {1, 0, 0};
    if (b < 0xC2)
        return {0, 0, 0};
    if (b < 0xE0)
        return {2, 0x80, 0xBF};
    if (b == 0xE0)
        return {3, 0xA0, 0xBF};
    if (b == 0xED)
        return {3, 0x80, 0x9F};
    if (b < 0xF0)
        return {3, 0x80, 0xBF};
    if (b == 0xF0)
        return {4, 0x90, 0xBF};
    if (b < 0xF4)
        return {4, 0x80, 0xBF};
    if (b == 0xF4)
        return {4, 0x80, 0x8F};
    return {0, 0, 0};
}

constexpr bool is_continuation(std::uint8_t b) noexcept {
    return (b & 0xC0) == 0x80;
}

// Decodes at `offset`; `valid` tells whether a complete well-formed sequence
// was read (otherwise `length` spans the maximal ill-formed subpart).
struct Step {
    char32_t code_point;
    std::size_t length;
    bool valid;
};

Step step_utf8(std::string_view text, std::size_t offset) noexcept {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::uint8_t lead = byte(offset);
    const LeadInfo info = lead_info(lead);
    if (info.length == 1)
        return {lead, 1, true};
    if (info.length == 0)
        return {kReplacementCharacter, 1, false};

    const std::size_t available = text.size() - offset;
    char32_t code_point = lead & (0x7F >> info.length);
    for (std::size_t i = 1; i < info.length; ++i) {
        if (i >= available)
            return {kReplacementCharacter, i, false};
        const std::uint8_t b = byte(offset + i);
        const bool in_range =
            i == 1 ? (b >= info.second_low && b <= info.second_high) : is_continuation(b);
        if (!in_range)
            return {kReplacementCharacter, i, false};
        code_point = (code_point << 6) | (b & 0x3F);
    }
    return {code_point, info.length, true};
}

template <typename Sink>
bool decode_strict(std::string_view text, Sink&& sink) {
    std::size_t offset = 0;
    while (offset < text.size()) {
        // Runs of ASCII are by far the most common case.
        const auto b = static_cast<std::uint8_t>(text[offset]);
        if (b < 0x80) {
            sink(static_cast<char32_t>(b));
            ++offset;
            continue;
        }
        const Step step = step_utf8(text, offset);
        if (!step.valid)
            return false;
        sink(step.code_point);
        offset += step.length;
    }
    return true;
}

void append_utf16(std::u16string& out, char32_t c) {
    if (c < 0x10000) {
        out.push_back(static_cast<char16_t>(c));
    } else {
        c -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    }
}

// Walks UTF-16 text and reports each code point, with `paired` false for an
// unpaired surrogate (reported as itself).
template <typename Sink>
void walk_utf16(std::u16string_view text, Sink&& sink) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t u = text[i];
        if (is_high_surrogate(u) && i + 1 < text.size() && is_low_surrogate(text[i + 1])) {
            const char32_t c =
                0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            sink(c, true);
            ++i;
        } else {
            sink(static_cast<char32_t>(u), !is_high_surrogate(u) && !is_low_surrogate(u));
        }
    }
}

}  // namespace

DecodedCodePoint decode_utf8(std::string_view text, std::size_t offset) noexcept {
    const Step step = step_utf8(text, offset);
    return {step.code_point, step.length};
}

DecodedCodePoint decode_utf8_backward(std::string_view text, std::size_t end) noexcept {
    // A well-formed sequence has at most three continuation bytes: look for its
    // start within that distance and accept it only when it ends exactly here.
    if (end == 0 || end > text.size())
        return {kReplacementCharacter, 0};
    std::size_t start = end - 1;
    for (std::size_t back = 0; back < 3 && start > 0; ++back) {
        if (!is_continuation(static_cast<std::uint8_t>(text[start])))
            break;
        --start;
    }
    const Step step = step_utf8(text, start);
    if (step.valid && start + step.length == end)
        return {step.code_point, step.length};
    return {kReplacementCharacter, 1};
}

void append_utf8(std::string& out, char32_t c) {
    if (!is_scalar_value(c))
        c = kReplacementCharacter;
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

bool is_valid_utf8(std::string_view text) {
    return decode_strict(text, [](char32_t) {});
}

bool is_valid_utf16(std::u16string_view text) {
    bool valid = true;
    walk_utf16(text, [&](char32_t, bool paired) { valid = valid && paired; });
    return valid;
}

bool is_valid_utf32(std::u32string_view text) {
    for (char32_t c : text) {
        if (!is_scalar_value(c))
            return false;
    }
    return true;
}

std::optional<std::u16string> utf8_to_utf16(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    if (!decode_strict(text, [&](char32_t c) { append_utf16(out, c); }))
        return std::nullopt;
    return out;
}

std::optional<std::u32string> utf8_to_utf32(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    if (!decode_strict(text, [&](char32_t c) { out.push_back(c); }))
        return std::nullopt;
    return out;
}

std::optional<std::string> utf16_to_utf8(std::u16string_view text) {
    if (!is_valid_utf16(text))
        return std::nullopt;
    return utf16_to_utf8_lossy(text);
}

std::optional<std::string> utf32_to_utf8(std::u32string_view text) {
    if (!is_valid_utf32(text))
        return std::nullopt;
    std::string out;
    out.reserve(text.size());
    for (char32_t c : text)
        append_utf8(out, c);
    return out;
}

std::string utf16_to_utf8_lossy(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    walk_utf16(text, [&](char32_t c, bool paired) {
        append_utf8(out, paired ? c : kReplacementCharacter);
    });
    return out;
}

std::string utf8_replace_invalid(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t offset = 0;
    while (offset < text.size()) {
        const Step step = step_utf8(text, offset);
        if (step.valid) {
            out.append(text.substr(offset, step.length));
        } else {
            append_utf8(out, kReplacementCharacter);
        }
        offset += step.length;
    }
    return out;
}

std::u32string utf8_to_utf32_lossy(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    std::size_t offset = 0;
    while (offset < text.size()) {
        const Step step = step_utf8(text, offset);
        out.push_back(step.code_point);
        offset += step.length;
    }
    return out;
}

static_assert(sizeof(wchar_t) == sizeof(char32_t), "wide strings hold one code point per unit");

std::optional<std::wstring> utf8_to_wstring(std::string_view text) {
    const auto code_points = utf8_to_utf32(text);
    if (!code_points) {
        return std::nullopt;
    }
    return std::wstring(code_points->begin(), code_points->end());
}

std::optional<std::string> wstring_to_utf8(std::wstring_view text) {
    std::u32string code_points;
    code_points.reserve(text.size());
    for (wchar_t c : text) {
        code_points.push_back(static_cast<char32_t>(c));
    }
    return utf32_to_utf8(code_points);
}

}  // namespace quillmate::internal
