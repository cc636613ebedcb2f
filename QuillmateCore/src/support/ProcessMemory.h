#pragma once
// The process's memory figures, for the core's logs and its C interface.
#include <cstdint>

namespace quillmate {

// The largest resident set the process has had, in bytes.
std::uint64_t get_peak_rss();

// The resident set now, in bytes; 0 when it cannot be read.
std::uint64_t get_current_rss();

}  // namespace quillmate
