#include "support/ParallelForEach.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

namespace quillmate {
namespace {

TEST(ParallelForEachIndex, VisitsEveryIndexOnce) {
    for (const std::size_t count : {0u, 1u, 100u, 5000u}) {
        std::vector<std::atomic<int>> visits(count);
        internal::parallel_for_each_index(count, 16, [&](std::size_t i) { ++visits[i]; });
        for (std::size_t i = 0; i < count; ++i) {
            ASSERT_EQ(visits[i], 1) << count << " " << i;
        }
    }
}

TEST(ParallelForEachIndex, RethrowsTheFirstFailure) {
    EXPECT_THROW(internal::parallel_for_each_index(5000, 16,
                                                   [](std::size_t i) {
                                                       if (i % 700 == 699) {
                                                           throw std::runtime_error("failed");
                                                       }
                                                   }),
                 std::runtime_error);
}

}  // namespace
}  // namespace quillmate
