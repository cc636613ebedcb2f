#include "db/QuillmateDBBackups.h"

#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <system_error>

#include "db/QuillmateDBSchema.h"
#include "support/DateTime.h"
#include "support/QuillmateLog.h"

namespace quillmate::internal {

namespace {

namespace fs = std::filesystem;

constexpr int max_backup_steps = 4;
constexpr auto recent_backup_age = std::chrono::hours{24};

// Backups kept from before the request: a new copy (or, for an ordinary
// request, a recent one) comes on top.
constexpr int kept_existing_forced = kept_backups_forced - 1;
constexpr int kept_existing_ordinary = kept_backups_ordinary - 1;

struct backup_folder {
    fs::path path;
    TimeStamp time;
};

// Newest first: the names are fixed-width UTC times, so the path order is
// the time order.
struct newest_first {
    bool operator()(const backup_folder& a, const backup_folder& b) const {
        return a.path > b.path;
    }
};

using backup_folders = std::set<backup_folder, newest_first>;

// The time a folder's name stands for, when the name is exactly the name a
// backup of that time gets. Anything else in the backups folder is not ours
// to count, date or delete.
std::optional<TimeStamp> backup_time_of(const fs::path& folder) {
    const std::string name = folder.filename().string();
    const auto time = from_utc_backup_time_stamp_str(name);
    if (!time || to_utc_backup_time_stamp_str(*time) != name) {
        return std::nullopt;
    }
    return time;
}

// The backups directly inside `backups_dir`; no value when the folder
// cannot be listed completely (a partial list must not drive deletions).
std::optional<backup_folders> list_backups(const fs::path& backups_dir, bool log_failures) {
    std::error_code error;
    fs::directory_iterator it(backups_dir, error);
    backup_folders folders;
    for (; !error && it != fs::directory_iterator{}; it.increment(error)) {
        std::error_code status_error;
        if (!fs::is_directory(it->path(), status_error)) {
            continue;
        }
        if (const auto time = backup_time_of(it->path())) {
            folders.insert(backup_folder{it->path(), *time});
        }
    }
    if (error) {
        if (log_failures) {
            QM_LOG_WARN("directory_iterator {} failed with error {}", backups_dir.string(),
                        error.value());
        }
        return std::nullopt;
    }
    return folders;
}

// Deletes every backup after the first `keep`; false when a deletion failed
// (the others are still tried).
bool prune_backups(const backup_folders& folders, int keep) {
    bool pruned = true;
    int position = 0;
    for (const backup_folder& folder : folders) {
        if (position++ < keep) {
            continue;
        }
        std::error_code error;
        fs::remove_all(folder.path, error);
        if (error) {
            QM_LOG_WARN("remove_all {} failed with error {}", folder.path.string(), error.value());
            pruned = false;
        }
    }
    return pruned;
}

// An ordinary request needs no new copy while the newest backup that is not
// dated in the future is younger than a day. A future date means the clock
// was set back; such a backup says nothing about how old the data is.
bool has_recent_backup(const backup_folders& folders, TimeStamp now) {
    for (const backup_folder& folder : folders) {
        if (folder.time > now) {
            continue;
        }
        return now - folder.time < recent_backup_age;
    }
    return false;
}

// Copies all pages, retrying while the source is busy or locked. True when
// the copy finished.
bool copy_pages(sqlite3* source, sqlite3* target, const fs::path& file) {
    sqlite3_backup* backup = sqlite3_backup_init(target, "main", source, "main");
    if (backup == nullptr) {
        QM_LOG_ERROR("sqlite3_backup_init {} failed with error: {}", file.string(),
                     sqlite3_errmsg(target));
        return false;
    }
    int code = SQLITE_OK;
    for (int step = 1;; ++step) {
        code = sqlite3_backup_step(backup, -1);
        if (!is_busy_or_locked(code) || step == max_backup_steps) {
            break;
        }
        QM_LOG_WARN("sqlite3_backup_step {} failed with error: {}", file.string(),
                    sqlite3_errstr(code));
        // As long as a connection waits for a lock before it reports busy.
        sqlite3_sleep(database_busy_timeout_ms());
    }
    if (code != SQLITE_DONE) {
        QM_LOG_ERROR("sqlite3_backup_step {} failed with error: {}", file.string(),
                     sqlite3_errstr(code));
        sqlite3_backup_finish(backup);
        return false;
    }
    if (const int finished = sqlite3_backup_finish(backup); finished != SQLITE_OK) {
        QM_LOG_ERROR("sqlite3_backup_finish {} failed with error: {}", file.string(),
                     sqlite3_errstr(finished));
        return false;
    }
    return true;
}

}  // namespace

bool cleanup_and_create_backup_database(const db_handle& db,
                                        const std::filesystem::path& backups_dir, bool force) {
    const TimeStamp now = current_time_stamp();
    std::error_code error;
    if (!fs::is_directory(backups_dir, error)) {
        return create_backup_database(db, backups_dir, now);
    }
    const auto folders = list_backups(backups_dir, true);
    if (!folders) {
        return false;
    }
    if (!force && has_recent_backup(*folders, now)) {
        return prune_backups(*folders, kept_existing_ordinary);
    }
    // Names count seconds: a backup asked for within the same second as the
    // last one (a forced one right after another) takes the next free
    // second, so it gets a name of its own that still sorts after the older
    // copies.
    TimeStamp at = now;
    for (int later = 0;
         later < 60 && fs::is_directory(backups_dir / to_utc_backup_time_stamp_str(at), error);
         ++later) {
        at += std::chrono::seconds{1};
    }
    // Old backups go only once the new one is safely written: a failed copy
    // must not cost the copies that exist.
    if (!create_backup_database(db, backups_dir, at)) {
        return false;
    }
    return prune_backups(*folders, force ? kept_existing_forced : kept_existing_ordinary);
}

bool create_backup_database(const db_handle& db, const std::filesystem::path& backups_dir,
                            TimeStamp time) {
    if (!db) {
        QM_LOG_ERROR("backup into {} without a database connection", backups_dir.string());
        return false;
    }
    const fs::path dir = backups_dir / to_utc_backup_time_stamp_str(time);
    std::error_code error;
    if (fs::is_directory(dir, error)) {
        QM_LOG_WARN("backup directory {} already exists", dir.string());
        return false;
    }
    if (!fs::create_directory(dir, error) || error) {
        QM_LOG_ERROR("create directory {} failed with error {}", dir.string(), error.value());
        return false;
    }
    const fs::path file = get_database_path(dir);
    bool copied = false;
    {
        const db_handle target = open_connection(file, open_flags_backup_target);
        if (target) {
            wait_for_locks(target.get());
            copied = copy_pages(db.get(), target.get(), file);
        }
    }
    if (!copied) {
        fs::remove_all(dir, error);
        if (error) {
            QM_LOG_WARN("remove_all {} failed with error {}", dir.string(), error.value());
        }
    }
    return copied;
}

int count_backup_databases(const std::filesystem::path& backups_dir) {
    std::error_code error;
    if (!fs::is_directory(backups_dir, error)) {
        return 0;
    }
    const auto folders = list_backups(backups_dir, false);
    return folders ? static_cast<int>(folders->size()) : 0;
}

std::vector<std::filesystem::path> backup_databases_newest_first(
    const std::filesystem::path& backups_dir) {
    std::vector<fs::path> files;
    std::error_code error;
    if (!fs::is_directory(backups_dir, error)) {
        return files;
    }
    if (const auto folders = list_backups(backups_dir, false)) {
        for (const backup_folder& folder : *folders) {
            files.push_back(get_database_path(folder.path));
        }
    }
    return files;
}

void install_outdated_schema_backup(const std::filesystem::path& backups_dir) {
    set_outdated_schema_backup_function([backups_dir](const db_handle& db) {
        cleanup_and_create_backup_database(db, backups_dir, true);
    });
}

}  // namespace quillmate::internal
