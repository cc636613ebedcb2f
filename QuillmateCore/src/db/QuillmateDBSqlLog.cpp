#include "db/QuillmateDBSqlLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "support/DateTime.h"
#include "support/QuillmateLog.h"

namespace quillmate::internal {

namespace {

// Closes a file descriptor when it goes out of scope.
class unique_fd {
  public:
    explicit unique_fd(int fd) noexcept : fd_(fd) {}
    ~unique_fd() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    unique_fd(const unique_fd&) = delete;
    unique_fd& operator=(const unique_fd&) = delete;
    int get() const noexcept { return fd_; }

  private:
    int fd_;
};

std::string environment_value(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string{value} : std::string{};
}

// "20250304T050607123456Z": the UTC time with microseconds, without the
// separators that some file systems or tools dislike.
std::string dump_time_text() {
    using namespace std::chrono;
    const TimeStamp now = current_time_stamp();
    const auto seconds = floor<std::chrono::seconds>(now);
    const auto micros = (now - seconds).count();
    const std::time_t time = system_clock::to_time_t(seconds);
    std::tm utc{};
    gmtime_r(&time, &utc);
    return fmt::format("{:04d}{:02d}{:02d}T{:02d}{:02d}{:02d}{:06d}Z", utc.tm_year + 1900,
                       utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, micros);
}

// Set by the core at initialisation and cleared with its context; read on
// every dump from whichever thread runs SQL.
struct sql_dump_root {
    std::mutex mutex;
    std::filesystem::path root;
};

sql_dump_root& local_sql_dump_root() {
    static sql_dump_root instance;
    return instance;
}

bool write_all(int fd, std::string_view content) {
    while (!content.empty()) {
        const ssize_t written = ::write(fd, content.data(), content.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        content.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

}  // namespace

std::filesystem::path private_temporary_folder() {
    if (const std::string runtime = environment_value("XDG_RUNTIME_DIR"); !runtime.empty()) {
        return std::filesystem::path{runtime} / "Quillmate";
    }
    std::string base = environment_value("TMPDIR");
    if (base.empty()) {
        base = environment_value("TEMPDIR");
    }
    if (base.empty()) {
        base = "/tmp";
    }
    return std::filesystem::path{base} / fmt::format("Quillmate-{}", ::geteuid());
}

bool write_private_dump(const std::filesystem::path& folder, std::string_view tag,
                        std::string_view extension, std::string_view content) {
    try {
        const unique_fd directory{
            ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
        if (directory.get() < 0) {
            return false;  // no dump folder: dumps are off
        }
        struct stat status {};
        if (::fstat(directory.get(), &status) != 0 || status.st_uid != ::geteuid() ||
            (status.st_mode & 077) != 0) {
            QM_LOG_WARN("logging to {} skipped: the folder is not private to this user",
                        folder.string());
            return false;
        }
        const std::string name =
            dump_time_text() + "_" + std::string{tag} + "." + std::string{extension};
        const unique_fd file{::openat(directory.get(), name.c_str(),
                                      O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600)};
        if (file.get() < 0 || !write_all(file.get(), content)) {
            QM_LOG_ERROR("logging to {} failed: {}", folder.string(),
                         std::generic_category().message(errno));
            return false;
        }
        return true;
    } catch (const std::exception& e) {
        QM_LOG_ERROR("logging to {} failed: {}", folder.string(), e.what());
        return false;
    }
}

void set_sql_dump_local_root(const std::filesystem::path& root) {
    sql_dump_root& dump_root = local_sql_dump_root();
    const std::lock_guard lock(dump_root.mutex);
    dump_root.root = root;
}

void log_sql(std::string_view tag, std::string_view sql) {
    try {
        write_private_dump(private_temporary_folder() / "sqls", tag, "sql", sql);
        std::filesystem::path root;
        {
            sql_dump_root& dump_root = local_sql_dump_root();
            const std::lock_guard lock(dump_root.mutex);
            root = dump_root.root;
        }
        if (!root.empty()) {
            write_private_dump(root / "sqls", tag, "sql", sql);
        }
    } catch (...) {
        // A debugging dump never disturbs the operation it records.
    }
}

}  // namespace quillmate::internal
