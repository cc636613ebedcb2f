#pragma once
// Finding the database folders below a root, describing each, and noticing
// that a database file changed, all without reading any table.
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>

#include <boost/unordered/unordered_flat_set.hpp>

#include "db/QuillmateDBConnection.h"
#include "model/QuillmateInterning.h"

namespace quillmate {

// What identifies a database file's present content. Any difference in any
// field means the database changed.
struct database_file_state {
    std::filesystem::file_time_type last_write_time{};
    std::uint64_t file_size = 0;
    // SQLite's file change counter: 4 bytes at offset 24, big-endian.
    std::uint32_t change_counter = 0;

    friend bool operator==(const database_file_state&, const database_file_state&) = default;
};

// Which file a path names: a file replaced under the same name (a restore, a
// copy from another machine) is another file.
struct database_file_identity {
    dev_t device = 0;
    ino_t inode = 0;

    friend bool operator==(const database_file_identity&, const database_file_identity&) = default;
};

// One valid database folder. Infos are equal (and hash alike) by uuid and
// path only, so a set holds one entry per folder whatever its state.
struct QuillmateDatabaseInfo {
    QuillmateUUID uuid;
    std::filesystem::path path;  // the folder, not the file
    database_file_state file_state;
    schema_version version;

    friend bool operator==(const QuillmateDatabaseInfo& a, const QuillmateDatabaseInfo& b) {
        return a.uuid == b.uuid && a.path == b.path;
    }
};

std::size_t hash_value(const QuillmateDatabaseInfo& info);

struct QuillmateDatabaseInfoHash {
    std::size_t operator()(const QuillmateDatabaseInfo& info) const { return hash_value(info); }
};

using QuillmateDatabaseInfoSet =
    boost::unordered_flat_set<QuillmateDatabaseInfo, QuillmateDatabaseInfoHash>;

// The folder's description: invalid_argument when its name is not a UUID,
// corrupt when its file is missing, not ours or without a schema, io when
// its state cannot be read; the message names the folder or file.
QuillmateResult<QuillmateDatabaseInfo> get_database_info(const std::filesystem::path& dir);

// The state of the connection's main file; nothing when any field cannot be
// read (also for a file shorter than its header).
std::optional<database_file_state> get_database_file_state(const db_handle& db);
// The state of the folder's "sets.qmdb".
std::optional<database_file_state> get_database_file_state(const std::filesystem::path& dir);

// The identity of the file at `file`; nothing when it cannot be read.
std::optional<database_file_identity> get_database_file_identity(const std::filesystem::path& file);

// Every valid database folder directly inside `parent`. Errors while
// advancing through the listing are thrown (std::filesystem::filesystem_error),
// so a partial listing is never mistaken for the whole.
QuillmateDatabaseInfoSet enumerate_quillmate_databases(const std::filesystem::path& parent);

}  // namespace quillmate
