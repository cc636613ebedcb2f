#include "support/Base64.h"

#include <array>
#include <cstdint>

namespace quillmate::internal {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::uint8_t kInvalid = 0xFF;
constexpr std::uint8_t kWhiteSpace = 0xFE;
constexpr std::uint8_t kPad = 0xFD;

constexpr std::array<std::uint8_t, 256> make_decode_table() {
    std::array<std::uint8_t, 256> table{};
    table.fill(kInvalid);
    for (std::uint8_t i = 0; i < 64; ++i) {
        table[static_cast<unsigned char>(kAlphabet[i])] = i;
    }
    for (unsigned char c : {'\t', '\n', '\f', '\r', ' '})
        table[c] = kWhiteSpace;
    table['='] = kPad;
    return table;
}
constexpr auto kDecodeTable = make_decode_table();

// Decodes into `out` when given; the validity test passes nullptr so that it
// shares every rule with decoding without building the bytes.
bool decode_into(std::string_view text, std::string* out) {
    std::uint32_t group = 0;  // sextets of the group being filled
    std::size_t group_size = 0;
    std::size_t data_count = 0;
    std::size_t pad_count = 0;

    for (char ch : text) {
        const std::uint8_t value = kDecodeTable[static_cast<unsigned char>(ch)];
        if (value == kWhiteSpace)
            continue;
        if (value == kPad) {
            if (++pad_count > 2)
                return false;
            continue;
        }
        // Data after padding means the padding was not at the end.
        if (value == kInvalid || pad_count > 0)
            return false;
        ++data_count;
        group = (group << 6) | value;
        if (++group_size == 4) {
            if (out) {
                out->push_back(static_cast<char>(group >> 16));
                out->push_back(static_cast<char>((group >> 8) & 0xFF));
                out->push_back(static_cast<char>(group & 0xFF));
            }
            group = 0;
            group_size = 0;
        }
    }

    // Padding, when present, must complete a group of four characters.
    if (pad_count > 0 && (data_count + pad_count) % 4 != 0)
        return false;
    switch (group_size) {
        case 0:
            return true;
        case 1:  // six bits cannot make a byte
            return false;
        case 2:
            if (out)
                out->push_back(static_cast<char>(group >> 4));
            return true;
        default:  // 3
            if (out) {
                out->push_back(static_cast<char>(group >> 10));
                out->push_back(static_cast<char>((group >> 2) & 0xFF));
            }
            return true;
    }
}

}  // namespace

void base64_encode_append(std::string& out, std::string_view bytes) {
    out.reserve(out.size() + base64_encoded_length(bytes.size()));
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t group = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
        out.push_back(kAlphabet[group >> 18]);
        out.push_back(kAlphabet[(group >> 12) & 63]);
        out.push_back(kAlphabet[(group >> 6) & 63]);
        out.push_back(kAlphabet[group & 63]);
    }
    const std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        const std::uint32_t group = byte(i) << 16;
        out.push_back(kAlphabet[group >> 18]);
        out.push_back(kAlphabet[(group >> 12) & 63]);
        out.append("==");
    } else if (rest == 2) {
        const std::uint32_t group = (byte(i) << 16) | (byte(i + 1) << 8);
        out.push_back(kAlphabet[group >> 18]);
        out.push_back(kAlphabet[(group >> 12) & 63]);
        out.push_back(kAlphabet[(group >> 6) & 63]);
        out.push_back('=');
    }
}

std::string base64_encode(std::string_view bytes) {
    std::string out;
    base64_encode_append(out, bytes);
    return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size() / 4 * 3 + 2);
    if (!decode_into(text, &out))
        return std::nullopt;
    return out;
}

bool is_valid_base64(std::string_view text) {
    return decode_into(text, nullptr);
}

bool has_base64_shape(std::string_view text) {
    const auto is_body = [](unsigned char c) {
        const std::uint8_t value = kDecodeTable[c];
        return value < 64 || c == '\t' || c == '\n' || c == '\r' || c == ' ';
    };
    const auto is_trailing_space = [](unsigned char c) {
        return c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' ';
    };
    std::size_t i = 0;
    while (i < text.size() && is_body(static_cast<unsigned char>(text[i])))
        ++i;
    if (i < text.size() && text[i] == '=') {
        ++i;
        if (i < text.size() && text[i] == '=')
            ++i;
    }
    for (; i < text.size(); ++i) {
        if (!is_trailing_space(static_cast<unsigned char>(text[i])))
            return false;
    }
    return true;
}

}  // namespace quillmate::internal
