#pragma once
// Dated backups of a database: complete copies made with SQLite's online
// backup while the database stays in use, one folder per backup, named by
// its UTC time ("2025-03-01T09-05-17Z"), inside one backups folder, each
// holding a "sets.qmdb". Only the newest few are kept, and an ordinary
// request writes a copy only when the newest is a day old.
//
// The backups folder is the caller's: the core context passes the folder
// "backups" under its local root.
#include <filesystem>
#include <vector>

#include "db/QuillmateDBConnection.h"
#include "support/TimeStamp.h"

namespace quillmate::internal {

// Backups kept after a successful new copy: four after a forced request,
// five after an ordinary one. An ordinary request that finds a recent backup
// keeps at most four.
inline constexpr int kept_backups_forced = 4;
inline constexpr int kept_backups_ordinary = 5;

// An ordinary request writes a new copy unless the newest backup is younger
// than a day; a backup dated in the future (the clock was set back) does not
// count as recent. A forced request always writes one. Older backups beyond
// the retention are deleted only after the new copy succeeded, and only
// folders named like backups are ever considered or deleted.
//
// True when a new backup was written, or (ordinary request) a recent one
// exists; false when the copy or a deletion failed.
bool cleanup_and_create_backup_database(const db_handle& db,
                                        const std::filesystem::path& backups_dir, bool force);

// Writes the backup folder for `time` with a full copy of the database.
// False, leaving nothing behind, when the folder exists or the copy fails.
bool create_backup_database(const db_handle& db, const std::filesystem::path& backups_dir,
                            TimeStamp time);

// The number of backups (folders named like backups) in the folder; 0 when
// it does not exist or cannot be read.
int count_backup_databases(const std::filesystem::path& backups_dir);

// The database files of the backups in the folder, newest first; empty when
// there are none or the folder cannot be read.
std::vector<std::filesystem::path> backup_databases_newest_first(
    const std::filesystem::path& backups_dir);

// Makes setup_database_schema back an outdated file up into `backups_dir`
// (forced) before it migrates it. The core context installs this once it
// knows its local root.
void install_outdated_schema_backup(const std::filesystem::path& backups_dir);

}  // namespace quillmate::internal
