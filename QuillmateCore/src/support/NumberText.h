#pragma once
// Recognising numbers written as text.
#include <string_view>

namespace quillmate {

// True when the whole, non-empty text is one floating-point number in fixed or
// scientific notation (or inf, infinity, nan in any case, optionally negative).
// No leading "+", no white space, no thousands separators.
bool string_is_number(std::string_view text);

}  // namespace quillmate
