#pragma once
// The core logs through one process-wide logger named "quillmate", which is
// also spdlog's default logger. The macros record the source file, line and
// function with every line.
//
// The logger itself is made once and never replaced: other threads may be
// logging through it at any time. What changes (a console sink, the rotating
// log file) are the sinks behind one distributing sink, swapped under that
// sink's lock.
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include <spdlog/spdlog.h>

#include "support/QuillmateError.h"

namespace quillmate::internal {

// The rotating log file: a new file is begun when it would exceed this size,
// and this many older files are kept.
inline constexpr std::size_t LOG_MAX_FILE_SIZE_IN_BYTES = 5242880;
inline constexpr std::size_t LOG_MAX_FILE_COUNT = 3;

// The line pattern of every sink.
inline constexpr std::string_view log_pattern =
    "[%Y-%m-%dT%H:%M:%S.%f%z] %^[%l] [%P:%t] [%s:%#] %v%$";

// Returns the core's logger, installing it (a colour console sink on
// standard output at info) on first use. Never null, never throws.
spdlog::logger* core_logger() noexcept;

// Starts logging afresh: a new colour console sink at info replaces every
// sink (levels set earlier do not carry over), and the periodic flush runs
// every 3 seconds. Null when the library failed.
std::shared_ptr<spdlog::logger> start_logging() noexcept;

// Flushes and removes every sink; nothing is logged until logging starts
// again.
void stop_logging() noexcept;

// Adds the rotating file <logs_dir>/"quillmate.log" at info, unless a sink
// already writes that file. The file is created private to the user (0600).
// Fails with the library's message.
QuillmateResult<void> add_log_file_sink(const std::filesystem::path& logs_dir);

// The level names the library reads ("trace", "debug", "info", "warning" or
// "warn", "error" or "err", "critical", "off"); anything else is off.
spdlog::level::level_enum log_level_from_name(std::string_view name) noexcept;

// Sets the console and log-file sinks' levels and the logger's to the lowest
// of them. False without any sink.
bool set_sink_log_levels(std::string_view console_level, std::string_view file_level);

// Further sinks that stay through every start and stop of logging (a log
// viewer, a test's capture). Safe while other threads log.
void add_log_sink(std::shared_ptr<spdlog::sinks::sink> sink);
void remove_log_sink(const std::shared_ptr<spdlog::sinks::sink>& sink);

}  // namespace quillmate::internal

#define QM_LOG_TRACE(...) SPDLOG_LOGGER_TRACE(::quillmate::internal::core_logger(), __VA_ARGS__)
#define QM_LOG_DEBUG(...) SPDLOG_LOGGER_DEBUG(::quillmate::internal::core_logger(), __VA_ARGS__)
#define QM_LOG_INFO(...) SPDLOG_LOGGER_INFO(::quillmate::internal::core_logger(), __VA_ARGS__)
#define QM_LOG_WARN(...) SPDLOG_LOGGER_WARN(::quillmate::internal::core_logger(), __VA_ARGS__)
#define QM_LOG_ERROR(...) SPDLOG_LOGGER_ERROR(::quillmate::internal::core_logger(), __VA_ARGS__)
#define QM_LOG_CRITICAL(...) \
    SPDLOG_LOGGER_CRITICAL(::quillmate::internal::core_logger(), __VA_ARGS__)
