#include "db/QuillmateDBCallbackGuard.h"

#include "support/ExceptionText.h"
#include "support/QuillmateLog.h"

namespace quillmate::internal {

std::string current_exception_text() noexcept {
    const char* message = current_exception_message("unknown exception");
    try {
        return message;
    } catch (...) {
        // Copying the text failed (out of memory): the failure is still
        // reported, without words.
        return {};
    }
}

void log_callback_failure(std::string_view callback, std::string_view text) noexcept {
    try {
        QM_LOG_ERROR("{} failed with error: {}", callback, text);
    } catch (...) {
        // Logging must not throw out of a callback either; the error result
        // still reaches SQLite.
    }
}

}  // namespace quillmate::internal
