#pragma once
// Connections to the core's database files: the handle that owns a
// connection, the marks by which a file says it is ours (application id and
// packed version), opening with the default configuration, and a few read-only
// questions about the SQLite library itself.
//
// Ownership rule shared by the whole database layer: reading operations borrow
// a `const db_handle&`; operations that may have to give the connection up
// take the handle by value and hand back the same connection on success or an
// empty handle on failure (the connection is then closed).
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sqlite3.h>

#include "support/QuillmateError.h"

namespace quillmate {

// Owner of one SQLite connection. An empty handle means "no connection" and
// is the failure result of every operation that produces one.
using db_handle = std::unique_ptr<sqlite3, int (*)(sqlite3*)>;

// 'QuiL': the SQLite application id of every database of the core.
inline constexpr std::uint32_t QUILLMATE_DATABASE_ID = 0x5175694C;

// The file name of the database inside a database folder.
inline constexpr std::string_view database_file_name = "sets.qmdb";

// The version marks, packed into PRAGMA user_version as bits 0-7 `schema`,
// bits 8-15 `write_schema`, bits 16-23 `read_schema` (note the packed order
// differs from the field order). Bits 24-31 are written as 0 and ignored.
struct schema_version {
    std::uint8_t schema = 0;
    std::uint8_t read_schema = 0;
    std::uint8_t write_schema = 0;

    friend bool operator==(const schema_version&, const schema_version&) = default;
};

inline constexpr std::uint32_t pack_schema_version(const schema_version& v) noexcept {
    return std::uint32_t{v.schema} | (std::uint32_t{v.write_schema} << 8) |
           (std::uint32_t{v.read_schema} << 16);
}

inline constexpr schema_version unpack_schema_version(std::uint32_t packed) noexcept {
    return schema_version{static_cast<std::uint8_t>(packed & 0xFF),
                          static_cast<std::uint8_t>((packed >> 16) & 0xFF),
                          static_cast<std::uint8_t>((packed >> 8) & 0xFF)};
}

// The schema this code writes, and the compatibility numbers it requires.
inline constexpr std::uint8_t current_schema = 2;
inline constexpr std::uint8_t required_read_schema = 1;
inline constexpr std::uint8_t required_write_schema = 1;

db_handle empty_handle();

// dir / "sets.qmdb".
std::filesystem::path get_database_path(const std::filesystem::path& dir);

// The file SQLite reports for the connection's "main" database; empty for an
// empty handle or an in-memory database.
std::filesystem::path get_database_path(const db_handle& db);

// Opens the folder's database file (which must exist), applies the default
// configuration and checks the application id and the compatibility number
// of the mode; for writing it also runs SQLite's integrity check, so that
// nothing is written into a damaged file. Empty on any failure.
db_handle open_database(const std::filesystem::path& dir, bool read_only);

// Logs, as one info line, the heap memory SQLite holds for the whole process
// (every connection together, not one database): the bytes in use now and
// the most in use at any time since the process started (the high-water
// mark is never reset). An error line instead when SQLite cannot report it.
void log_database_stats();

namespace internal {

// Open modes (sqlite3_open_v2 flags).
inline constexpr int open_flags_read_write =
    SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
inline constexpr int open_flags_read_only =
    SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
inline constexpr int open_flags_create = open_flags_read_write | SQLITE_OPEN_CREATE;
inline constexpr int open_flags_plain_read_only =
    SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
inline constexpr int open_flags_backup_target =
    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;

// How long a connection waits for another connection's lock before a
// statement reports busy. 1000 ms in production; tests lower it so that a
// held lock does not make them wait for seconds.
// The calling thread's limit when it set one.
int database_busy_timeout_ms() noexcept;
void set_database_busy_timeout_ms(int milliseconds) noexcept;
// The calling thread's own limit (negative: the process's again). A thread
// that must stay responsive keeps it short: its calls are refused as busy
// while another program holds the file, instead of waiting for it.
void set_thread_busy_timeout_ms(int milliseconds) noexcept;
// Has the connection wait for another connection's lock as long as the
// limit of whichever thread waits allows.
void wait_for_locks(sqlite3* db) noexcept;

// Busy (5) and locked (6) are recognised by the low 8 bits, because every
// connection reports extended result codes.
inline constexpr bool is_busy_or_locked(int code) noexcept {
    return (code & 0xFF) == SQLITE_BUSY || (code & 0xFF) == SQLITE_LOCKED;
}

// The connection's last error message, "" for an empty handle.
std::string connection_error_message(sqlite3* db);

// SQLite's result code as the core's error code: busy for a busy or locked
// database, corrupt for a damaged file or one that is no database, io for a
// file that cannot be opened, read or written, too_large, cancelled for an
// interrupt, invalid_argument for a misuse (such as no connection), internal
// for exhausted memory, database for any other failure.
QuillmateErrorCode error_code_from_sqlite(int code) noexcept;

// A failure SQLite reported, as the core's error. The message is `what`
// (naming the file, table or step; may be empty) then SQLite's text for the
// code, then the connection's last message in parentheses when `db` is given
// and has one that says more.
QuillmateError sqlite_error(int code, sqlite3* db, std::string_view what = {});

// The main database's path as text for messages.
std::string database_file_text(sqlite3* db);

// Prepared statement that is finalised when it goes out of scope.
struct statement_finalizer {
    void operator()(sqlite3_stmt* statement) const noexcept { sqlite3_finalize(statement); }
};
using statement_handle = std::unique_ptr<sqlite3_stmt, statement_finalizer>;

// Opens a file with the given flags; on failure logs
// "sqlite3_open {} failed with error: {}" and closes what SQLite handed out.
db_handle open_connection(const std::filesystem::path& file, int flags);

// Opens a database file read-only without URI names or configuration, with
// the busy time-out. Id and version are not examined.
db_handle open_database_file_read_only(const std::filesystem::path& file);

// The default configuration: busy time-out, no double-quoted string literals,
// untrusted schema, the four SQL function families, in-memory temporary
// storage and a small page cache. On failure of a mandatory step the
// connection is closed and the error carries SQLite's text for that step's
// result code.
QuillmateResult<db_handle> set_default_db_config(db_handle db);

// The application id; on failure SQLite's text for the code.
QuillmateResult<std::uint32_t> read_database_id(const db_handle& db);

// Opens `file` with `flags`, applies the default configuration and reads the
// application id: the steps every open of our own files starts with. Logs
// and gives an empty handle (and id 0) on any failure.
std::pair<db_handle, std::uint32_t> open_configured_database(const std::filesystem::path& file,
                                                             int flags);
std::uint32_t get_database_id(const db_handle& db);
std::uint32_t get_database_id(const std::filesystem::path& file);
db_handle set_database_id(db_handle db, std::uint32_t id);

// The packed version marks (logged when they cannot be read).
QuillmateResult<schema_version> read_database_version(const db_handle& db);
schema_version get_database_version(const db_handle& db);
schema_version get_database_version(const std::filesystem::path& file);
db_handle set_database_version(db_handle db, const schema_version& version);

// sqlite3_exec row callback: parses the single value of a one-column row as a
// decimal unsigned number into *out (0 on any failure). Instantiated for
// unsigned int and unsigned long.
template <typename Unsigned>
int sqlite_to_integer_callback(void* out, int column_count, char** values, char** column_names);

int get_database_blob_size_limit(const db_handle& db);
int get_database_blob_size_limit(const std::filesystem::path& file);
int get_database_sql_size_limit(const db_handle& db);
int get_database_sql_size_limit(const std::filesystem::path& file);
int get_database_max_attach_count(const db_handle& db);
int get_database_max_attach_count(const std::filesystem::path& file);

std::vector<std::string> get_sqlite3_compile_options();

// SQLite's quick check of the file's pages (not of index contents); corrupt
// with SQLite's first finding when the pages are damaged.
QuillmateResult<void> quick_check_database(const db_handle& db);
// SQLite's full check: pages, and every index against its table; corrupt
// with SQLite's first finding.
QuillmateResult<void> integrity_check_database(const db_handle& db);

// open_database with the reason of a refusal: io when the file cannot be
// opened, corrupt when it is not ours, has an unsupported version or (for
// writing) fails the integrity check. Refusals are logged as by
// open_database. An opening for writing first waits for a check of the file
// running on its own thread (QuillmateDBBackgroundCheck.h) and makes no
// check of its own when that one found the file sound in its present state.
QuillmateResult<db_handle> try_open_database(const std::filesystem::path& dir, bool read_only);

// A process killed inside a write transaction leaves the folder's file with
// a hot rollback journal, which a read-only connection cannot roll back:
// every read-only open then fails. This rolls such a journal back through a
// read-write connection (without creating anything). True when a journal was
// rolled back, false when there was none; an error when it could not be.
QuillmateResult<bool> roll_back_interrupted_write(const std::filesystem::path& dir);

}  // namespace internal

}  // namespace quillmate
