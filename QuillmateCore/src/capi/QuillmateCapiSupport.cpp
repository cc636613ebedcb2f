#include "capi/QuillmateCapiSupport.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <boost/uuid/uuid_io.hpp>

#include "context/QuillmateContext.h"
#include "support/ExceptionText.h"
#include "support/QuillmateError.h"
#include "support/QuillmateLog.h"

namespace quillmate::internal::capi {

fair_shared_mutex& export_mutex() {
    // Never destroyed: a client's thread may still call in (and wait) while
    // the process exits, and the lock's queue must outlive it.
    static auto* const mutex = new fair_shared_mutex;
    return *mutex;
}

std::string handle_current_exception() noexcept {
    // Neither the message nor its copy may throw again: a second exception
    // here would end the caller's process.
    const char* message = current_exception_message("QuillmateCore caught an unknown exception",
                                                    "QuillmateCore ran out of memory");
    std::fputs(message, stderr);
    std::fputc('\n', stderr);
    try {
        return std::string(message);
    } catch (...) {
        return std::string();
    }
}

std::size_t copy_text_result(std::string_view text, char* buffer, std::size_t size) noexcept {
    const std::size_t needed = text.size() + 1;
    if (buffer != nullptr && size >= needed) {
        if (!text.empty()) {
            std::memcpy(buffer, text.data(), text.size());
        }
        buffer[text.size()] = '\0';
    }
    return needed;
}

std::size_t copy_data_result(std::string_view data, bool count_nul, bool write_nul, char* buffer,
                             std::size_t size) noexcept {
    const std::size_t needed = data.size() + (count_nul ? 1 : 0);
    if (buffer != nullptr && size >= needed) {
        if (!data.empty()) {
            std::memcpy(buffer, data.data(), data.size());
        }
        if ((count_nul || write_nul) && size > data.size()) {
            buffer[data.size()] = '\0';
        }
    }
    return needed;
}

void write_uuid_output(char* out, const QuillmateUUID& uuid) noexcept {
    if (out == nullptr) {
        return;
    }
    std::memset(out, 0, uuid_output_size);
    // to_chars writes the 36 lower-case characters and nothing else.
    boost::uuids::to_chars(uuid.get(), out);
}

void write_mime_type_output(char* out, std::string_view mime_type) noexcept {
    if (out == nullptr) {
        return;
    }
    std::size_t length = std::min(mime_type.size(), mime_type_output_size - 1);
    // Never cut a UTF-8 sequence in two: an error text may carry the caller's
    // argument.
    if (length < mime_type.size()) {
        while (length > 0 && (static_cast<unsigned char>(mime_type[length]) & 0xC0) == 0x80) {
            --length;
        }
    }
    std::memset(out, 0, mime_type_output_size);
    if (length > 0) {
        std::memcpy(out, mime_type.data(), length);
    }
}

void write_sha_output(char* out, const Digest& digest) noexcept {
    if (out == nullptr) {
        return;
    }
    static constexpr char prefix[] = "sha256:";
    static constexpr char hex[] = "0123456789abcdef";
    std::memset(out, 0, sha_output_size);
    std::memcpy(out, prefix, sizeof prefix - 1);
    char* digits = out + (sizeof prefix - 1);
    for (std::size_t i = 0; i < digest.bytes.size(); ++i) {
        digits[2 * i] = hex[digest.bytes[i] >> 4];
        digits[2 * i + 1] = hex[digest.bytes[i] & 0x0F];
    }
}

bool check_initialized() {
    if (current_context().initialized) {
        return true;
    }
    QM_LOG_ERROR("{}", not_initialized_message);
    return false;
}

}  // namespace quillmate::internal::capi
