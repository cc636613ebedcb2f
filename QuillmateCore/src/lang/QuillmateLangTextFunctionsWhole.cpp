// The text functions that transform their evaluated argument as a whole.
#include <algorithm>
#include <charconv>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <unicode/coll.h>
#include <unicode/locid.h>

#include "lang/QuillmateLangTextFunctions.h"
#include "support/QuillmateLog.h"
#include "support/Substrings.h"
#include "support/UnicodeText.h"
#include "support/Utf.h"

namespace quillmate::internal {

namespace {

bool is_c_space(char c) noexcept {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool is_decimal_digit(char c) noexcept {
    return c >= '0' && c <= '9';
}

bool is_hexadecimal_digit(char c) noexcept {
    return is_decimal_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool is_list_separator(char c) noexcept {
    return c == ' ' || c == ',' || c == ';' || c == '/';
}

// One number of the list: decimal digits, or "0x" or "$" and hexadecimal
// digits. Returns the end of the token, or npos when none starts here. A
// token must end where a separator, white space or the end follows.
std::size_t number_token_end(std::string_view text, std::size_t at) {
    const auto ends_token = [&](std::size_t end) {
        return end == text.size() || is_list_separator(text[end]) || is_c_space(text[end]);
    };
    std::size_t hex_at = std::string_view::npos;
    if (text.compare(at, 2, "0x") == 0)
        hex_at = at + 2;
    else if (at < text.size() && text[at] == '$')
        hex_at = at + 1;
    if (hex_at != std::string_view::npos && hex_at < text.size() &&
        is_hexadecimal_digit(text[hex_at])) {
        std::size_t end = hex_at;
        while (end < text.size() && is_hexadecimal_digit(text[end]))
            ++end;
        if (ends_token(end))
            return end;
    }
    std::size_t end = at;
    while (end < text.size() && is_decimal_digit(text[end]))
        ++end;
    return end > at && ends_token(end) ? end : std::string_view::npos;
}

// Optional white space, numbers separated by runs of " ,;/", optional white
// space, and nothing else.
bool is_number_list(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size() && is_c_space(text[at]))
        ++at;
    for (;;) {
        const std::size_t end = number_token_end(text, at);
        if (end == std::string_view::npos)
            return false;
        std::size_t trailing = end;
        while (trailing < text.size() && is_c_space(text[trailing]))
            ++trailing;
        if (trailing == text.size())
            return true;
        at = end;
        while (at < text.size() && is_list_separator(text[at]))
            ++at;
        if (at == end)
            return false;
    }
}

}  // namespace

std::string encode_html_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&apos;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string code_point_count_text(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t at = 0; at < text.size(); at += decode_utf8(text, at).length)
        ++count;
    return std::to_string(count);
}

std::string unicode_from_number_list(std::string_view text) {
    if (!is_number_list(text))
        return std::string(text);
    std::u32string code_points;
    for (std::string_view piece : split_string(text, " ,;/", false)) {
        int base = 10;
        if (piece.size() >= 2 && piece.starts_with("0x")) {
            base = 16;
            piece.remove_prefix(2);
        } else if (piece.starts_with('0')) {
            base = 8;
        } else if (piece.starts_with('$')) {
            base = 16;
            piece.remove_prefix(1);
        }
        std::uint32_t value = 0;
        const auto [stop, error] =
            std::from_chars(piece.data(), piece.data() + piece.size(), value, base);
        if (error != std::errc()) {
            QM_LOG_WARN("extract '{}' as integer base {} error: {}", piece, base,
                        std::make_error_code(error).message());
            continue;
        }
        const bool is_scalar = value < 0x110000 && !(value >= 0xD800 && value <= 0xDFFF);
        code_points += is_scalar ? static_cast<char32_t>(value) : kReplacementCharacter;
    }
    return internal::utf32_to_utf8(code_points).value_or(std::string{});
}

std::string sort_lines_caselessly(std::string_view text) {
    std::vector<std::string_view> lines = split_lines(text);
    // Collation at the secondary strength tells letters and accents apart but
    // not case, so "Apple" and "apple" are equal and keep their order.
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator(
        icu::Collator::createInstance(icu::Locale::getRoot(), status));
    if (U_SUCCESS(status) && collator) {
        collator->setStrength(icu::Collator::SECONDARY);
        std::stable_sort(lines.begin(), lines.end(), [&](std::string_view a, std::string_view b) {
            UErrorCode compare_status = U_ZERO_ERROR;
            return collator->compareUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
                                         icu::StringPiece(b.data(), static_cast<int32_t>(b.size())),
                                         compare_status) == UCOL_LESS;
        });
    } else {
        QM_LOG_WARN("collator unavailable ({}), sorting by case-folded code points",
                    u_errorName(status));
        std::stable_sort(lines.begin(), lines.end(), [](std::string_view a, std::string_view b) {
            return caseless_compare(a, b) < 0;
        });
    }
    return concatenate_strings(std::span<const std::string_view>(lines), "\n");
}

}  // namespace quillmate::internal
