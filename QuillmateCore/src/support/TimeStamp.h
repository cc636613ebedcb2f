#pragma once
// The core's time stamp: a system-clock point counting signed 64-bit
// microseconds since 1970-01-01T00:00:00Z. The count 0 is the nil time stamp
// and means "unset".
#include <chrono>

namespace quillmate {

using TimeStamp = std::chrono::sys_time<std::chrono::microseconds>;

inline constexpr TimeStamp nil_time_stamp{};

}  // namespace quillmate
