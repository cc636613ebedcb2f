#include "db/QuillmateDBLiterals.h"

#include <algorithm>
#include <span>
#include <system_error>

#include <fmt/format.h>

#include "model/QuillmateUUIDs.h"
#include "support/Base64.h"
#include "support/Compression.h"
#include "support/Digest.h"
#include "support/QuillmateLog.h"
#include "support/Scrambler.h"
#include "support/TextCodecs.h"

namespace quillmate::internal {

namespace {

constexpr std::string_view cast_text_prefix = "CAST(X'";
constexpr std::string_view cast_text_suffix = "' AS TEXT)";

std::string scramble_copy(std::string bytes) {
    scramble_bytes_inplace(std::span<char>{bytes.data(), bytes.size()},
                           database_scramble_parameter);
    return bytes;
}

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

// ------------------------------------------------------------------ writers

std::string sqlite_to_string_literal(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) {
        std::string literal;
        literal.reserve(cast_text_prefix.size() + 2 * text.size() + cast_text_suffix.size());
        literal.append(cast_text_prefix).append(hex_encode_string(text)).append(cast_text_suffix);
        return literal;
    }
    const auto quotes = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\''));
    std::string literal;
    literal.reserve(text.size() + quotes + 2);
    literal.push_back('\'');
    if (quotes == 0) {
        literal.append(text);
    } else {
        for (const char c : text) {
            literal.push_back(c);
            if (c == '\'') {
                literal.push_back('\'');
            }
        }
    }
    literal.push_back('\'');
    return literal;
}

std::string sqlite_to_blob_literal(std::string_view bytes, bool scramble, bool compress) {
    std::string literal;
    literal.reserve(2 * bytes.size() + 4);
    literal.append("X'");
    if (scramble || compress) {
        std::string working = compress ? compress_string(bytes) : std::string{bytes};
        if (scramble) {
            working = scramble_copy(std::move(working));
        }
        literal.append(hex_encode_string(working));
    } else {
        literal.append(hex_encode_string(bytes));
    }
    literal.push_back('\'');
    return literal;
}

std::string sqlite_to_blob_literal(const Digest& digest) {
    return sqlite_to_blob_literal(
        std::string_view{reinterpret_cast<const char*>(digest.data()), Digest::size()}, false,
        false);
}

std::string_view uuid_bytes(const QuillmateUUID& uuid) {
    const boost::uuids::uuid& value = uuid.get();
    return std::string_view{reinterpret_cast<const char*>(value.data), value.size()};
}

std::string sqlite_to_blob_literal(const QuillmateUUID& uuid) {
    return sqlite_to_blob_literal(uuid_bytes(uuid), false, false);
}

// ------------------------------------------------------------------ parsers

QuillmateResult<std::string> sqlite_from_string_literal(std::string_view literal) {
    if (literal.starts_with(cast_text_prefix) && literal.ends_with(cast_text_suffix)) {
        const std::string_view hex =
            literal.substr(cast_text_prefix.size(),
                           literal.size() - cast_text_prefix.size() - cast_text_suffix.size());
        if (std::all_of(hex.begin(), hex.end(), is_hex_digit) && hex.size() % 2 == 0) {
            return hex_decode_string(hex);
        }
    }
    if (literal.size() < 2 || literal.front() != '\'' || literal.back() != '\'') {
        QM_LOG_WARN("bad string literal syntax '{}'", literal);
        return make_error(QuillmateErrorCode::invalid_argument,
                          fmt::format("bad string literal syntax '{}'", literal));
    }
    const std::string_view inner = literal.substr(1, literal.size() - 2);
    std::string text;
    text.reserve(inner.size());
    for (std::size_t i = 0; i < inner.size(); ++i) {
        if (inner[i] == '\'') {
            if (i + 1 >= inner.size() || inner[i + 1] != '\'') {
                QM_LOG_WARN("unescaped quote in string literal '{}'", literal);
                return make_error(QuillmateErrorCode::invalid_argument,
                                  fmt::format("unescaped quote in string literal '{}'", literal));
            }
            ++i;
        }
        text.push_back(inner[i]);
    }
    return text;
}

QuillmateResult<std::string> sqlite_from_blob_literal(std::string_view literal) {
    if (literal.size() >= 2 && literal.front() == '\'' && literal.back() == '\'') {
        return std::string{literal.substr(1, literal.size() - 2)};
    }
    if (literal.size() >= 3 && literal.size() % 2 == 1 &&
        (literal[0] == 'X' || literal[0] == 'x') && literal[1] == '\'' && literal.back() == '\'') {
        const std::string_view hex = literal.substr(2, literal.size() - 3);
        if (std::all_of(hex.begin(), hex.end(), is_hex_digit)) {
            return hex_decode_string(hex);
        }
    }
    if (internal::has_base64_shape(literal)) {
        if (std::string decoded = internal::base64_decode(literal).value_or(std::string{});
            !decoded.empty()) {
            return decoded;
        }
    }
    QM_LOG_WARN("invalid blob literal: {}", literal);
    return make_error(QuillmateErrorCode::invalid_argument,
                      fmt::format("invalid blob literal: {}", literal));
}

}  // namespace quillmate::internal
