#include "support/ExceptionText.h"

#include <exception>
#include <new>

namespace quillmate::internal {

const char* current_exception_message(const char* unknown, const char* out_of_memory) noexcept {
    try {
        throw;
    } catch (const std::bad_alloc& error) {
        return out_of_memory != nullptr ? out_of_memory : error.what();
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return unknown;
    }
}

}  // namespace quillmate::internal
