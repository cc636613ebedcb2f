#include "support/ParallelForEach.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace quillmate {
namespace {

TEST(ParallelForEachIndex, VisitsEveryIndexOnce) {
    for (const std::size_t max_threads :
         {std::size_t{0}, std::size_t{1}, std::size_t{4}, std::size_t{64}}) {
        for (const std::size_t count : {0u, 1u, 100u, 5000u}) {
            std::vector<std::atomic<int>> visits(count);
            internal::parallel_for_each_index(
                count, 16, [&](std::size_t i) { ++visits[i]; }, max_threads);
            for (std::size_t i = 0; i < count; ++i) {
                ASSERT_EQ(visits[i], 1) << max_threads << " " << count << " " << i;
            }
        }
    }
}

TEST(ParallelForEachIndex, OneThreadWorksOnTheCallingThread) {
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<int> elsewhere{0};
    internal::parallel_for_each_index(
        5000, 1,
        [&](std::size_t) {
            if (std::this_thread::get_id() != caller)
                ++elsewhere;
        },
        1);
    EXPECT_EQ(elsewhere, 0);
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
