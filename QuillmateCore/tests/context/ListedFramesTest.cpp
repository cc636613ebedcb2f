#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "context/QuillmateContextListedFrames.h"

namespace quillmate::internal {
namespace {

Digest digest_of(unsigned char first, unsigned char last) {
    Digest sha;
    sha.bytes[0] = first;
    sha.bytes[31] = last;
    return sha;
}

std::shared_ptr<QuillmatePackedExpansions> packed_of(const std::vector<Digest>& shas) {
    auto packed = std::make_shared<QuillmatePackedExpansions>();
    for (const Digest& sha : shas) {
        packed->add(sha, "frame " + std::to_string(sha.bytes[31]));
    }
    packed->seal();
    return packed;
}

// The store packed beside the load is kept only when the rules take exactly
// its frames; otherwise the listings get the frames taken and no other.
TEST(ListedFramesTest, TheStorePackedBesideTheLoadIsKeptOnlyWhenItsFramesAreExactlyTheOnesTaken) {
    const Digest a = digest_of(1, 1);
    const Digest b = digest_of(2, 2);
    const Digest c = digest_of(3, 3);
    struct Case {
        const char* name;
        std::vector<Digest> packed;
        std::vector<Digest> taken;
        bool kept;
    };
    for (const Case& test : {
             Case{"every packed frame taken, one twice", {a, b}, {a, b, a}, true},
             Case{"a packed frame no rule uses", {a, b, c}, {a, c}, false},
             Case{"a frame written after the scan", {a}, {a, b}, false},
             Case{"no scan", {}, {a, b}, false},
         }) {
        SCOPED_TRACE(test.name);
        const std::shared_ptr<QuillmatePackedExpansions> packed =
            test.packed.empty() ? nullptr : packed_of(test.packed);
        listed_frames listed(packed);
        for (const Digest& sha : test.taken) {
            listed.take(sha, "frame " + std::to_string(sha.bytes[31]));
        }
        const std::shared_ptr<const QuillmatePackedExpansions> store = std::move(listed).finish();
        ASSERT_TRUE(store);
        EXPECT_EQ(store.get() == packed.get(), test.kept);
        std::vector<Digest> distinct;
        for (const Digest& sha : test.taken) {
            if (std::find(distinct.begin(), distinct.end(), sha) == distinct.end()) {
                distinct.push_back(sha);
            }
        }
        EXPECT_EQ(store->size(), distinct.size());
        for (const Digest& sha : distinct) {
            const auto frame = store->find(sha);
            ASSERT_TRUE(frame);
            EXPECT_EQ(*frame, "frame " + std::to_string(sha.bytes[31]));
        }
    }
}

}  // namespace
}  // namespace quillmate::internal
