#include "db/QuillmateDBFileHealth.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>
#include <sqlite3.h>

#include "db/QuillmateDBConnection.h"

namespace quillmate::internal {

namespace {

std::string_view health_file_type_name(mode_t mode) {
    if (S_ISFIFO(mode)) {
        return "a named pipe";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    if (S_ISDIR(mode)) {
        return "a folder";
    }
    if (S_ISCHR(mode) || S_ISBLK(mode)) {
        return "a device";
    }
    return "no regular file";
}

database_usability health_unusable(database_unusable_reason reason, std::string message) {
    database_usability usability;
    usability.reason = reason;
    usability.message = std::move(message);
    return usability;
}

// One name: missing (true), a regular file (false), or the reason it is not.
struct health_name_kind {
    bool missing = false;
    database_usability usability;
};

health_name_kind health_kind_of_name(const std::filesystem::path& name) {
    health_name_kind kind;
    struct stat status {};
    if (::lstat(name.c_str(), &status) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            kind.missing = true;
        } else if (errno == EACCES || errno == EPERM) {
            kind.usability = health_unusable(
                database_unusable_reason::permission,
                fmt::format("{} may not be read: {}", name.string(), std::strerror(errno)));
        } else {
            kind.usability = health_unusable(
                database_unusable_reason::io,
                fmt::format("{} cannot be looked at: {}", name.string(), std::strerror(errno)));
        }
        return kind;
    }
    if (S_ISLNK(status.st_mode) && ::stat(name.c_str(), &status) != 0) {
        // A link to nothing names no file: SQLite would make one there.
        kind.missing = errno == ENOENT;
        if (!kind.missing) {
            kind.usability = health_unusable(
                database_unusable_reason::io,
                fmt::format("{} cannot be looked at: {}", name.string(), std::strerror(errno)));
        }
        return kind;
    }
    if (!S_ISREG(status.st_mode)) {
        kind.usability = health_unusable(database_unusable_reason::not_regular_file,
                                         fmt::format("{} is {}, not a database file", name.string(),
                                                     health_file_type_name(status.st_mode)));
    }
    return kind;
}

std::filesystem::path health_beside(const std::filesystem::path& file, std::string_view suffix) {
    std::filesystem::path name = file;
    name += std::string{suffix};
    return name;
}

// Whether another program's lock keeps a reader out longer than this
// thread waits. A file SQLite cannot read for any other reason (damage, a
// hot journal a reader may not roll back) is left to the callers' checks.
database_usability health_probe_lock(const std::filesystem::path& file) {
    sqlite3* raw = nullptr;
    const int opened = sqlite3_open_v2(file.c_str(), &raw, open_flags_plain_read_only, nullptr);
    const db_handle db{raw, sqlite3_close_v2};
    if (opened != SQLITE_OK) {
        return {};
    }
    wait_for_locks(db.get());
    const int code = sqlite3_exec(db.get(), "BEGIN; SELECT count(*) FROM sqlite_schema;", nullptr,
                                  nullptr, nullptr);
    sqlite3_exec(db.get(), "ROLLBACK;", nullptr, nullptr, nullptr);
    if (is_busy_or_locked(code)) {
        return health_unusable(
            database_unusable_reason::in_use,
            fmt::format("{} is in use by another program (it holds the file locked)",
                        file.string()));
    }
    if ((code & 0xFF) == SQLITE_IOERR) {
        return health_unusable(
            database_unusable_reason::io,
            fmt::format("{} cannot be read: {}", file.string(), sqlite3_errstr(code)));
    }
    return {};
}

}  // namespace

std::string_view to_string(database_unusable_reason reason) noexcept {
    switch (reason) {
        case database_unusable_reason::none:
            return "";
        case database_unusable_reason::permission:
            return "permission";
        case database_unusable_reason::in_use:
            return "in_use";
        case database_unusable_reason::not_regular_file:
            return "not_regular_file";
        case database_unusable_reason::io:
            return "io";
    }
    return "";
}

database_usability database_file_kind(const std::filesystem::path& file) {
    health_name_kind main = health_kind_of_name(file);
    if (!main.usability.usable()) {
        return std::move(main.usability);
    }
    // A journal that is no regular file is opened only once SQLite finds it
    // hot, and then waits as the file itself would.
    for (const std::string_view suffix : {"-journal", "-wal", "-shm"}) {
        health_name_kind journal = health_kind_of_name(health_beside(file, suffix));
        if (!journal.usability.usable()) {
            return std::move(journal.usability);
        }
    }
    database_usability usability;
    usability.missing = main.missing;
    return usability;
}

database_usability probe_database_file(const std::filesystem::path& file, bool try_lock) {
    database_usability usability = database_file_kind(file);
    if (!usability.usable() || usability.missing) {
        return usability;
    }
    // O_NONBLOCK: should the name have become a pipe since, the open does
    // not wait for its writer.
    const int descriptor = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (descriptor < 0) {
        const int error = errno;
        if (error == ENOENT) {
            usability.missing = true;
            return usability;
        }
        return health_unusable(error == EACCES || error == EPERM
                                   ? database_unusable_reason::permission
                                   : database_unusable_reason::io,
                               fmt::format("{} cannot be opened for reading: {}", file.string(),
                                           std::strerror(error)));
    }
    struct stat status {};
    const bool regular = ::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode);
    const mode_t mode = status.st_mode;
    ::close(descriptor);
    if (!regular) {
        return health_unusable(database_unusable_reason::not_regular_file,
                               fmt::format("{} is {}, not a database file", file.string(),
                                           health_file_type_name(mode)));
    }
    return try_lock ? health_probe_lock(file) : usability;
}

}  // namespace quillmate::internal
