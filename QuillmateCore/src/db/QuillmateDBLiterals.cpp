#include "db/QuillmateDBLiterals.h"

#include <algorithm>
#include <span>


#include "model/QuillmateUUIDs.h"
#include "support/Compression.h"
#include "support/Digest.h"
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

}  // namespace quillmate::internal
