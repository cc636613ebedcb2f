#pragma once
// The full check of a database file (SQLite's check of every page and every
// index against its table) run on a thread of its own beside the caller's
// work, so that the first write after a start does not pay for it. The check
// reads through a read-only connection of its own, inside one read
// transaction that also reads the stored versions the incremental saves
// need.
//
// A check vouches for a file only when it found nothing and the file was the
// same file (device and inode) in the same state (write time, size, change
// counter) before and after it: the answer then holds while the file stays
// in that state. Every opening for writing (try_open_database) waits for a
// check of its file that is still running, takes its answer and trusts it
// only while the file is as the check saw it; otherwise, and for a damaged
// file, the opening checks the file itself as it always does. When done, the
// check gives the memory freed in the process back to the system.
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>

#include "db/QuillmateDBConnection.h"
#include "db/QuillmateDBDiscovery.h"
#include "db/QuillmateDBWitness.h"
#include "model/QuillmateRecords.h"

namespace quillmate::internal {

// A file the check found sound, and the state it had then.
struct database_check_answer {
    dev_t device = 0;
    ino_t inode = 0;
    database_file_state state;
    // The rows' tallies, for a file whose witness was not current: the
    // first write makes its witness from them while the file is as checked.
    std::optional<table_tallies> witness_tallies;
};

// The stored versions (current versions only) read in the check's snapshot.
struct database_checked_versions {
    database_file_state state;
    QuillmateModelMetaData metadata;
};

// What the last check of a file found; kept after its answer was taken.
enum class background_check_verdict {
    none,     // no check was started, or it could not read the file
    pending,  // a check runs or waits to begin
    sound,    // found nothing, the file unchanged meanwhile
    damaged,  // found damage (a rebuild was tried: see the file's damage record)
    stopped,  // stopped as the process ends: nothing is known
};

// Starts checking the database in `dir`; a check of the same file that is
// still running is ended first. The check of a large file begins reading
// once someone waits for it (a write, or the program once its sets are in
// use), or a few seconds later on its own, so that it does not slow the
// caller's start; a small file's begins at once.
void start_background_check(const std::filesystem::path& dir);

// Ends every check (a running one is interrupted) and forgets their answers.
void stop_background_checks();

// The start read every table of the file whole through the tables
// themselves in this state. Not a check's verdict: it stands in for one
// only for a write the program's end would otherwise refuse (its check
// stopped), and only while the file stays in that state.
void keep_start_read_state(const std::filesystem::path& file, const database_check_answer& state);
bool start_read_state_holds(const std::filesystem::path& file, const db_handle& db);

// The verdict of the last check of `file` (pending while one runs).
background_check_verdict background_check_verdict_of(const std::filesystem::path& file);

// Waits for the check of `file` when one runs, and takes its answer: none
// when no check was started, it found damage or could not finish, the file
// changed meanwhile, or the answer was taken already.
std::optional<database_check_answer> take_background_check_answer(
    const std::filesystem::path& file);

// Waits for the check of `file` when one runs, leaving its answer and
// versions for the write that takes them.
void wait_for_background_check(const std::filesystem::path& file);

// The same for the stored versions the check read.
std::optional<database_checked_versions> take_background_check_versions(
    const std::filesystem::path& file);

// Whether the answer still holds for `file` as the connection `db` sees it.
bool background_check_holds(const database_check_answer& answer, const std::filesystem::path& file,
                            const db_handle& db);

// Called by every check on its own thread before it reads the file; tests
// hold it to have a write come while a check runs. Empty: nothing is called.
void set_background_check_gate(std::function<void()> gate);

}  // namespace quillmate::internal
