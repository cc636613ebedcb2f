#include "support/QuillmateLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>

#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>

namespace quillmate::internal {

namespace {

constexpr const char* logger_name = "quillmate";

// The one logger and the sinks behind it. `mutex` orders the changes of the
// sink set (start, stop, adding the file, levels); the distributing sink's
// own lock orders those changes against threads that are logging.
struct log_state {
    std::mutex mutex;
    std::shared_ptr<spdlog::logger> logger;
    std::shared_ptr<spdlog::sinks::dist_sink_mt> distributor;
    std::shared_ptr<spdlog::sinks::sink> console;
    std::shared_ptr<spdlog::sinks::sink> file;
    std::filesystem::path file_path;
    std::vector<std::shared_ptr<spdlog::sinks::sink>> extra;
};

log_state& state() {
    static log_state instance;
    return instance;
}

// The console sink writes to standard error: standard output belongs to
// the program that links the core (a command-line tool prints its results
// there, and log lines mixed into them would break what reads them).
std::shared_ptr<spdlog::sinks::sink> make_console_sink() {
    auto console =
        std::make_shared<spdlog::sinks::stderr_color_sink_mt>(spdlog::color_mode::automatic);
    console->set_level(spdlog::level::info);
    console->set_pattern(std::string{log_pattern});
    return console;
}

// Hands the current sink set to the distributing sink. Called with the
// state's mutex held.
void install_sinks(log_state& s) {
    std::vector<std::shared_ptr<spdlog::sinks::sink>> sinks = s.extra;
    for (const auto& sink : {s.console, s.file}) {
        if (sink) {
            sinks.push_back(sink);
        }
    }
    s.distributor->set_sinks(std::move(sinks));
}

// The logger lets through what its most verbose sink wants; each sink then
// filters by its own level. Called with the state's mutex held.
void update_logger_level(log_state& s) {
    auto level = spdlog::level::off;
    for (const auto& sink : {s.console, s.file}) {
        if (sink) {
            level = std::min(level, sink->level());
        }
    }
    s.logger->set_level(level);
}

// Installs the logger once; called with the state's mutex held.
void ensure_logger(log_state& s) {
    if (s.logger) {
        return;
    }
    s.distributor = std::make_shared<spdlog::sinks::dist_sink_mt>();
    s.console = make_console_sink();
    install_sinks(s);
    auto logger = std::make_shared<spdlog::logger>(logger_name, s.distributor);
    logger->flush_on(spdlog::level::err);
    s.logger = logger;
    update_logger_level(s);
    spdlog::drop(logger_name);
    spdlog::register_logger(logger);
    spdlog::set_default_logger(logger);
}

// Creates the log file private to the user before the library opens it, so
// that it is never readable by others, not even for a moment; an existing
// file (rotated in, or left from an older version) is made private too.
spdlog::file_event_handlers private_file_handlers() {
    spdlog::file_event_handlers handlers;
    handlers.before_open = [](const spdlog::filename_t& name) {
        const int fd =
            ::open(name.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
        }
    };
    handlers.after_open = [](const spdlog::filename_t&, std::FILE* file) {
        if (file != nullptr) {
            ::fchmod(::fileno(file), 0600);
        }
    };
    return handlers;
}

}  // namespace

spdlog::logger* core_logger() noexcept {
    static std::once_flag once;
    try {
        std::call_once(once, [] {
            auto& s = state();
            const std::lock_guard lock(s.mutex);
            ensure_logger(s);
        });
    } catch (...) {
        // Logging must never fail for the caller; spdlog's own default logger
        // stays in place.
    }
    return spdlog::default_logger_raw();
}

std::shared_ptr<spdlog::logger> start_logging() noexcept {
    try {
        core_logger();
        auto& s = state();
        const std::lock_guard lock(s.mutex);
        ensure_logger(s);
        s.console = make_console_sink();
        s.file.reset();
        s.file_path.clear();
        install_sinks(s);
        update_logger_level(s);
        spdlog::flush_every(std::chrono::seconds(3));
        return s.logger;
    } catch (...) {
        return nullptr;
    }
}

void stop_logging() noexcept {
    try {
        auto& s = state();
        const std::lock_guard lock(s.mutex);
        if (!s.logger) {
            return;
        }
        s.logger->flush();
        s.console.reset();
        s.file.reset();
        s.file_path.clear();
        install_sinks(s);
    } catch (...) {
        // Errors of the library are of no interest at this point.
    }
}

QuillmateResult<void> add_log_file_sink(const std::filesystem::path& logs_dir) {
    try {
        core_logger();
        auto& s = state();
        const std::lock_guard lock(s.mutex);
        ensure_logger(s);
        const std::filesystem::path file = logs_dir / "quillmate.log";
        if (s.file && s.file_path == file) {
            return {};
        }
        auto sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
            file.string(), LOG_MAX_FILE_SIZE_IN_BYTES, LOG_MAX_FILE_COUNT, false,
            private_file_handlers());
        sink->set_level(spdlog::level::info);
        sink->set_pattern(std::string{log_pattern});
        s.file = sink;
        s.file_path = file;
        install_sinks(s);
        update_logger_level(s);
        return {};
    } catch (const std::exception& e) {
        return make_error(QuillmateErrorCode::io, e.what());
    }
}

void add_log_sink(std::shared_ptr<spdlog::sinks::sink> sink) {
    core_logger();
    auto& s = state();
    const std::lock_guard lock(s.mutex);
    ensure_logger(s);
    s.extra.push_back(std::move(sink));
    install_sinks(s);
}

void remove_log_sink(const std::shared_ptr<spdlog::sinks::sink>& sink) {
    auto& s = state();
    const std::lock_guard lock(s.mutex);
    if (!s.logger) {
        return;
    }
    std::erase(s.extra, sink);
    install_sinks(s);
}

spdlog::level::level_enum log_level_from_name(std::string_view name) noexcept {
    // The library's reader maps unknown names to off and knows "warn" and
    // "err" besides the full names.
    try {
        return spdlog::level::from_str(std::string{name});
    } catch (...) {
        return spdlog::level::off;
    }
}

bool set_sink_log_levels(std::string_view console_level, std::string_view file_level) {
    auto& s = state();
    const std::lock_guard lock(s.mutex);
    if (!s.logger || (!s.console && !s.file)) {
        return false;
    }
    if (s.console) {
        s.console->set_level(log_level_from_name(console_level));
    }
    if (s.file) {
        s.file->set_level(log_level_from_name(file_level));
    }
    update_logger_level(s);
    return true;
}

}  // namespace quillmate::internal
