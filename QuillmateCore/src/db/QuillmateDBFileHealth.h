#pragma once
// Whether a database file can be used now, told apart from whether it is
// damaged. A file the core may not read, one another program holds locked,
// or a name that is no regular file (a named pipe, a socket, a device, a
// folder) is not damaged: it keeps its records, is never rebuilt, set aside
// or replaced by a backup, and the same start works once the cause is gone.
//
// SQLite's own open of a named pipe waits for a writer forever, and so does
// its read of a hot journal that is a pipe: every SQLite open of the core's
// files looks at the names with lstat first and opens nothing that is not a
// regular file. Reading permission is tried with a non-blocking open; the
// lock is tried through a read of SQLite's own, bounded by the calling
// thread's lock wait.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace quillmate::internal {

enum class database_unusable_reason : std::uint8_t {
    none,              // usable (which says nothing of damage)
    permission,        // the file may not be read
    in_use,            // another program holds its lock past the wait
    not_regular_file,  // the file, or a journal beside it, is no regular file
    io,                // the file cannot be read for another reason of the system
};

// "permission", "in_use", "not_regular_file", "io"; "" for none.
std::string_view to_string(database_unusable_reason reason) noexcept;

struct database_usability {
    database_unusable_reason reason = database_unusable_reason::none;
    // Names the file and the cause; empty when usable.
    std::string message;
    // The file does not exist (and no journal stands in its way).
    bool missing = false;

    bool usable() const noexcept { return reason == database_unusable_reason::none; }
};

// What the names of the file and of its journals (-journal, -wal, -shm)
// are, by lstat (a symbolic link by what it points to): a name that exists
// and is not a regular file makes the file unusable. Opens nothing.
database_usability database_file_kind(const std::filesystem::path& file);

// The kinds above, then whether the file can be opened for reading (never
// waiting), then (with `try_lock`) whether another program's lock keeps
// readers out longer than the calling thread's lock wait. Damage is not
// judged here: a file SQLite calls damaged or foreign counts as usable.
database_usability probe_database_file(const std::filesystem::path& file, bool try_lock = true);

}  // namespace quillmate::internal
