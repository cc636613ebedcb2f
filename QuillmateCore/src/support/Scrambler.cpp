#include "support/Scrambler.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstring>

namespace quillmate {

namespace internal {
namespace {

// ---------------------------------------------------------------------------
// The scrambler's key stream.
//
// Scrambling hides stored content from plain view (a glance at a database or
// exchange file shows no readable expansions). It is NOT encryption: the key
// material is built into the program and anyone holding it can undo it.
//
// The key stream is part of the stored formats. Every installation must
// produce exactly the same bytes, so it depends only on the byte position, the
// 16-bit parameter and the fixed table below, never on anything random or
// machine-specific. Do not change any of it: data already written could no
// longer be read back.
//
// Each block of eight bytes gets one 64-bit key word, made by mixing the block
// number, the parameter and one table entry through the splitmix64 finaliser;
// byte i of the data is XORed with byte (i mod 8) of its block's word, least
// significant first. XOR makes the transform its own inverse.
constexpr std::array<std::uint64_t, 16> scramble_key_table = {
    0x24fce4587741a77fULL, 0x2850c24d0a9ba903ULL, 0x366aa63debe0649fULL, 0x5d80a813f1f9dfedULL,
    0xb64e4054909838f6ULL, 0x53e459173d4a598bULL, 0xf1cf1214859a1689ULL, 0x5ae12a4016f710a8ULL,
    0x4804af44d36280ffULL, 0xdb8d3c062ecaa0dcULL, 0xbce1a8e58a446ddcULL, 0xec34618b17605f6eULL,
    0xcfa6366b917cd0a1ULL, 0x91828c31cd6d7237ULL, 0x297456ced80ae2caULL, 0x7212a026c5b5ac5aULL,
};

// The parameter of the forms that take none.
constexpr std::uint16_t scramble_default_parameter = 0;

std::uint64_t scramble_key_word(std::uint64_t block, std::uint16_t parameter) {
    std::uint64_t x = block ^ (static_cast<std::uint64_t>(parameter) << 48) ^
                      scramble_key_table[(block + parameter) % scramble_key_table.size()];
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

void scramble(std::span<char> bytes, std::uint16_t parameter) {
    std::size_t whole = 0;
    if constexpr (std::endian::native == std::endian::little) {
        // Eight bytes at once: read little-endian, byte i of a block meets
        // byte i of its key word, as in the loop below (a load reads every
        // stored expansion through here).
        whole = bytes.size() - bytes.size() % 8;
        for (std::size_t i = 0; i < whole; i += 8) {
            std::uint64_t block = 0;
            std::memcpy(&block, bytes.data() + i, sizeof block);
            block ^= scramble_key_word(i / 8, parameter);
            std::memcpy(bytes.data() + i, &block, sizeof block);
        }
    }
    std::uint64_t word = 0;
    for (std::size_t i = whole; i < bytes.size(); ++i) {
        const std::size_t lane = i % 8;
        if (lane == 0) {
            word = scramble_key_word(i / 8, parameter);
        }
        bytes[i] = static_cast<char>(static_cast<unsigned char>(bytes[i]) ^
                                     static_cast<unsigned char>(word >> (8 * lane)));
    }
}

}  // namespace
}  // namespace internal

void scramble_bytes_inplace(std::span<char> bytes, std::uint16_t parameter) {
    internal::scramble(bytes, parameter);
}

std::string scramble_string(std::string_view bytes) {
    std::string copy(bytes);
    internal::scramble(copy, internal::scramble_default_parameter);
    return copy;
}

}  // namespace quillmate
