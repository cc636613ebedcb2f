#include "support/QuillmateLog.h"

#include <gtest/gtest.h>

#include <string>

namespace quillmate {
namespace {

TEST(CoreLogger, IsTheDefaultLoggerNamedQuillmate) {
    auto* logger = internal::core_logger();
    ASSERT_NE(logger, nullptr);
    EXPECT_EQ(logger->name(), "quillmate");
    EXPECT_EQ(spdlog::default_logger_raw(), logger);
    QM_LOG_DEBUG("a line {} never fails", 1);
}

// Standard output belongs to the program that links the core: the console
// sink writes to standard error.
TEST(CoreLogger, ConsoleLinesGoToStandardError) {
    internal::start_logging();
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    QM_LOG_WARN("console line {}", 37);
    internal::core_logger()->flush();
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(out.find("console line 37"), std::string::npos) << out;
    EXPECT_NE(err.find("console line 37"), std::string::npos) << err;
}

}  // namespace
}  // namespace quillmate
