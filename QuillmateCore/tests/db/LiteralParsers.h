#pragma once
// Parsers of the SQL literals the database code writes: the tests read the
// writers' output back with them. The core itself never parses a literal.
#include <algorithm>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "support/Base64.h"
#include "support/QuillmateError.h"
#include "support/QuillmateLog.h"
#include "support/TextCodecs.h"

namespace quillmate::test {

inline bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Reads back what sqlite_to_string_literal writes; invalid_argument naming
// the text when it is no such literal.
inline QuillmateResult<std::string> sqlite_from_string_literal(std::string_view literal) {
    constexpr std::string_view cast_text_prefix = "CAST(X'";
    constexpr std::string_view cast_text_suffix = "' AS TEXT)";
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

// Accepts 'bytes' (taken unchanged), X'<hex>' (either case) and Base64 text.
inline QuillmateResult<std::string> sqlite_from_blob_literal(std::string_view literal) {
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

}  // namespace quillmate::test
