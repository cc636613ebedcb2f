#include "db/QuillmateDBFunctions.h"

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <openssl/evp.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>
#include <boost/json/monotonic_resource.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/parse_options.hpp>

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "db/QuillmateDBCallbackGuard.h"
#include "support/Base64.h"
#include "support/TextCodecs.h"

namespace quillmate::internal {

namespace {

// Flags of the functions whose result depends only on their arguments. They
// are innocuous, so they stay usable with an untrusted schema.
constexpr int pure_function_flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;

// Generous for any pattern a person writes, small enough that a pattern with
// catastrophic backtracking cannot stall a statement (ICU counts roughly
// milliseconds).
constexpr int32_t regexp_time_limit = 1000;

std::string_view value_bytes(sqlite3_value* value) {
    if (sqlite3_value_type(value) == SQLITE_BLOB) {
        const void* blob = sqlite3_value_blob(value);
        const int size = sqlite3_value_bytes(value);
        return blob != nullptr ? std::string_view{static_cast<const char*>(blob),
                                                  static_cast<std::size_t>(size)}
                               : std::string_view{};
    }
    const unsigned char* text = sqlite3_value_text(value);
    const int size = sqlite3_value_bytes(value);
    return text != nullptr ? std::string_view{reinterpret_cast<const char*>(text),
                                              static_cast<std::size_t>(size)}
                           : std::string_view{};
}

void result_text(sqlite3_context* context, std::string_view text) {
    sqlite3_result_text64(context, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

void result_blob(sqlite3_context* context, std::string_view bytes) {
    sqlite3_result_blob64(context, bytes.data(), bytes.size(), SQLITE_TRANSIENT);
}

// A UUID given as a 16-byte blob, or as 32 hexadecimal digits with optional
// hyphens and optional surrounding braces.
std::optional<boost::uuids::uuid> uuid_argument(sqlite3_value* value) {
    boost::uuids::uuid uuid{};
    if (sqlite3_value_type(value) == SQLITE_BLOB) {
        const std::string_view bytes = value_bytes(value);
        if (bytes.size() != uuid.size()) {
            return std::nullopt;
        }
        std::copy(bytes.begin(), bytes.end(), uuid.begin());
        return uuid;
    }
    if (sqlite3_value_type(value) != SQLITE_TEXT) {
        return std::nullopt;
    }
    std::string_view text = value_bytes(value);
    if (text.size() >= 2 && text.front() == '{' && text.back() == '}') {
        text = text.substr(1, text.size() - 2);
    }
    std::string digits;
    digits.reserve(32);
    for (const char c : text) {
        if (c != '-') {
            digits.push_back(c);
        }
    }
    const std::string bytes = hex_decode_string(digits);
    if (digits.size() != 32 || bytes.size() != uuid.size()) {
        return std::nullopt;
    }
    std::copy(bytes.begin(), bytes.end(), uuid.begin());
    return uuid;
}

void uuid_function(sqlite3_context* context, int, sqlite3_value**) {
    thread_local boost::uuids::random_generator generator;
    result_text(context, boost::uuids::to_string(generator()));
}

void uuid_str_function(sqlite3_context* context, int, sqlite3_value** arguments) {
    if (const auto uuid = uuid_argument(arguments[0])) {
        result_text(context, boost::uuids::to_string(*uuid));
    } else {
        sqlite3_result_null(context);
    }
}

void uuid_blob_function(sqlite3_context* context, int, sqlite3_value** arguments) {
    if (const auto uuid = uuid_argument(arguments[0])) {
        result_blob(context,
                    std::string_view{reinterpret_cast<const char*>(uuid->data), uuid->size()});
    } else {
        sqlite3_result_null(context);
    }
}

void delete_pattern(void* pattern) {
    delete static_cast<icu::RegexPattern*>(pattern);
}

// regexp(P, S): 1 when the pattern P matches somewhere in the text S, else 0;
// NULL when either is NULL. "S REGEXP P" calls it. The compiled pattern is
// kept with the statement while P stays the same.
void regexp_function(sqlite3_context* context, int, sqlite3_value** arguments) {
    if (sqlite3_value_type(arguments[0]) == SQLITE_NULL ||
        sqlite3_value_type(arguments[1]) == SQLITE_NULL) {
        sqlite3_result_null(context);
        return;
    }
    auto* pattern = static_cast<icu::RegexPattern*>(sqlite3_get_auxdata(context, 0));
    std::unique_ptr<icu::RegexPattern> compiled;
    if (pattern == nullptr) {
        const std::string_view source = value_bytes(arguments[0]);
        UParseError parse_error{};
        UErrorCode status = U_ZERO_ERROR;
        compiled.reset(
            icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(icu::StringPiece{
                                           source.data(), static_cast<int32_t>(source.size())}),
                                       0, parse_error, status));
        if (U_FAILURE(status) || !compiled) {
            const std::string message =
                std::string{"invalid regular expression: "} + u_errorName(status);
            sqlite3_result_error(context, message.c_str(), -1);
            return;
        }
        pattern = compiled.get();
    }
    const std::string_view text_bytes = value_bytes(arguments[1]);
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(
        icu::StringPiece{text_bytes.data(), static_cast<int32_t>(text_bytes.size())});
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher{pattern->matcher(text, status)};
    if (U_SUCCESS(status)) {
        matcher->setTimeLimit(regexp_time_limit, status);
    }
    const bool found = U_SUCCESS(status) && matcher->find(status);
    if (U_FAILURE(status)) {
        const std::string message = std::string{"regexp failed: "} + u_errorName(status);
        sqlite3_result_error(context, message.c_str(), -1);
        return;
    }
    sqlite3_result_int(context, found ? 1 : 0);
    if (compiled) {
        // SQLite owns the pattern from here on (it may also drop it at once).
        sqlite3_set_auxdata(context, 0, compiled.release(), delete_pattern);
    }
}

// sha1(X): the SHA-1 of a blob's bytes or of the text form of any other
// value, as 40 lower-case hexadecimal digits; NULL for NULL.
void sha1_function(sqlite3_context* context, int, sqlite3_value** arguments) {
    if (sqlite3_value_type(arguments[0]) == SQLITE_NULL) {
        sqlite3_result_null(context);
        return;
    }
    const std::string_view bytes = value_bytes(arguments[0]);
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha1(), nullptr) != 1) {
        sqlite3_result_error(context, "sha1 failed", -1);
        return;
    }
    result_text(context, hex_encode_string(std::string_view{
                             reinterpret_cast<const char*>(digest.data()), length}));
}

// base64(X): a blob becomes its Base64 text; a text is decoded to a blob.
void base64_function(sqlite3_context* context, int, sqlite3_value** arguments) {
    switch (sqlite3_value_type(arguments[0])) {
        case SQLITE_NULL:
            sqlite3_result_null(context);
            return;
        case SQLITE_BLOB:
            result_text(context, base64_encode(value_bytes(arguments[0])));
            return;
        case SQLITE_TEXT:
            if (const auto decoded = base64_decode(value_bytes(arguments[0]))) {
                result_blob(context, *decoded);
            } else {
                sqlite3_result_error(context, "base64: invalid input", -1);
            }
            return;
        default:
            sqlite3_result_error(context, "base64 accepts only a blob or a text", -1);
            return;
    }
}

// The nesting SQLite's own JSON parser accepts.
constexpr std::size_t json_valid_max_depth = 2000;

void json_valid_function(sqlite3_context* context, int, sqlite3_value** arguments) {
    if (sqlite3_value_type(arguments[0]) == SQLITE_NULL) {
        sqlite3_result_null(context);
        return;
    }
    unsigned char buffer[4096];
    boost::json::monotonic_resource resource{buffer, sizeof buffer};
    boost::json::parse_options options;
    options.max_depth = json_valid_max_depth;
    boost::system::error_code error;
    const std::string_view text = value_bytes(arguments[0]);
    boost::json::parse(boost::json::string_view{text.data(), text.size()}, error, &resource,
                       options);
    sqlite3_result_int(context, error ? 0 : 1);
}

}  // namespace

int register_uuid_functions(sqlite3* db) {
    int code =
        register_guarded_function<uuid_function>(db, "uuid", 0, SQLITE_UTF8 | SQLITE_INNOCUOUS);
    if (code == SQLITE_OK) {
        code = register_guarded_function<uuid_str_function>(db, "uuid_str", 1, pure_function_flags);
    }
    if (code == SQLITE_OK) {
        code =
            register_guarded_function<uuid_blob_function>(db, "uuid_blob", 1, pure_function_flags);
    }
    return code;
}

int register_regexp_functions(sqlite3* db) {
    return register_guarded_function<regexp_function>(db, "regexp", 2, pure_function_flags);
}

int register_sha1_functions(sqlite3* db) {
    return register_guarded_function<sha1_function>(db, "sha1", 1, pure_function_flags);
}

int register_base64_functions(sqlite3* db) {
    return register_guarded_function<base64_function>(db, "base64", 1, pure_function_flags);
}

int register_json_valid_function(sqlite3* db) {
    return register_guarded_function<json_valid_function>(db, "json_valid", 1, pure_function_flags);
}

}  // namespace quillmate::internal
