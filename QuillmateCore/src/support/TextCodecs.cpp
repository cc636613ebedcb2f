#include "support/TextCodecs.h"

#include <charconv>
#include <cstdint>
#include <optional>

#include "support/HtmlEntities.h"
#include "support/Utf.h"

namespace quillmate {
namespace {

constexpr char kLowerHex[] = "0123456789abcdef";
constexpr char kUpperHex[] = "0123456789ABCDEF";

int hex_digit_value(char c) noexcept {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

void append_upper_hex_byte(std::string& out, unsigned char byte) {
    out.push_back(kUpperHex[byte >> 4]);
    out.push_back(kUpperHex[byte & 15]);
}

bool is_ascii_alnum(unsigned char c) noexcept {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The character after the backslash for bytes with a short C escape, or 0.
char c_escape_letter(unsigned char c) noexcept {
    switch (c) {
        case '\0':
            return '0';
        case '\a':
            return 'a';
        case '\b':
            return 'b';
        case '\t':
            return 't';
        case '\n':
            return 'n';
        case '\v':
            return 'v';
        case '\f':
            return 'f';
        case '\r':
            return 'r';
        case '"':
        case '\'':
        case '?':
        case '\\':
            return static_cast<char>(c);
        default:
            return 0;
    }
}

// The code point of a numeric reference body ("#65", "#x41"), or no value
// when it is not one. Out-of-range values read as U+FFFD.
std::optional<char32_t> numeric_reference(std::string_view name) {
    if (name.size() < 2 || name[0] != '#')
        return std::nullopt;
    std::string_view digits = name.substr(1);
    int base = 10;
    if (digits[0] == 'x' || digits[0] == 'X') {
        digits.remove_prefix(1);
        base = 16;
    }
    if (digits.empty())
        return std::nullopt;
    std::uint32_t value = 0;
    const char* end = digits.data() + digits.size();
    const auto [stop, error] = std::from_chars(digits.data(), end, value, base);
    // A value too large for 32 bits is out of range like any above U+10FFFF.
    if (error == std::errc::result_out_of_range && stop == end)
        return internal::kReplacementCharacter;
    if (error != std::errc{} || stop != end)
        return std::nullopt;
    if (value == 0 || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) {
        return internal::kReplacementCharacter;
    }
    return static_cast<char32_t>(value);
}

}  // namespace

std::string hex_encode_string(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char byte : bytes) {
        out.push_back(kLowerHex[byte >> 4]);
        out.push_back(kLowerHex[byte & 15]);
    }
    return out;
}

std::string hex_decode_string(std::string_view text) {
    if (text.size() % 2 != 0)
        return {};
    std::string out;
    out.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = hex_digit_value(text[i]);
        const int low = hex_digit_value(text[i + 1]);
        if (high < 0 || low < 0)
            return {};
        out.push_back(static_cast<char>((high << 4) | low));
    }
    return out;
}

bool string_is_quoted_printable(std::string_view text) {
    for (unsigned char c : text) {
        if (c >= 127)
            return false;
    }
    return true;
}

std::string quoted_printable_encode_string(std::string_view bytes) {
    static constexpr std::string_view kSoftBreak = "=\r\n";
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 8);
    std::size_t line = 0;
    for (unsigned char byte : bytes) {
        if (byte < 0x20 || byte > 0x7E || byte == '=') {
            if (line > 72) {
                out.append(kSoftBreak);
                line = 0;
            }
            out.push_back('=');
            append_upper_hex_byte(out, byte);
            line += 3;
        } else {
            if (line == 75) {
                out.append(kSoftBreak);
                line = 0;
            }
            out.push_back(static_cast<char>(byte));
            line += 1;
        }
    }
    return out;
}

std::string quoted_printable_decode_string(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const char c = text[i];
        if (c != '=') {
            out.push_back(c);
            ++i;
            continue;
        }
        const std::size_t after = n - i - 1;
        if (after >= 2) {
            const int high = hex_digit_value(text[i + 1]);
            const int low = hex_digit_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out.push_back(static_cast<char>((high << 4) | low));
                i += 3;
            } else if (text[i + 1] == '\n') {
                i += 2;
            } else if (text[i + 1] == '\r') {
                i += text[i + 2] == '\n' ? 3 : 2;
            } else {
                out.append(text.substr(i, 2));
                i += 2;
            }
        } else if (after == 1) {
            if (text[i + 1] != '\r' && text[i + 1] != '\n')
                out.append(text.substr(i, 2));
            i += 2;
        } else {
            out.push_back('=');
            ++i;
        }
    }
    return out;
}

std::string decode_html_entities(std::string_view text) {
    // Working on the UTF-8 bytes gives the same result as working on code
    // points: every byte that matters here ("&", ";", "#", digits, entity
    // names) is ASCII, which never occurs inside a multi-byte sequence.
    if (!internal::is_valid_utf8(text))
        return {};

    std::string out;
    std::size_t copied = 0;  // text before this offset is in `out` already
    std::size_t search_from = 0;
    // The next ";" after the current "&". A reference that does not match is
    // skipped one "&" at a time, and the next "&" that comes before this ";"
    // ends at the same ";": remembering it keeps the scan linear for text
    // with many "&" and a distant ";" (otherwise every "&" would search the
    // rest of the text again).
    std::size_t semicolon = 0;
    while (true) {
        const std::size_t ampersand = text.find('&', search_from);
        if (ampersand == std::string_view::npos)
            break;
        if (semicolon <= ampersand) {
            semicolon = text.find(';', ampersand + 1);
            if (semicolon == std::string_view::npos)
                break;
        }
        const std::string_view name = text.substr(ampersand + 1, semicolon - ampersand - 1);

        std::u32string_view replacement;
        char32_t numeric_buffer = 0;
        if (const auto numeric = numeric_reference(name)) {
            numeric_buffer = *numeric;
            replacement = {&numeric_buffer, 1};
        } else if (!name.empty() && name[0] != '#') {
            // The size check inside the lookup keeps a long "name" from
            // costing more than the longest entity.
            replacement = internal::find_html_entity(name);
        }

        if (replacement.empty()) {
            search_from = ampersand + 1;
            continue;
        }
        if (out.empty())
            out.reserve(text.size());
        out.append(text.substr(copied, ampersand - copied));
        for (char32_t c : replacement)
            internal::append_utf8(out, c);
        copied = semicolon + 1;
        search_from = copied;
    }
    if (copied == 0)
        return std::string(text);
    out.append(text.substr(copied));
    return out;
}

std::string c_quoted_string(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + 2);
    out.push_back('"');
    for (unsigned char c : bytes) {
        if (const char escape = c_escape_letter(c)) {
            out.push_back('\\');
            out.push_back(escape);
        } else if (c >= 0x20 && c <= 0x7E) {
            out.push_back(static_cast<char>(c));
        } else {
            out.append("\\X");
            append_upper_hex_byte(out, c);
        }
    }
    out.push_back('"');
    return out;
}

std::string escape_for_quillmate_lang(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (char c : text) {
        if (c == ':' || c == '\\' || c == '|')
            out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

std::string uri_escape(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (unsigned char c : bytes) {
        if (is_ascii_alnum(c) || c == '-' || c == '.' || c == '/' || c == '_' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            append_upper_hex_byte(out, c);
        }
    }
    return out;
}

}  // namespace quillmate
