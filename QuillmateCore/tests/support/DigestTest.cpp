#include "support/Digest.h"

#include <gtest/gtest.h>

#include <string>

namespace quillmate {
namespace {

std::string hex(const Digest& digest) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char byte : digest.bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

TEST(Digest, Sha256OfKnownInputs) {
    struct Case {
        std::string input;
        std::string expected;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {std::string(1000, 'a'),
         "41edece42d63e8d9bf515a9ba6932e1c20cbc9f5a5d134645adb5db1b9737ea3"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hex(internal::sha256(c.input)), c.expected) << c.input.size();
    }
}

TEST(Digest, ComparesAndHashesByBytes) {
    Digest a = internal::sha256("a");
    Digest b = internal::sha256("b");
    EXPECT_EQ(a, internal::sha256("a"));
    EXPECT_NE(a, b);
    EXPECT_EQ(a < b, a.bytes < b.bytes);
    EXPECT_EQ(std::hash<Digest>{}(a), hash_value(internal::sha256("a")));
}

}  // namespace
}  // namespace quillmate
