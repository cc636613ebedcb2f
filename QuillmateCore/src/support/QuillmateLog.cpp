#include "support/QuillmateLog.h"

#include <mutex>

#include <spdlog/sinks/stdout_color_sinks.h>

namespace quillmate::internal {

namespace {

constexpr const char* logger_name = "quillmate";

std::shared_ptr<spdlog::logger> make_core_logger() {
    if (auto existing = spdlog::get(logger_name)) {
        return existing;
    }
    auto console = std::make_shared<spdlog::sinks::stderr_color_sink_mt>();
    auto logger = std::make_shared<spdlog::logger>(logger_name, console);
    logger->set_pattern("%Y-%m-%d %H:%M:%S.%e [%n] [%l] %s:%# %!: %v");
    logger->set_level(spdlog::level::info);
    spdlog::register_logger(logger);
    return logger;
}

}  // namespace

spdlog::logger* core_logger() noexcept {
    static std::once_flag once;
    try {
        std::call_once(once, [] { spdlog::set_default_logger(make_core_logger()); });
    } catch (...) {
        // Logging must never fail for the caller; spdlog's own default logger
        // stays in place.
    }
    return spdlog::default_logger_raw();
}

}  // namespace quillmate::internal
