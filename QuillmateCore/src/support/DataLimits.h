#pragma once
// Ceilings on what the core takes in from outside, shared by every reader so
// that damaged or hostile input is refused the same way everywhere.
#include <cstdint>

namespace quillmate {

// The largest decompressed value or text file the core accepts (256 MiB). The
// size a frame or file declares is checked against it before anything is
// allocated, so damaged or hostile input cannot exhaust memory.
inline constexpr std::uint64_t max_data_size = 268'435'456;

}  // namespace quillmate
