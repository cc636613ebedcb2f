#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/QuillmatePackedExpansions.h"

using namespace quillmate;

namespace {

Digest digest_of(unsigned char first, unsigned char second, unsigned char last) {
    Digest sha;
    sha.bytes[0] = first;
    sha.bytes[1] = second;
    sha.bytes[31] = last;
    return sha;
}

}  // namespace

// Digests sharing their first two bytes, at both ends of the range and next
// to each other, each find their own frame (an empty one too); digests not
// packed, or left out, are not found.
TEST(PackedExpansionsTest, EachDigestFindsItsOwnFrame) {
    const std::vector<std::pair<Digest, std::string>> packed{
        {digest_of(0, 0, 0), "first"},         {digest_of(0, 0, 1), ""},
        {digest_of(0, 0, 2), "third"},         {digest_of(0x12, 0x34, 9), std::string(5000, 'x')},
        {digest_of(0xff, 0xff, 0xff), "last"}, {digest_of(0xff, 0xfe, 0xff), "before last"},
    };
    QuillmateSHAMap<QuillmateExpansion> data;
    for (const auto& [sha, frame] : packed) {
        data.emplace(sha, QuillmateExpansion{frame});
    }
    const Digest left_out = digest_of(0x12, 0x34, 10);
    data.emplace(left_out, QuillmateExpansion{"left out"});
    const QuillmatePackedExpansions store(data, [&](const Digest& sha) { return sha != left_out; });

    ASSERT_EQ(store.size(), packed.size());
    for (const auto& [sha, frame] : packed) {
        const auto found = store.find(sha);
        ASSERT_TRUE(found);
        EXPECT_EQ(*found, frame);
    }
    for (const Digest& absent :
         {left_out, digest_of(0, 0, 3), digest_of(0x12, 0x34, 8), digest_of(0xff, 0xff, 0xfe)}) {
        EXPECT_FALSE(store.find(absent));
    }
    for (std::size_t index = 0; index < store.size(); ++index) {
        EXPECT_EQ(store.find(store.digest(index)), store.frame(index));
    }
    EXPECT_FALSE(QuillmatePackedExpansions().find(digest_of(0, 0, 0)));
}

// Built frame by frame as a load reads: frames spread over several blocks
// (one larger than a block gets its own), a digest added again (a read tried
// again) is kept once, and every frame reads back whole.
TEST(PackedExpansionsTest, FramesAddedOneByOneReadBackAcrossBlocks) {
    std::vector<std::pair<Digest, std::string>> frames;
    for (unsigned i = 0; i < 3000; ++i) {
        frames.emplace_back(
            digest_of(static_cast<unsigned char>(i % 251), static_cast<unsigned char>(i / 251),
                      static_cast<unsigned char>(i % 7)),
            std::string(700 + i % 13, static_cast<char>('a' + i % 26)));
    }
    frames.emplace_back(digest_of(0x80, 0x80, 0x80), std::string(3 * 1024 * 1024, 'L'));
    QuillmatePackedExpansions store;
    store.reserve(10);
    for (const auto& [sha, frame] : frames) {
        store.add(sha, frame);
    }
    store.add(frames.front().first, frames.front().second);
    store.seal();

    ASSERT_EQ(store.size(), frames.size());
    for (const auto& [sha, frame] : frames) {
        const auto found = store.find(sha);
        ASSERT_TRUE(found);
        EXPECT_EQ(*found, frame);
    }
    // Sealed in the order of the digests, each once.
    for (std::size_t index = 1; index < store.size(); ++index) {
        EXPECT_LT(store.digest(index - 1), store.digest(index));
    }
}
