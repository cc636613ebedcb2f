#pragma once
// What every export of the C interface shares: the export lock, the
// handling of exceptions, the buffer protocol and the fixed-size outputs.
//
// Every export runs its core operation through one of the `guarded_*`
// helpers. They take the export lock (always before the context mutex, which
// the core operations take themselves), so any thread may call any export:
// the readers of the core take no lock of their own, and the kept results,
// search contexts and evaluation contexts are shared state. They catch every
// exception, whatever its type, because an exception escaping into a C
// caller ends its process.
//
// The one exception to the serialising is the compact page of a set's rules:
// a client reads a large base as hundreds of such pages on several threads,
// and writing each page in turn held every reader back. It only reads the
// model, whose lazily built grouping has its own lock, so pages take the
// export lock shared: they run beside each other, never beside any other
// export.
#include <cstddef>
#include <exception>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>

#include "model/QuillmateInterning.h"
#include "support/Digest.h"
#include "support/FairSharedMutex.h"
#include "support/QuillmateError.h"

namespace quillmate::internal::capi {

inline constexpr std::size_t uuid_output_size = 40;
inline constexpr std::size_t mime_type_output_size = 256;
inline constexpr std::size_t sha_output_size = 80;

inline constexpr std::string_view not_initialized_text = not_initialized_message;

// Serialises the exports, in the order callers come (the thread that serves
// the person does not wait behind a worker's run of reads); taken shared
// only by `guarded_read_text_into`.
fair_shared_mutex& export_mutex();

// A C text argument; NULL is the empty text.
inline std::string_view text_argument(const char* text) noexcept {
    return text == nullptr ? std::string_view{} : std::string_view{text};
}

// Bytes given as pointer and length; NULL is no bytes.
inline std::string_view bytes_argument(const void* bytes, std::size_t length) noexcept {
    return bytes == nullptr ? std::string_view{}
                            : std::string_view{static_cast<const char*>(bytes), length};
}

// The message of the exception being handled; call only inside a catch block.
// Writes it and a line break to standard error.
std::string handle_current_exception() noexcept;

// Runs `body` under the export lock; its value, or `failure` after any
// exception.
template <typename Result, typename Body>
Result guarded(Result failure, Body&& body) noexcept {
    try {
        const std::lock_guard lock(export_mutex());
        return std::forward<Body>(body)();
    } catch (...) {
        handle_current_exception();
        return failure;
    }
}

// As `guarded` for exports without a result.
template <typename Body>
void guarded_void(Body&& body) noexcept {
    try {
        const std::lock_guard lock(export_mutex());
        std::forward<Body>(body)();
    } catch (...) {
        handle_current_exception();
    }
}

// Text results: the needed size is the length plus the terminating NUL; the
// text and its NUL are copied only when the whole fits.
std::size_t copy_text_result(std::string_view text, char* buffer, std::size_t size) noexcept;

// Data results (expansion data, blobs): `count_nul` adds the terminating NUL
// to the needed size (text expansions). Whatever is counted, a NUL is written
// after the copied bytes when the buffer has room for it and `write_nul` is
// set, so a caller that reads the bytes as a C string stops at their end.
std::size_t copy_data_result(std::string_view data, bool count_nul, bool write_nul, char* buffer,
                             std::size_t size) noexcept;

// Runs a text-producing `body` under the export lock (an exception's message
// is the text) and copies the text under the buffer protocol.
template <typename Body>
std::size_t guarded_text(char* buffer, std::size_t size, Body&& body) noexcept {
    std::string text;
    try {
        const std::lock_guard lock(export_mutex());
        text = std::forward<Body>(body)();
    } catch (...) {
        text = handle_current_exception();
    }
    return copy_text_result(text, buffer, size);
}

// Runs `body` over `text` under the export lock taken by a `Lock`; an
// exception's message is the text. Copies the text under the buffer protocol.
template <typename Lock, typename Body>
std::size_t locked_text_into(std::string& text, char* buffer, std::size_t size,
                             Body&& body) noexcept {
    try {
        const Lock lock(export_mutex());
        std::forward<Body>(body)(text);
    } catch (...) {
        text = handle_current_exception();
    }
    return copy_text_result(text, buffer, size);
}

// As `guarded_text`, for a body that writes its text over `text` (a buffer
// the caller keeps from call to call).
template <typename Body>
std::size_t guarded_text_into(std::string& text, char* buffer, std::size_t size,
                              Body&& body) noexcept {
    return locked_text_into<std::lock_guard<fair_shared_mutex>>(text, buffer, size,
                                                                std::forward<Body>(body));
}

// As `guarded_text_into`, with the export lock shared: several such bodies
// run at once, none beside any other export. Only for a body that reads the
// model and changes nothing but state under a lock of its own.
template <typename Body>
std::size_t guarded_read_text_into(std::string& text, char* buffer, std::size_t size,
                                   Body&& body) noexcept {
    return locked_text_into<std::shared_lock<fair_shared_mutex>>(text, buffer, size,
                                                                 std::forward<Body>(body));
}

// The fixed-size outputs; each writes its full size when `out` is not NULL.
void write_uuid_output(char* out, const QuillmateUUID& uuid) noexcept;
// Cut to 255 bytes (at a character boundary) and NUL padded to 256.
void write_mime_type_output(char* out, std::string_view mime_type) noexcept;
void write_sha_output(char* out, const Digest& digest) noexcept;

// True when the core is initialised; logs the refusal otherwise.
bool check_initialized();

}  // namespace quillmate::internal::capi
