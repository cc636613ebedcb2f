#pragma once
// The byte scrambler that stored expansion data passes through. It hides
// content from plain view; it is not encryption.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quillmate {

// Scrambles the bytes in place; applying it twice with the same parameter
// restores them, so the one call both scrambles and unscrambles.
void scramble_bytes_inplace(std::span<char> bytes, std::uint16_t parameter);

// A scrambled copy, without a parameter; its own inverse.
std::string scramble_string(std::string_view bytes);

}  // namespace quillmate
