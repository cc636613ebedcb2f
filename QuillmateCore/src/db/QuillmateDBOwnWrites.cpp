#include "db/QuillmateDBOwnWrites.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include <sqlite3.h>

#include "db/QuillmateDBDiscovery.h"
#include "db/QuillmateDBWitness.h"

namespace quillmate::internal {

namespace {

// A connection opened for writing, found sound at `data_version`, and the
// file's state when it was found sound or last noted.
struct checked_connection {
    std::string file;
    database_file_identity identity;
    std::int64_t data_version = 0;
    database_file_state last;
};

// A file as a checked connection's own writes left it.
struct vouched_state {
    database_file_identity identity;
    database_file_state state;
};

struct own_writes_registry {
    std::mutex mutex;
    std::map<sqlite3*, checked_connection> connections;
    std::map<std::string, vouched_state> files;
};

// Never destroyed: connections close during the process's exit too (a
// context's kept connection), after the statics made later are gone.
own_writes_registry& own_writes() {
    static own_writes_registry* const instance = new own_writes_registry;
    return *instance;
}

std::optional<std::int64_t> read_own_data_version(sqlite3* db) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA data_version;", -1, &raw, nullptr) != SQLITE_OK) {
        return std::nullopt;
    }
    const statement_handle statement(raw);
    if (sqlite3_step(raw) != SQLITE_ROW) {
        return std::nullopt;
    }
    return sqlite3_column_int64(raw, 0);
}

bool in_write_ahead_log_mode(sqlite3* db) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA journal_mode;", -1, &raw, nullptr) != SQLITE_OK) {
        return true;
    }
    const statement_handle statement(raw);
    if (sqlite3_step(raw) != SQLITE_ROW) {
        return true;
    }
    const auto* mode = reinterpret_cast<const char*>(sqlite3_column_text(raw, 0));
    return mode == nullptr || std::string_view(mode) == "wal";
}

std::string own_writes_key(const std::filesystem::path& file) {
    return file.lexically_normal().string();
}

// A handle that does not own the connection: the state readers take one.
struct borrowed_write_connection {
    explicit borrowed_write_connection(sqlite3* db)
        : handle(db, [](sqlite3*) { return SQLITE_OK; }) {}
    db_handle handle;
};

}  // namespace

bool begin_read_snapshot(const db_handle& db) {
    if (!db || sqlite3_get_autocommit(db.get()) == 0) {
        return false;
    }
    if (sqlite3_exec(db.get(), "BEGIN; SELECT count(*) FROM sqlite_schema;", nullptr, nullptr,
                     nullptr) == SQLITE_OK) {
        return true;
    }
    if (sqlite3_get_autocommit(db.get()) == 0) {
        sqlite3_exec(db.get(), "ROLLBACK;", nullptr, nullptr, nullptr);
    }
    return false;
}

void end_read_snapshot(const db_handle& db) {
    if (db && sqlite3_get_autocommit(db.get()) == 0) {
        sqlite3_exec(db.get(), "COMMIT;", nullptr, nullptr, nullptr);
    }
}

bool own_writes_vouch(const std::filesystem::path& file, const db_handle& db) {
    std::optional<vouched_state> vouched;
    {
        const std::lock_guard lock(own_writes().mutex);
        if (const auto found = own_writes().files.find(own_writes_key(file));
            found != own_writes().files.end()) {
            vouched = found->second;
        }
    }
    if (!vouched || in_write_ahead_log_mode(db.get())) {
        return false;
    }
    const auto identity = get_database_file_identity(file);
    const auto state = get_database_file_state(db);
    return identity && *identity == vouched->identity && state && *state == vouched->state;
}

void mark_checked_connection(const std::filesystem::path& file, const db_handle& db) {
    const auto identity = get_database_file_identity(file);
    const auto version = read_own_data_version(db.get());
    const auto state = get_database_file_state(db);
    if (!identity || !version || !state) {
        return;
    }
    const std::lock_guard lock(own_writes().mutex);
    own_writes().connections.insert_or_assign(
        db.get(), checked_connection{own_writes_key(file), *identity, *version, *state});
}

void note_own_writes(sqlite3* db) {
    std::optional<checked_connection> checked;
    {
        const std::lock_guard lock(own_writes().mutex);
        if (const auto found = own_writes().connections.find(db);
            found != own_writes().connections.end()) {
            checked = found->second;
        }
    }
    if (!checked) {
        return;
    }
    const borrowed_write_connection connection(db);
    // A writer holding the file now is not waited for: the state is then
    // simply not vouched for, and the next opening checks the file.
    sqlite3_busy_timeout(db, 0);
    const bool snapshot = begin_read_snapshot(connection.handle);
    wait_for_locks(db);
    if (!snapshot) {
        return;
    }
    const auto version = read_own_data_version(db);
    const bool wal = in_write_ahead_log_mode(db);
    const auto state = get_database_file_state(connection.handle);
    const auto identity = get_database_file_identity(checked->file);
    end_read_snapshot(connection.handle);
    if (!version || *version != checked->data_version || wal || !state || !identity ||
        *identity != checked->identity) {
        // Another connection committed since the check (or nothing can be
        // told): what it wrote is vouched for by nobody.
        return;
    }
    // The data version sees only commits. Bytes written by anything but
    // SQLite move the write time and leave the change counter: a state
    // that differs from the last one known without a commit of ours in
    // between is not ours.
    if (*state != checked->last && state->change_counter == checked->last.change_counter) {
        return;
    }
    const std::lock_guard lock(own_writes().mutex);
    if (const auto found = own_writes().connections.find(db);
        found != own_writes().connections.end()) {
        found->second.last = *state;
    }
    own_writes().files.insert_or_assign(checked->file, vouched_state{*identity, *state});
}

int close_write_connection(sqlite3* db) {
    if (db != nullptr) {
        forget_deferred_witness(db);
        note_own_writes(db);
        const std::lock_guard lock(own_writes().mutex);
        own_writes().connections.erase(db);
    }
    return sqlite3_close_v2(db);
}

}  // namespace quillmate::internal
