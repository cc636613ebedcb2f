#pragma once
// Getting a host's database back when its file fails SQLite's structure
// check, without ever writing over the damaged file: it is renamed aside
// ("<file>.set-aside-<UTC time>", with its journal) and stays there for the
// user. Two roads:
//
// - Rebuilding from the records: damage that lies in the indexes or the
//   list of free pages alone leaves every row readable through its table.
//   The rows are copied into a new file (SQLite's VACUUM INTO reads the
//   tables, never the indexes, and builds the indexes anew); the new file
//   takes the damaged one's place only when the copy read every table to
//   its end and the new file passes the same check. A table page that
//   cannot be read ends the copy, and nothing changes.
// - Restoring a backup: the newest dated backup that opens as a database of
//   ours and passes the check is copied into place.
#include <filesystem>
#include <string>

#include "db/QuillmateDBRestoreCarry.h"
#include "support/QuillmateError.h"

namespace quillmate::internal {

struct database_recovery {
    std::string file;           // the database file that was recovered
    std::string set_aside;      // where the damaged file is kept now
    std::string restored_from;  // the backup copied in; empty for a rebuild
    // A rebuild whose every table matched the witness of the damaged file's
    // rows: nothing was lost.
    bool witnessed = false;
    // A restore: what the damaged file still read that the backup lacked,
    // carried into the restored file, and the live rules that could not be.
    carried_records carried;
};

// Whether the file opens as a database of ours whose pages and indexes pass
// SQLite's integrity check; why not otherwise: corrupt only for damage;
// not_found for a missing file, busy while another program holds it, io
// when it may not be read or is no regular file (QuillmateDBFileHealth.h),
// cancelled when the checks were stopped.
QuillmateResult<void> check_database_file(const std::filesystem::path& file);
// The same through a connection that may write (nothing is written): only
// there does SQLite's check hold every row to its CHECK constraints. For a
// file of our own making that nobody else opens yet (a rebuilt one).
QuillmateResult<void> check_database_file(const std::filesystem::path& file, bool may_write);

// Rebuilds the database of the host folder `dir` from its records when its
// file fails the check; the reason when it passes the check, is missing or
// cannot be read whole.
QuillmateResult<database_recovery> rebuild_database_from_records(const std::filesystem::path& dir);

// Puts the newest sound backup of `backups_dir` in place of the database of
// the host folder `dir` (the damaged file, when there is one, set aside).
QuillmateResult<database_recovery> restore_newest_sound_backup(
    const std::filesystem::path& dir, const std::filesystem::path& backups_dir);

}  // namespace quillmate::internal
