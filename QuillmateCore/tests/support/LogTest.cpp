#include "support/QuillmateLog.h"

#include <gtest/gtest.h>

namespace quillmate {
namespace {

TEST(CoreLogger, IsTheDefaultLoggerNamedQuillmate) {
    auto* logger = internal::core_logger();
    ASSERT_NE(logger, nullptr);
    EXPECT_EQ(logger->name(), "quillmate");
    EXPECT_EQ(spdlog::default_logger_raw(), logger);
    QM_LOG_DEBUG("a line {} never fails", 1);
}

}  // namespace
}  // namespace quillmate
