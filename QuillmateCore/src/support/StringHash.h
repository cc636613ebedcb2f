#pragma once
// A fast 64-bit hash of a byte string whose values are fixed for good.
#include <cstdint>
#include <string_view>

namespace quillmate {

// The 64-bit string hash used by the sync finger prints. Its value is part of
// what hosts compare, so it must never change.
std::uint64_t fingerprint_from_string(std::string_view text);

}  // namespace quillmate
