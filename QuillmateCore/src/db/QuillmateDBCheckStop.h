#pragma once
// The long reads of a whole database file (SQLite's check of every page and
// index, the copy and the proof of a rebuild) stop when the process ends:
// on a large or damaged file each takes seconds, and nothing they would find
// is of use to a process on its way out. A stopped check answers
// `cancelled`, never "damaged": the file stays as it is, is neither set
// aside nor rebuilt, and the next start checks it again. A write that needs
// such a check is refused meanwhile; its caller keeps what it did not store.
#include <sqlite3.h>

namespace quillmate::internal {

// Stops every check at its next step and every check begun later (true), or
// lets them run again (false). Only stores a flag: safe in a signal handler.
void stop_file_checks(bool stopped) noexcept;
bool file_checks_stopped() noexcept;

// Whether the calling thread is inside a check (a scope below) and the
// checks are stopped: a check made of many short statements, each too
// short for the progress handler, looks between them.
bool this_check_stopped() noexcept;

// While it lives, the statements of `db` end with SQLITE_INTERRUPT once the
// checks are stopped (the connection's progress handler looks at the flag
// every hundred or so steps).
class stoppable_check_scope {
  public:
    explicit stoppable_check_scope(sqlite3* db) noexcept;
    ~stoppable_check_scope();
    stoppable_check_scope(const stoppable_check_scope&) = delete;
    stoppable_check_scope& operator=(const stoppable_check_scope&) = delete;

  private:
    sqlite3* db_;
};

}  // namespace quillmate::internal
