// Left, Right, Mid and Repeat: cutting or repeating text by code points.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include <unicode/uchar.h>

#include "lang/QuillmateLangTextFunctions.h"
#include "support/QuillmateLog.h"
#include "support/Utf.h"

namespace quillmate::internal {

namespace {

bool is_whitespace_code_point(char32_t c) noexcept {
    return c == U' ' || (c >= U'\t' && c <= U'\r');
}

bool is_alphanumeric(char32_t c) noexcept {
    const auto code_point = static_cast<UChar32>(c);
    if (u_hasBinaryProperty(code_point, UCHAR_ALPHABETIC))
        return true;
    const auto type = u_charType(code_point);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// ASCII digits at `at`, advancing past them; no value when there are none. A
// run too long for 64 bits (or, when `is_signed`, for a signed 64-bit value)
// reads as 0.
std::optional<std::uint64_t> read_number(std::u32string_view text, std::size_t& at,
                                         bool is_signed) {
    const std::size_t start = at;
    std::uint64_t value = 0;
    bool overflow = false;
    while (at < text.size() && text[at] >= U'0' && text[at] <= U'9') {
        const std::uint64_t digit = text[at] - U'0';
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
            overflow = true;
        else
            value = value * 10 + digit;
        ++at;
    }
    if (at == start)
        return std::nullopt;
    const std::uint64_t largest = is_signed ? std::numeric_limits<std::int64_t>::max()
                                            : std::numeric_limits<std::uint64_t>::max();
    return overflow || value > largest ? 0 : value;
}

struct CountedText {
    std::uint64_t first = 0;
    std::uint64_t second = 0;
    std::u32string_view text;
};

// "n<d>text[<d>]", or with `two_numbers` "s<d>k<d>text[<d>]".
std::optional<CountedText> read_counted_text(std::u32string_view argument, bool two_numbers,
                                             bool is_signed) {
    std::size_t at = 0;
    while (at < argument.size() && is_whitespace_code_point(argument[at]))
        ++at;
    CountedText counted;
    const auto first = read_number(argument, at, is_signed);
    if (!first || at >= argument.size() || is_alphanumeric(argument[at]))
        return std::nullopt;
    counted.first = *first;
    const char32_t delimiter = argument[at++];
    if (two_numbers) {
        const auto second = read_number(argument, at, is_signed);
        if (!second || at >= argument.size() || argument[at] != delimiter)
            return std::nullopt;
        counted.second = *second;
        ++at;
    }
    counted.text = argument.substr(at);
    if (!counted.text.empty() && counted.text.back() == delimiter)
        counted.text.remove_suffix(1);
    return counted;
}

}  // namespace

std::string left_right_text(std::string_view argument, bool is_left) {
    const std::u32string code_points = internal::utf8_to_utf32(argument).value_or(std::u32string{});
    const auto counted = read_counted_text(code_points, false, true);
    if (!counted)
        return std::string(argument);
    std::u32string_view kept = counted->text;
    if (counted->first < kept.size())
        kept = is_left ? kept.substr(0, counted->first) : kept.substr(kept.size() - counted->first);
    return internal::utf32_to_utf8(kept).value_or(std::string{});
}

std::string mid_text(std::string_view argument) {
    const std::u32string code_points = internal::utf8_to_utf32(argument).value_or(std::u32string{});
    const auto counted = read_counted_text(code_points, true, true);
    if (!counted)
        return std::string(argument);
    const std::u32string_view text = counted->text;
    const std::uint64_t start = counted->first == 0 ? 1 : counted->first;
    if (start > text.size())
        return {};
    const std::size_t from = start - 1;
    const std::size_t left = text.size() - from;
    const std::size_t length =
        counted->second == 0 || counted->second > left ? left : counted->second;
    return internal::utf32_to_utf8(text.substr(from, length)).value_or(std::string{});
}

std::string repeat_text(std::string_view argument, std::size_t max_output) {
    const std::u32string code_points = internal::utf8_to_utf32(argument).value_or(std::u32string{});
    const auto counted = read_counted_text(code_points, false, false);
    if (!counted || counted->first == 0 || counted->text.empty())
        return {};
    const std::string text = internal::utf32_to_utf8(counted->text).value_or(std::string{});
    if (counted->first > max_output / text.size()) {
        QM_LOG_WARN("repeating {} bytes {} times exceeds the limit of {} bytes", text.size(),
                    counted->first, max_output);
        return {};
    }
    // Built by doubling what is there: a count of thousands of short texts
    // takes a few block copies instead of one append call per copy.
    const std::size_t total = text.size() * counted->first;
    std::string out;
    out.reserve(total);
    out += text;
    while (out.size() < total)
        out.append(out, 0, std::min(out.size(), total - out.size()));
    return out;
}

}  // namespace quillmate::internal
