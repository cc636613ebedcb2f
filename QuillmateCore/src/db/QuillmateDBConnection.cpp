#include "db/QuillmateDBConnection.h"

#include <atomic>
#include <charconv>
#include <chrono>
#include <iterator>
#include <limits>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "db/QuillmateDBBackgroundCheck.h"
#include "db/QuillmateDBCallbackGuard.h"
#include "db/QuillmateDBCheckStop.h"
#include "db/QuillmateDBFileHealth.h"
#include "db/QuillmateDBFunctions.h"
#include "db/QuillmateDBHostSetRows.h"
#include "db/QuillmateDBOwnWrites.h"
#include "db/QuillmateDBRecordChecks.h"
#include "db/QuillmateDBRecovery.h"
#include "db/QuillmateDBRules.h"
#include "db/QuillmateDBWitness.h"
#include "model/QuillmateStringPool.h"
#include "support/QuillmateLog.h"

namespace quillmate {

namespace internal {

namespace {

std::atomic<int> busy_timeout_ms{1000};
// A thread's own limit (an event loop's stays short); negative: the process's.
thread_local int thread_busy_timeout_ms = -1;
// When such a thread last waited its limit out in vain. One call may meet
// the lock a dozen times (each try of a save, each record sent alone):
// right after a wait in vain the next lock is not waited for, so that the
// whole call holds the thread about one limit long, not a dozen.
thread_local std::chrono::steady_clock::time_point thread_wait_given_up_at{};
constexpr std::chrono::milliseconds lock_still_held_window{250};

// SQLite's own steps of waiting for a lock, each looked at against the
// limit of the thread that waits now (a connection opened on one thread may
// be used on another).
int wait_for_lock_step(void* /*unused*/, int count) {
    static constexpr int delays[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
    static constexpr int totals[] = {0, 1, 3, 8, 18, 33, 53, 78, 103, 128, 178, 228};
    constexpr int steps = static_cast<int>(std::size(delays));
    const bool own_limit = thread_busy_timeout_ms >= 0;
    const auto now = std::chrono::steady_clock::now();
    if (own_limit && count == 0 && now - thread_wait_given_up_at < lock_still_held_window) {
        return 0;
    }
    const int limit = database_busy_timeout_ms();
    int delay = delays[steps - 1];
    long long waited = 0;
    if (count < steps) {
        delay = delays[count];
        waited = totals[count];
    } else {
        waited = totals[steps - 1] + static_cast<long long>(delay) * (count - (steps - 1));
    }
    if (waited + delay > limit) {
        const long long rest = limit - waited;
        if (rest <= 0) {
            if (own_limit) {
                thread_wait_given_up_at = now;
            }
            return 0;
        }
        delay = static_cast<int>(rest);
    }
    sqlite3_sleep(delay);
    return 1;
}

constexpr const char* application_id_pragma = "PRAGMA application_id;";
constexpr const char* user_version_pragma = "PRAGMA user_version;";

// With URI names switched on, SQLite reads a name that begins with "file:"
// as a URI. A relative path of that form must still name a file.
std::string sqlite_open_name(const std::filesystem::path& file, int flags) {
    std::string name = file.string();
    if ((flags & SQLITE_OPEN_URI) != 0 && name.starts_with("file:")) {
        name.insert(0, "./");
    }
    return name;
}

// Reads one integer-valued pragma as a signed 64-bit value. A prepared
// statement is used instead of the text callback because the application id
// and user version are signed 32-bit numbers in SQLite: an id with its high
// bit set must read as that id, not as a conversion error.
QuillmateResult<std::int64_t> read_pragma_integer(sqlite3* db, const char* pragma) {
    sqlite3_stmt* raw = nullptr;
    int code = sqlite3_prepare_v2(db, pragma, -1, &raw, nullptr);
    statement_handle statement{raw};
    if (code == SQLITE_OK) {
        code = sqlite3_step(statement.get());
        if (code == SQLITE_ROW) {
            return sqlite3_column_int64(statement.get(), 0);
        }
        if (code == SQLITE_DONE) {
            return 0;
        }
    }
    // SQLite's text for the code alone: the callers' log lines name the
    // file and the statement themselves.
    return std::unexpected(sqlite_error(code, nullptr));
}

// Runs a statement that returns nothing; logs failures at error level with
// the statement and SQLite's text for the code, and hands back an empty
// handle in that case.
db_handle exec_or_drop(db_handle db, const std::string& sql) {
    const int code = sqlite3_exec(db.get(), sql.c_str(), nullptr, nullptr, nullptr);
    if (code != SQLITE_OK) {
        QM_LOG_ERROR("sqlite3_exec {} {} failed with error: {}", database_file_text(db.get()), sql,
                     sqlite3_errstr(code));
        return empty_handle();
    }
    return db;
}

int read_limit(sqlite3* db, int limit) {
    const int value = db != nullptr ? sqlite3_limit(db, limit, -1) : 0;
    return value < 1 ? 0 : value;
}

int read_limit_of_file(const std::filesystem::path& file, int limit) {
    if (const database_usability kind = database_file_kind(file); !kind.usable()) {
        QM_LOG_ERROR("sqlite3_open {} failed with error: {}", file.string(), kind.message);
        return 0;
    }
    sqlite3* raw = nullptr;
    const std::string name = sqlite_open_name(file, open_flags_plain_read_only);
    const int code = sqlite3_open_v2(name.c_str(), &raw, open_flags_plain_read_only, nullptr);
    db_handle db{raw, sqlite3_close_v2};
    if (code != SQLITE_OK) {
        QM_LOG_ERROR("sqlite3_open {} failed with error: {}", file.string(), sqlite3_errstr(code));
        return 0;
    }
    return read_limit(db.get(), limit);
}

int compile_options_callback(void* out, int column_count, char** values, char** column_names) {
    return guard_row_callback("get_sqlite3_compile_options callback", [&] {
        auto* options = static_cast<std::vector<std::string>*>(out);
        for (int i = 0; i < column_count; ++i) {
            if (column_names[i] != nullptr &&
                std::string_view{column_names[i]} == "compile_options") {
                options->emplace_back(values[i] != nullptr ? values[i] : "");
            }
        }
        return 0;
    });
}

}  // namespace

int database_busy_timeout_ms() noexcept {
    return thread_busy_timeout_ms >= 0 ? thread_busy_timeout_ms
                                       : busy_timeout_ms.load(std::memory_order_relaxed);
}

void set_thread_busy_timeout_ms(int milliseconds) noexcept {
    thread_busy_timeout_ms = milliseconds;
}

void wait_for_locks(sqlite3* db) noexcept {
    if (db != nullptr) {
        sqlite3_busy_handler(db, wait_for_lock_step, nullptr);
    }
}

void set_database_busy_timeout_ms(int milliseconds) noexcept {
    busy_timeout_ms.store(milliseconds < 0 ? 0 : milliseconds, std::memory_order_relaxed);
}

std::string connection_error_message(sqlite3* db) {
    return db != nullptr ? std::string{sqlite3_errmsg(db)} : std::string{};
}

QuillmateErrorCode error_code_from_sqlite(int code) noexcept {
    switch (code & 0xFF) {
        case SQLITE_OK:
            return QuillmateErrorCode::ok;
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return QuillmateErrorCode::busy;
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
            return QuillmateErrorCode::corrupt;
        case SQLITE_CANTOPEN:
        case SQLITE_IOERR:
        case SQLITE_FULL:
        case SQLITE_READONLY:
        case SQLITE_PERM:
            return QuillmateErrorCode::io;
        case SQLITE_TOOBIG:
            return QuillmateErrorCode::too_large;
        case SQLITE_INTERRUPT:
            return QuillmateErrorCode::cancelled;
        case SQLITE_MISUSE:
            return QuillmateErrorCode::invalid_argument;
        case SQLITE_NOMEM:
            return QuillmateErrorCode::internal;
        default:
            return QuillmateErrorCode::database;
    }
}

QuillmateError sqlite_error(int code, sqlite3* db, std::string_view what) {
    const std::string_view text = sqlite3_errstr(code);
    std::string message;
    if (!what.empty()) {
        message.append(what).append(": ");
    }
    message.append(text);
    if (db != nullptr) {
        const std::string last = connection_error_message(db);
        if (!last.empty() && last != text) {
            message.append(" (").append(last).push_back(')');
        }
    }
    return QuillmateError{error_code_from_sqlite(code), std::move(message)};
}

std::string database_file_text(sqlite3* db) {
    if (db == nullptr) {
        return {};
    }
    const char* name = sqlite3_db_filename(db, "main");
    return name != nullptr ? std::string{name} : std::string{};
}

db_handle open_connection(const std::filesystem::path& file, int flags) {
    // SQLite's open of a named pipe (or of a hot journal that is one) waits
    // for a writer forever.
    if (const database_usability kind = database_file_kind(file); !kind.usable()) {
        QM_LOG_ERROR("sqlite3_open {} failed with error: {}", file.string(), kind.message);
        return empty_handle();
    }
    sqlite3* raw = nullptr;
    const std::string name = sqlite_open_name(file, flags);
    const int code = sqlite3_open_v2(name.c_str(), &raw, flags, nullptr);
    db_handle db{raw, sqlite3_close_v2};
    if (code != SQLITE_OK) {
        QM_LOG_ERROR("sqlite3_open {} failed with error: {}", file.string(), sqlite3_errstr(code));
        return empty_handle();
    }
    return db;
}

db_handle open_database_file_read_only(const std::filesystem::path& file) {
    db_handle db = open_connection(file, open_flags_plain_read_only);
    if (db) {
        wait_for_locks(db.get());
    }
    return db;
}

QuillmateResult<db_handle> set_default_db_config(db_handle db) {
    if (!db) {
        return std::unexpected(sqlite_error(SQLITE_MISUSE, nullptr));
    }
    sqlite3* connection = db.get();
    wait_for_locks(connection);

    const int mandatory_steps[] = {
        sqlite3_db_config(connection, SQLITE_DBCONFIG_DQS_DDL, 0, static_cast<int*>(nullptr)),
        sqlite3_db_config(connection, SQLITE_DBCONFIG_DQS_DML, 0, static_cast<int*>(nullptr)),
        sqlite3_db_config(connection, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0,
                          static_cast<int*>(nullptr)),
    };
    for (const int code : mandatory_steps) {
        if (code != SQLITE_OK) {
            return std::unexpected(sqlite_error(code, nullptr));
        }
    }
    for (const auto register_functions :
         {register_uuid_functions, register_regexp_functions, register_sha1_functions,
          register_base64_functions, register_json_valid_function, register_witness_functions}) {
        if (const int code = register_functions(connection); code != SQLITE_OK) {
            return std::unexpected(sqlite_error(code, nullptr));
        }
    }

    for (const char* pragma : {"PRAGMA temp_store = MEMORY;", "PRAGMA cache_size = -1000;"}) {
        if (const int code = sqlite3_exec(connection, pragma, nullptr, nullptr, nullptr);
            code != SQLITE_OK) {
            QM_LOG_WARN("sqlite3_exec {} {} failed with error: {}", database_file_text(connection),
                        pragma, sqlite3_errstr(code));
        }
    }
    return db;
}

QuillmateResult<std::uint32_t> read_database_id(const db_handle& db) {
    auto value = read_pragma_integer(db.get(), application_id_pragma);
    if (!value) {
        return std::unexpected(value.error());
    }
    return static_cast<std::uint32_t>(*value);
}

std::uint32_t get_database_id(const db_handle& db) {
    return read_database_id(db).value_or(0);
}

std::uint32_t get_database_id(const std::filesystem::path& file) {
    db_handle db = open_database_file_read_only(file);
    return db ? get_database_id(db) : 0;
}

db_handle set_database_id(db_handle db, std::uint32_t id) {
    if (auto current = read_database_id(db); current && *current == id) {
        return db;
    }
    // The pragma takes a signed 32-bit value; the same bits are stored.
    return exec_or_drop(std::move(db),
                        fmt::format("PRAGMA application_id = {};", static_cast<std::int32_t>(id)));
}

QuillmateResult<schema_version> read_database_version(const db_handle& db) {
    auto value = read_pragma_integer(db.get(), user_version_pragma);
    if (!value) {
        QM_LOG_ERROR("sqlite3_exec {} {} failed with error: {} ({})", database_file_text(db.get()),
                     user_version_pragma, value.error().message,
                     connection_error_message(db.get()));
        return std::unexpected(std::move(value.error()));
    }
    return unpack_schema_version(static_cast<std::uint32_t>(*value));
}

schema_version get_database_version(const db_handle& db) {
    return read_database_version(db).value_or(schema_version{});
}

schema_version get_database_version(const std::filesystem::path& file) {
    db_handle db = open_database_file_read_only(file);
    return db ? get_database_version(db) : schema_version{};
}

db_handle set_database_version(db_handle db, const schema_version& version) {
    return exec_or_drop(std::move(db),
                        fmt::format("PRAGMA user_version = {};", pack_schema_version(version)));
}

template <typename Unsigned>
int sqlite_to_integer_callback(void* out, int column_count, char** values, char** column_names) {
    auto* target = static_cast<Unsigned*>(out);
    return guard_row_callback("sqlite_to_integer_callback", [&] {
        if (column_count != 1) {
            *target = 0;
            return 0;
        }
        const std::string_view text = values[0] != nullptr ? values[0] : "";
        Unsigned parsed = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed, 10);
        if (ec != std::errc{}) {
            *target = 0;
            QM_LOG_ERROR("column {} value '{}' conversion error: {}",
                         column_names[0] != nullptr ? column_names[0] : "", text,
                         std::make_error_code(ec).message());
            return 0;
        }
        *target = parsed;
        return 0;
    });
}

template int sqlite_to_integer_callback<unsigned int>(void*, int, char**, char**);
template int sqlite_to_integer_callback<unsigned long>(void*, int, char**, char**);

int get_database_blob_size_limit(const db_handle& db) {
    return read_limit(db.get(), SQLITE_LIMIT_LENGTH);
}
int get_database_blob_size_limit(const std::filesystem::path& file) {
    return read_limit_of_file(file, SQLITE_LIMIT_LENGTH);
}
int get_database_sql_size_limit(const db_handle& db) {
    return read_limit(db.get(), SQLITE_LIMIT_SQL_LENGTH);
}
int get_database_sql_size_limit(const std::filesystem::path& file) {
    return read_limit_of_file(file, SQLITE_LIMIT_SQL_LENGTH);
}
int get_database_max_attach_count(const db_handle& db) {
    return read_limit(db.get(), SQLITE_LIMIT_ATTACHED);
}
int get_database_max_attach_count(const std::filesystem::path& file) {
    return read_limit_of_file(file, SQLITE_LIMIT_ATTACHED);
}

std::vector<std::string> get_sqlite3_compile_options() {
    std::vector<std::string> options;
    sqlite3* raw = nullptr;
    const int code = sqlite3_open(":memory:", &raw);
    db_handle db{raw, sqlite3_close_v2};
    if (code != SQLITE_OK) {
        return options;
    }
    sqlite3_exec(db.get(), "PRAGMA compile_options;", compile_options_callback, &options, nullptr);
    return options;
}

std::pair<db_handle, std::uint32_t> open_configured_database(const std::filesystem::path& file,
                                                             int flags) {
    db_handle db = open_connection(file, flags);
    if (!db) {
        return {std::move(db), 0};
    }
    auto config = set_default_db_config(std::move(db));
    if (!config) {
        QM_LOG_ERROR("sqlite3_db_config {} failed with error: {}", file.string(),
                     config.error().message);
        return {empty_handle(), 0};
    }
    db_handle configured = std::move(*config);
    const auto id = read_database_id(configured);
    if (!id) {
        QM_LOG_ERROR("{} reading the application_id failed with error: {}", file.string(),
                     id.error().message);
        return {empty_handle(), 0};
    }
    return {std::move(configured), *id};
}

namespace {

// Runs one of SQLite's checks, which answer a single row "ok" when they find
// nothing (the argument 1 stops them at their first finding).
QuillmateResult<void> run_database_check(const db_handle& db, const char* pragma) {
    if (file_checks_stopped()) {
        return make_error(QuillmateErrorCode::cancelled, "the check was stopped before its end");
    }
    sqlite3_stmt* raw = nullptr;
    int code = sqlite3_prepare_v2(db.get(), pragma, -1, &raw, nullptr);
    const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> statement{raw, sqlite3_finalize};
    if (code != SQLITE_OK) {
        return make_error(QuillmateErrorCode::corrupt,
                          fmt::format("the check could not run: {}", sqlite3_errstr(code)));
    }
    {
        const stoppable_check_scope stoppable{db.get()};
        code = sqlite3_step(statement.get());
    }
    if ((code & 0xFF) == SQLITE_INTERRUPT) {
        // Stopped, not failed: nothing is known about the file.
        return make_error(QuillmateErrorCode::cancelled, "the check was stopped before its end");
    }
    if (code != SQLITE_ROW) {
        return make_error(QuillmateErrorCode::corrupt,
                          fmt::format("the check failed: {}", sqlite3_errstr(code)));
    }
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), 0));
    const std::string_view answer = text != nullptr ? text : "";
    if (answer != "ok") {
        return make_error(QuillmateErrorCode::corrupt, fmt::format("damaged pages ({})", answer));
    }
    return {};
}

}  // namespace

QuillmateResult<void> quick_check_database(const db_handle& db) {
    return run_database_check(db, "PRAGMA quick_check(1);");
}

QuillmateResult<void> integrity_check_database(const db_handle& db) {
    return run_database_check(db, "PRAGMA integrity_check(1);");
}

QuillmateResult<bool> roll_back_interrupted_write(const std::filesystem::path& dir) {
    const std::filesystem::path file = get_database_path(dir);
    std::filesystem::path journal = file;
    journal += "-journal";
    std::error_code ec;
    if (!std::filesystem::exists(journal, ec) || std::filesystem::file_size(journal, ec) == 0 ||
        ec) {
        return false;
    }
    if (!std::filesystem::exists(file, ec)) {
        return false;
    }
    // The first read through a connection that may write rolls a hot journal
    // back; a journal that is not hot (a writer still at work) is left to its
    // writer, the read then just waits for its lock.
    db_handle db = open_connection(file, open_flags_read_write & ~SQLITE_OPEN_URI);
    if (!db) {
        return make_error(
            QuillmateErrorCode::io,
            fmt::format("{} cannot be opened to roll back an interrupted write", file.string()));
    }
    wait_for_locks(db.get());
    const int code =
        sqlite3_exec(db.get(), "SELECT count(*) FROM sqlite_schema;", nullptr, nullptr, nullptr);
    if (code != SQLITE_OK) {
        return std::unexpected(sqlite_error(
            code, db.get(),
            fmt::format("{}: the write interrupted in it cannot be rolled back:", file.string())));
    }
    const bool rolled_back =
        !std::filesystem::exists(journal, ec) || std::filesystem::file_size(journal, ec) == 0;
    if (rolled_back) {
        QM_LOG_WARN("{}: a write interrupted before it committed was rolled back", file.string());
    }
    return rolled_back;
}

}  // namespace internal

using internal::database_file_text;

db_handle empty_handle() {
    return db_handle{nullptr, sqlite3_close_v2};
}

std::filesystem::path get_database_path(const std::filesystem::path& dir) {
    return dir / database_file_name;
}

std::filesystem::path get_database_path(const db_handle& db) {
    return std::filesystem::path{database_file_text(db.get())};
}

namespace internal {

QuillmateResult<db_handle> try_open_database(const std::filesystem::path& dir, bool read_only) {
    const std::filesystem::path file = get_database_path(dir);
    if (!read_only) {
        // Found unreadable and unchanged since: checking it again (and
        // trying to rebuild it) would take seconds and end the same way.
        if (const auto reason = internal::unreadable_verdict_holds(file)) {
            return make_error(QuillmateErrorCode::corrupt,
                              fmt::format("the database {} is damaged ({}); restore a backup",
                                          file.string(), *reason));
        }
    }
    // A check of this file still running on its own thread is waited for:
    // its read would hold off our commit, and its answer may spare our own.
    const std::optional<database_check_answer> vouched =
        read_only ? std::nullopt : take_background_check_answer(file);
    const int flags = read_only ? internal::open_flags_read_only : internal::open_flags_read_write;
    auto [db, id] = internal::open_configured_database(file, flags);
    if (db && !read_only) {
        // Its close notes what its own writes left (QuillmateDBOwnWrites.h).
        db = db_handle(db.release(), &internal::close_write_connection);
    }
    if (!db) {
        return make_error(QuillmateErrorCode::io,
                          fmt::format("the database {} cannot be opened", file.string()));
    }
    if (id != QUILLMATE_DATABASE_ID) {
        QM_LOG_ERROR("{} unsupported application_id {} (expected {})", file.string(), id,
                     QUILLMATE_DATABASE_ID);
        return make_error(QuillmateErrorCode::corrupt,
                          fmt::format("{} is no database of ours", file.string()));
    }
    const auto version = internal::read_database_version(db);
    if (!version) {
        return make_error(QuillmateErrorCode::corrupt,
                          fmt::format("the version of {} cannot be read", file.string()));
    }
    if (read_only && version->read_schema != required_read_schema) {
        QM_LOG_ERROR("{} unsupported read schema version {} (expected {})", file.string(),
                     version->read_schema, required_read_schema);
        return make_error(QuillmateErrorCode::corrupt,
                          fmt::format("{} has an unsupported version", file.string()));
    }
    if (!read_only && version->write_schema != required_write_schema) {
        QM_LOG_ERROR("{} unsupported write schema version {} (expected {})", file.string(),
                     version->write_schema, required_write_schema);
        return make_error(QuillmateErrorCode::corrupt,
                          fmt::format("{} has an unsupported version", file.string()));
    }
    if (!read_only) {
        // Rows appended to a file with damaged pages or indexes may be lost
        // with them, and the damage spreads; the file is left as it is so
        // that a backup can be restored. The page check alone does not
        // compare indexes with their tables, so a file missing index
        // entries would pass it and take writes that then go astray. A
        // check that found the file sound in the very state it is in now
        // spares it.
        // So does a file exactly as a write of ours left it that was itself
        // checked, with nothing committed by anyone else meanwhile. All this
        // in one snapshot, so that the data version the connection is marked
        // with belongs to the state found sound.
        const bool snapshot = internal::begin_read_snapshot(db);
        bool as_the_start_read_it = false;
        // A file found sound whose rows have no witness yet (or one that
        // lags a writer that did not keep it) gets one made from the rows
        // the check read, while the file stays as it was checked.
        std::optional<internal::table_tallies> to_witness;
        const std::optional<std::uint32_t> checked_counter =
            internal::file_change_counter(db.get());
        if (vouched && background_check_holds(*vouched, file, db)) {
            QM_LOG_INFO("{} was checked whole beside the start and has not changed since",
                        file.string());
            to_witness = vouched->witness_tallies;
        } else if (snapshot && internal::own_writes_vouch(file, db)) {
            QM_LOG_INFO("{} is as a checked write of this process left it", file.string());
        } else if (auto checked = internal::full_check_database(db);
                   !checked && checked.error().code == QuillmateErrorCode::cancelled && snapshot &&
                   internal::start_read_state_holds(file, db)) {
            // The program ends before the check could give its verdict: the
            // last changes go into the file as the start read it whole,
            // rather than be lost with the process; a file changed since is
            // not written.
            QM_LOG_WARN(
                "{}: its full check was stopped as the program ends; written as the "
                "start read it whole",
                file.string());
            as_the_start_read_it = true;
        } else if (!checked) {
            internal::end_read_snapshot(db);
            if (checked.error().code == QuillmateErrorCode::cancelled) {
                // The process ends: the file is neither judged nor written.
                return make_error(QuillmateErrorCode::cancelled,
                                  fmt::format("{} is not written to: its check was stopped, the "
                                              "program is ending",
                                              file.string()));
            }
            QM_LOG_ERROR("{} is damaged and is not written to: {}", file.string(),
                         checked.error().message);
            // Damage in the indexes or the free pages alone leaves every
            // record readable: the file is made again from them (the
            // damaged one kept aside), and the write goes to the new file.
            // Only once per opening: the new file passed the check already.
            static thread_local bool rebuilding = false;
            if (!rebuilding) {
                db.reset();
                rebuilding = true;
                auto rebuilt = internal::rebuild_database_from_records(dir);
                std::optional<QuillmateResult<db_handle>> reopened;
                if (rebuilt) {
                    internal::note_rebuilt_database(file, rebuilt->set_aside, rebuilt->witnessed);
                    reopened = try_open_database(dir, read_only);
                }
                rebuilding = false;
                if (reopened) {
                    return std::move(*reopened);
                }
            }
            return make_error(QuillmateErrorCode::corrupt,
                              fmt::format("the database {} is damaged ({}); restore a backup",
                                          file.string(), checked.error().message));
        } else if (checked->state != internal::witness_state::current) {
            to_witness = std::move(checked->tallies);
        }
        if (snapshot) {
            // Only a check's verdict vouches for what this connection writes.
            if (!as_the_start_read_it) {
                internal::mark_checked_connection(file, db);
            }
            internal::end_read_snapshot(db);
        }
        // Damage inside records passes the page checks: a file in which this
        // process has seen damaged records is read whole first, and is not
        // written to while they remain.
        if (internal::damaged_records_seen(file) > 0) {
            string_pool pool;
            const std::size_t damaged = internal::count_damaged_rule_records(db, pool) +
                                        internal::count_damaged_set_records(db, pool);
            if (damaged > 0) {
                QM_LOG_ERROR("{} holds {} damaged records and is not written to", file.string(),
                             damaged);
                return make_error(QuillmateErrorCode::corrupt,
                                  fmt::format("the database {} holds {} damaged records; restore a backup",
                                              file.string(), damaged));
            }
            internal::forget_damaged_records(file);
        }
        // Damaged values pass every check of the file's structure. A write
        // may repair them from good data in memory, or leave them as they
        // are: either way the file as the reads found it is kept first, so
        // that nothing the user could still recover is written over.
        if (internal::damaged_file_needs_copy(file)) {
            if (auto kept = internal::keep_copy_of_damaged_file(db, file); !kept) {
                QM_LOG_ERROR("{} holds damaged values and is not written to: {}", file.string(),
                             kept.error().message);
                return make_error(QuillmateErrorCode::corrupt,
                                  fmt::format("the database {} holds damaged values and no copy of "
                                              "it could be kept ({}); restore a backup",
                                              file.string(), kept.error().message));
            }
        }
        if (to_witness && snapshot && checked_counter) {
            // Made with this connection's first write, as one change of ours.
            internal::defer_table_witness(db.get(), *checked_counter, std::move(*to_witness));
        }
        if (auto added = internal::ensure_record_check_column(db); !added) {
            return std::unexpected(added.error());
        }
    }
    return db;
}

}  // namespace internal

db_handle open_database(const std::filesystem::path& dir, bool read_only) {
    auto db = internal::try_open_database(dir, read_only);
    return db ? std::move(*db) : empty_handle();
}

void log_database_stats() {
    sqlite3_int64 current = 0;
    sqlite3_int64 highest = 0;
    // The last argument 0 keeps the high-water mark: it stays the process's peak.
    const int code = sqlite3_status64(SQLITE_STATUS_MEMORY_USED, &current, &highest, 0);
    if (code != SQLITE_OK) {
        QM_LOG_ERROR("sqlite3_status64 failed with error: {}", sqlite3_errstr(code));
        return;
    }
    QM_LOG_INFO("SQLite memory: {} bytes in use, at most {} bytes", current, highest);
}

}  // namespace quillmate
