#pragma once
// The core's one failure type. Every operation that can fail for a reason the
// caller should hear about answers a QuillmateResult: either the value, or a
// QuillmateError carrying a code the caller can branch on and a message that
// says what went wrong in words a user can act on. Logging the reason is done
// in addition to returning it, never instead; the C interface hands the
// message back to its caller the way SQLite's and libgit2's do.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace quillmate {

enum class QuillmateErrorCode : std::int32_t {
    ok = 0,
    invalid_argument = 1,   // the caller's input is malformed or out of range
    not_found = 2,          // a named record, file or folder does not exist
    io = 3,                 // reading or writing a file failed
    database = 4,           // SQLite reported an error
    corrupt = 5,            // stored data is damaged (digest, decompression, integrity)
    busy = 6,               // a lock or a busy database did not free up in time
    too_large = 7,          // a size limit was reached
    not_initialized = 8,    // the core has not been initialised
    demo_mode = 9,          // writes are refused in demo mode
    unsupported = 10,       // the input is valid but not supported here
    conflict = 11,          // the request clashes with existing state
    cancelled = 12,         // the operation was stopped before it finished
    internal = 13,          // an unexpected exception or broken invariant
};

// The fixed lower-case name of a code ("invalid_argument"); "" for a value
// that names no code.
constexpr std::string_view error_code_to_string(QuillmateErrorCode code) noexcept {
    switch (code) {
        case QuillmateErrorCode::ok: return "ok";
        case QuillmateErrorCode::invalid_argument: return "invalid_argument";
        case QuillmateErrorCode::not_found: return "not_found";
        case QuillmateErrorCode::io: return "io";
        case QuillmateErrorCode::database: return "database";
        case QuillmateErrorCode::corrupt: return "corrupt";
        case QuillmateErrorCode::busy: return "busy";
        case QuillmateErrorCode::too_large: return "too_large";
        case QuillmateErrorCode::not_initialized: return "not_initialized";
        case QuillmateErrorCode::demo_mode: return "demo_mode";
        case QuillmateErrorCode::unsupported: return "unsupported";
        case QuillmateErrorCode::conflict: return "conflict";
        case QuillmateErrorCode::cancelled: return "cancelled";
        case QuillmateErrorCode::internal: return "internal";
    }
    return {};
}

struct QuillmateError {
    QuillmateErrorCode code = QuillmateErrorCode::internal;
    std::string message;

    friend bool operator==(const QuillmateError&, const QuillmateError&) = default;
};

// The one text of QuillmateErrorCode::not_initialized, which callers of the
// C interface and the JSON commands see word for word.
inline constexpr std::string_view not_initialized_message = "QuillmateCore not initialized";

template <class T>
using QuillmateResult = std::expected<T, QuillmateError>;

// The failure side of a QuillmateResult: `return make_error(code, "...")`.
inline std::unexpected<QuillmateError> make_error(QuillmateErrorCode code, std::string message) {
    return std::unexpected<QuillmateError>(QuillmateError{code, std::move(message)});
}

}  // namespace quillmate
