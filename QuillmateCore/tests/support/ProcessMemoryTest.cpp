#include "support/ProcessMemory.h"

#include <gtest/gtest.h>

namespace quillmate {
namespace {

TEST(ProcessMemory, FiguresArePositiveAndPeakIsAtLeastCurrent) {
    const auto current = get_current_rss();
    const auto peak = get_peak_rss();
    EXPECT_GT(current, 0u);
    EXPECT_GT(peak, 0u);
    EXPECT_GE(peak, current);
}

}  // namespace
}  // namespace quillmate
