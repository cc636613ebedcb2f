#pragma once
// The one way the database layer writes: a list of SQL statements and bound
// inserts run in one immediate transaction, retried while another writer
// holds the file, with other database files attached read-only (qmdb0,
// qmdb1, ...) so that statements can copy expansion blobs out of them.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include <sqlite3.h>

#include "db/QuillmateDBConnection.h"

namespace quillmate::internal {

// One prepared INSERT (numbered parameters ?1, ?2, ...) stepped once per row.
struct bound_insert {
    std::string sql;
    std::size_t row_count = 0;
    // Binds the parameters of one row; SQLITE_OK or the failing bind's code.
    std::function<int(sqlite3_stmt*, unsigned long)> bind_row;
    // Names a row in error messages; may be empty ("row {}" is used then).
    std::function<std::string(unsigned long)> describe_row;
};

// The schema name under which the index-th file of a transaction is attached.
std::string attached_database_alias(std::size_t index);

// Runs "BEGIN IMMEDIATE;", the non-empty statements (each must end with its
// own semicolon), the bound inserts and "COMMIT;" with up to four attempts
// while the database is busy or locked. Returns the connection after the
// commit, an empty handle otherwise (everything rolled back, the connection
// closed). Nothing stays attached afterwards and the page cache is back at
// its small size.
db_handle run_transaction(db_handle db, std::span<const std::string_view> statements,
                          std::span<const std::filesystem::path> databases = {},
                          std::span<const bound_insert> inserts = {});

// Prepares the insert once and runs it for every row. Returns SQLITE_OK, or
// the code that ended it with `error_text` set to SQLite's message and the
// row's description in parentheses.
int insert_bound_rows(const db_handle& db, const bound_insert& insert, std::string& error_text);

// An absolute, percent-encoded file URI with "?mode=ro" or "?mode=rw".
// Throws std::filesystem::filesystem_error when the current directory cannot
// be determined for a relative path.
std::string sqlite_to_file_uri(const std::filesystem::path& path, bool read_only);

// True when the database attached under `alias` has a table expansion_blobs
// (also when the question is refused as busy or locked).
bool attached_database_has_blobs(const db_handle& db, std::string_view alias);

}  // namespace quillmate::internal
