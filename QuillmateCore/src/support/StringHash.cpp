#include "support/StringHash.h"

namespace quillmate {

namespace internal {
namespace {

// mulx: the low half XOR the high half of the full 128-bit product.
std::uint64_t mulx(std::uint64_t x, std::uint64_t y) {
    const unsigned __int128 product = static_cast<unsigned __int128>(x) * y;
    return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
}

// Little-endian reads, independent of the machine's byte order.
std::uint64_t read_le64(const unsigned char* p) {
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) {
        value = (value << 8) | p[i];
    }
    return value;
}

std::uint32_t read_le32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

}  // namespace
}  // namespace internal

std::uint64_t fingerprint_from_string(std::string_view text) {
    using internal::mulx;
    constexpr std::uint64_t q = 0x9e3779b97f4a7c15ULL;
    constexpr std::uint64_t k = 0xdf442d22ce4859b9ULL;  // q * q

    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t left = text.size();

    std::uint64_t w = mulx(q, k);
    std::uint64_t h = w ^ static_cast<std::uint64_t>(text.size());

    while (left >= 8) {
        const std::uint64_t v = internal::read_le64(p);
        w += q;
        h ^= mulx(v + w, k);
        p += 8;
        left -= 8;
    }

    std::uint64_t v = 0;
    if (left >= 4) {
        v = static_cast<std::uint64_t>(internal::read_le32(p + left - 4)) << (8 * (left - 4)) |
            internal::read_le32(p);
    } else if (left >= 1) {
        const std::size_t a = (left - 1) & 2;
        const std::size_t b = left >> 1;
        v = static_cast<std::uint64_t>(p[a]) << (8 * a) |
            static_cast<std::uint64_t>(p[b]) << (8 * b) | p[0];
    }
    w += q;
    h ^= mulx(v + w, k);

    return mulx(h + w, k);
}

}  // namespace quillmate
