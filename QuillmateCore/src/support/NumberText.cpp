#include "support/NumberText.h"

#include <system_error>

#include <fast_float/fast_float.h>

namespace quillmate {

bool string_is_number(std::string_view text) {
    if (text.empty()) {
        return false;
    }
    double value = 0;
    const char* last = text.data() + text.size();
    const auto result =
        fast_float::from_chars(text.data(), last, value, fast_float::chars_format::general);
    return result.ec == std::errc() && result.ptr == last;
}

}  // namespace quillmate
