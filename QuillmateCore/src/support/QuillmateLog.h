#pragma once
// The core logs through one process-wide logger named "quillmate", which is
// also spdlog's default logger. The macros record the source file and the
// function name with every line.
#include <spdlog/spdlog.h>

namespace quillmate::internal {

// Returns the core's logger, installing it (console sink on standard error)
// on first use. Never null, never throws.
spdlog::logger* core_logger() noexcept;

}  // namespace quillmate::internal

#define QM_LOG_TRACE(...) SPDLOG_LOGGER_TRACE(::quillmate::internal::core_logger(), __VA_ARGS__)
#define QM_LOG_DEBUG(...) SPDLOG_LOGGER_DEBUG(::quillmate::internal::core_logger(), __VA_ARGS__)
#define QM_LOG_INFO(...) SPDLOG_LOGGER_INFO(::quillmate::internal::core_logger(), __VA_ARGS__)
#define QM_LOG_WARN(...) SPDLOG_LOGGER_WARN(::quillmate::internal::core_logger(), __VA_ARGS__)
#define QM_LOG_ERROR(...) SPDLOG_LOGGER_ERROR(::quillmate::internal::core_logger(), __VA_ARGS__)
#define QM_LOG_CRITICAL(...) \
    SPDLOG_LOGGER_CRITICAL(::quillmate::internal::core_logger(), __VA_ARGS__)
