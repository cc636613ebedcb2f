#include "db/QuillmateDBSchema.h"

#include <mutex>
#include <system_error>

#include "db/QuillmateDBCallbackGuard.h"
#include "db/QuillmateDBRecordChecks.h"
#include "db/QuillmateDBTransaction.h"
#include "db/QuillmateDBWitness.h"
#include "support/QuillmateLog.h"

namespace quillmate {

namespace internal {

const std::string_view alter_table_sets_add_owner_id_sql =
    "ALTER TABLE sets ADD COLUMN owner_id BLOB DEFAULT NULL;";

// Every table is STRICT, append-only and without keys: a change adds a row
// with a newer timestamp for the same uuid, and the (uuid, timestamp) indexes
// serve the lookups of the newest version. `sets` receives its last column,
// owner_id, from the migration to schema 2, also in a new file.
const std::array<std::string_view, 18> create_schema_statements = {
    R"sql(
CREATE TABLE IF NOT EXISTS hosts(
	uuid BLOB NOT NULL CHECK(length(uuid) IS 16),
	timestamp INT NOT NULL CHECK (timestamp >= 0),
	base_timestamp INT NOT NULL CHECK (base_timestamp >= 0),
	name BLOB NOT NULL,
	user_name BLOB NOT NULL,
	location BLOB NOT NULL,
	user_id BLOB NOT NULL,
	enabled INTEGER NOT NULL CHECK(enabled IN (0, 1)),
	deleted INTEGER NOT NULL CHECK(deleted IN (0, 1))
) STRICT;
)sql",
    "CREATE INDEX IF NOT EXISTS hosts_idx ON hosts (uuid, timestamp);",
    R"sql(
CREATE TABLE IF NOT EXISTS sets(
	uuid BLOB NOT NULL CHECK(length(uuid) IS 16),
	timestamp INT NOT NULL CHECK (timestamp >= 0),
	base_timestamp INT NOT NULL CHECK (base_timestamp >= 0),
	external_id TEXT NOT NULL,
	host_uuid BLOB NOT NULL CHECK(length(host_uuid) IS 16),
	name BLOB NOT NULL,
	rule_type TEXT NOT NULL,
	purpose TEXT NOT NULL,
	common_prefix TEXT NOT NULL,
	common_suffix TEXT NOT NULL,
	feedback_sound TEXT NOT NULL,
	description BLOB NOT NULL,
	import_timestamp INT NOT NULL CHECK (import_timestamp >= 0),
	publication_timestamp INT NOT NULL CHECK (publication_timestamp >= 0),
	publication_recommended_interval_secs INTEGER NOT NULL CHECK(publication_recommended_interval_secs >= 0),
	keywords TEXT NOT NULL CHECK(json_valid(keywords)),
	applications TEXT NOT NULL CHECK(json_valid(applications)),
	macros TEXT NOT NULL CHECK(json_valid(macros)),
	publication_file_path TEXT NOT NULL,
	publication_script_path TEXT NOT NULL,
	publication_url TEXT NOT NULL,
	rank REAL NOT NULL CHECK(rank >= 0.0),
	options TEXT NOT NULL CHECK(json_valid(options)),
	enabled INTEGER NOT NULL CHECK(enabled IN (0, 1)),
	deleted INTEGER NOT NULL CHECK(deleted IN (0, 1))
) STRICT;
)sql",
    "CREATE INDEX IF NOT EXISTS sets_idx ON sets (uuid, timestamp);",
    R"sql(
CREATE TABLE IF NOT EXISTS rules(
	uuid BLOB NOT NULL CHECK(length(uuid) IS 16),
	timestamp INT NOT NULL CHECK (timestamp >= 0),
	base_timestamp INT NOT NULL CHECK (base_timestamp >= 0),
	external_id TEXT NOT NULL,
	host_uuid BLOB NOT NULL CHECK(length(host_uuid) IS 16),
	set_uuid BLOB NOT NULL CHECK(length(set_uuid) IS 16),
	abbreviation_type TEXT NOT NULL,
	expansion_type TEXT NOT NULL,
	description BLOB NOT NULL,
	abbreviation TEXT NOT NULL,
	expansion_sha BLOB NOT NULL CHECK(length(expansion_sha) >= 32),
	rank REAL NOT NULL CHECK(rank >= 0.0),
	options TEXT NOT NULL CHECK(json_valid(options)),
	enabled INTEGER NOT NULL CHECK(enabled IN (0, 1)),
	deleted INTEGER NOT NULL CHECK(deleted IN (0, 1))
) STRICT;
)sql",
    "CREATE INDEX IF NOT EXISTS rules_idx ON rules (uuid, timestamp);",
    R"sql(
CREATE TABLE IF NOT EXISTS expansion_blobs(
	sha BLOB NOT NULL CHECK(length(sha) >= 32),
	timestamp INT NOT NULL CHECK (timestamp >= 0),
	size INT NOT NULL CHECK (size >= 0),
	data BLOB NOT NULL
) STRICT;
)sql",
    "CREATE UNIQUE INDEX IF NOT EXISTS expansion_blobs_idx ON expansion_blobs (sha);",
    R"sql(
CREATE TABLE IF NOT EXISTS expansion_stats(
	rule_uuid BLOB NOT NULL CHECK(length(rule_uuid) IS 16),
	rule_timestamp INT NOT NULL CHECK (rule_timestamp >= 0),
	begin_timestamp INT NOT NULL CHECK (begin_timestamp >= 0),
	end_timestamp INT NOT NULL CHECK (end_timestamp >= 0),
	host_uuid BLOB NOT NULL CHECK(length(host_uuid) IS 16),
	expansion_count INTEGER NOT NULL CHECK(expansion_count >= 0)
) STRICT;
)sql",
    "CREATE INDEX IF NOT EXISTS expansion_stats_idx ON expansion_stats (rule_uuid, "
    "rule_timestamp);",
    R"sql(
CREATE TABLE IF NOT EXISTS subscriptions(
	uuid BLOB NOT NULL CHECK(length(uuid) IS 16),
	timestamp INT NOT NULL CHECK (timestamp >= 0),
	base_timestamp INT NOT NULL CHECK (base_timestamp >= 0),
	external_id TEXT NOT NULL,
	set_uuid BLOB NOT NULL CHECK(length(set_uuid) IS 16),
	host_uuid BLOB NOT NULL CHECK(length(host_uuid) IS 16),
	name BLOB NOT NULL,
	subscription_url TEXT NOT NULL,
	redirection_url TEXT NOT NULL,
	publication_timestamp INT NOT NULL CHECK (publication_timestamp >= 0),
	latest_check_timestamp INT NOT NULL CHECK (latest_check_timestamp >= 0),
	recommended_check_interval_secs INTEGER NOT NULL CHECK(recommended_check_interval_secs >= 0),
	check_interval_secs INTEGER NOT NULL CHECK(check_interval_secs >= 0),
	latest_failed_checks_count INTEGER NOT NULL CHECK(latest_failed_checks_count >= 0),
	latest_failed_message TEXT NOT NULL,
	latest_failed_timestamp INT NOT NULL CHECK (latest_failed_timestamp >= 0),
	options TEXT NOT NULL CHECK(json_valid(options)),
	enabled INTEGER NOT NULL CHECK(enabled IN (0, 1)),
	deleted INTEGER NOT NULL CHECK(deleted IN (0, 1))
) STRICT;
)sql",
    "CREATE INDEX IF NOT EXISTS subscriptions_idx ON subscriptions (uuid, timestamp);",
    R"sql(
CREATE TABLE IF NOT EXISTS settings(
	timestamp INT NOT NULL CHECK (timestamp >= 0),
	key TEXT NOT NULL CHECK(length(key) > 0),
	value TEXT NOT NULL CHECK(json_valid(value))
) STRICT;
)sql",
    "CREATE INDEX IF NOT EXISTS settings_idx ON settings (key, timestamp);",
    R"sql(
CREATE TABLE IF NOT EXISTS extensions(
	uuid BLOB NOT NULL CHECK(length(uuid) IS 16),
	timestamp INT NOT NULL CHECK (timestamp >= 0),
	base_timestamp INT NOT NULL CHECK (base_timestamp >= 0),
	host_uuid BLOB NOT NULL CHECK(length(host_uuid) IS 16),
	reference_uuid BLOB NOT NULL CHECK(length(reference_uuid) IS 16),
	reference_kind TEXT NOT NULL DEFAULT '',
	user_id BLOB NOT NULL,
	key BLOB NOT NULL CHECK(length(key) > 0),
	value BLOB NOT NULL,
	enabled INTEGER NOT NULL CHECK(enabled IN (0, 1)),
	deleted INTEGER NOT NULL CHECK(deleted IN (0, 1))
) STRICT;
)sql",
    "CREATE INDEX IF NOT EXISTS extensions_idx ON extensions (key, timestamp);",
    R"sql(
CREATE TABLE IF NOT EXISTS variables(
	uuid BLOB NOT NULL CHECK(length(uuid) IS 16),
	timestamp INT NOT NULL CHECK (timestamp >= 0),
	base_timestamp INT NOT NULL CHECK (base_timestamp >= 0),
	host_uuid BLOB NOT NULL CHECK(length(host_uuid) IS 16),
	scope TEXT NOT NULL CHECK(length(scope) > 0),
	name BLOB NOT NULL CHECK(length(name) > 0),
	value BLOB NOT NULL,
	options TEXT NOT NULL CHECK(json_valid(options)),
	enabled INTEGER NOT NULL CHECK(enabled IN (0, 1)),
	deleted INTEGER NOT NULL CHECK(deleted IN (0, 1))
) STRICT;
)sql",
    "CREATE INDEX IF NOT EXISTS variables_idx ON variables (uuid, timestamp);",
};

namespace {

constexpr int max_version_reads = 4;

std::mutex backup_function_mutex;
outdated_schema_backup_function backup_function;

std::string user_version_statement(const schema_version& version) {
    return fmt::format("PRAGMA user_version = {};", pack_schema_version(version));
}

std::vector<std::string> query_names(const std::filesystem::path& file, const char* sql) {
    std::vector<std::string> names;
    db_handle db = open_database_file_read_only(file);
    if (!db) {
        return names;
    }
    if (const int code = sqlite3_exec(db.get(), sql, sqlite_to_strings_callback, &names, nullptr);
        code != SQLITE_OK) {
        QM_LOG_ERROR("sqlite3_exec {} {} failed with error: {}", file.string(), sql,
                     sqlite3_errstr(code));
        names.clear();
    }
    return names;
}

// True when a file without our application id is visibly another program's
// database: it carries an application id of its own, a user version, or any
// schema object. A file that SQLite has just created has none of these.
bool is_foreign_database(const db_handle& db, std::uint32_t id) {
    if (id != 0) {
        return true;
    }
    const auto version = read_database_version(db);
    if (!version || pack_schema_version(*version) != 0) {
        return true;
    }
    sqlite3_stmt* raw = nullptr;
    int code =
        sqlite3_prepare_v2(db.get(), "SELECT 1 FROM sqlite_schema LIMIT 1;", -1, &raw, nullptr);
    statement_handle statement{raw};
    if (code != SQLITE_OK) {
        return true;
    }
    code = sqlite3_step(statement.get());
    return code != SQLITE_DONE;
}

}  // namespace

void set_outdated_schema_backup_function(outdated_schema_backup_function function) {
    const std::lock_guard lock{backup_function_mutex};
    backup_function = std::move(function);
}

bool table_has_column(const db_handle& db, std::string_view table, std::string_view column) {
    // Both names are bound, so no table name can change what the query does.
    constexpr const char* sql = "SELECT 1 FROM pragma_table_info(?1) WHERE name = ?2;";
    sqlite3_stmt* raw = nullptr;
    const int code = sqlite3_prepare_v2(db.get(), sql, -1, &raw, nullptr);
    statement_handle statement{raw};
    if (code != SQLITE_OK) {
        QM_LOG_ERROR("sqlite3_prepare {} {} failed with error: {}", database_file_text(db.get()),
                     sql, connection_error_message(db.get()));
        return false;
    }
    sqlite3_bind_text64(statement.get(), 1, table.data(), table.size(), SQLITE_TRANSIENT,
                        SQLITE_UTF8);
    sqlite3_bind_text64(statement.get(), 2, column.data(), column.size(), SQLITE_TRANSIENT,
                        SQLITE_UTF8);
    return sqlite3_step(statement.get()) == SQLITE_ROW;
}

std::vector<std::string> get_database_table_names(const std::filesystem::path& file) {
    return query_names(file, "SELECT name FROM sqlite_schema WHERE type='table' ORDER BY name;");
}

std::vector<std::string> get_database_index_names(const std::filesystem::path& file) {
    return query_names(file, "SELECT name FROM sqlite_schema WHERE type='index' ORDER BY name;");
}

int sqlite_to_strings_callback(void* out, int column_count, char** values, char**) {
    return guard_row_callback("sqlite_to_strings_callback", [&] {
        if (column_count == 1 && values[0] != nullptr) {
            static_cast<std::vector<std::string>*>(out)->emplace_back(values[0]);
        }
        return 0;
    });
}

}  // namespace internal

using internal::database_file_text;

db_handle create_empty_database(const std::filesystem::path& dir) {
    const std::filesystem::path file = get_database_path(dir);
    auto [db, id] = internal::open_configured_database(file, internal::open_flags_create);
    if (!db) {
        return db;
    }
    // Stamping our id on another program's database would make it look like
    // ours to every later open, and setup would then add our tables to it.
    if (id != QUILLMATE_DATABASE_ID && internal::is_foreign_database(db, id)) {
        QM_LOG_ERROR("{} belongs to another application (application_id {}), refusing to use it",
                     file.string(), id);
        return empty_handle();
    }
    return internal::set_database_id(std::move(db), QUILLMATE_DATABASE_ID);
}

db_handle setup_database_schema(db_handle db, bool backup_outdated) {
    if (!db) {
        return db;
    }
    const std::string file = database_file_text(db.get());
    QuillmateResult<schema_version> version;
    for (int read = 1;; ++read) {
        version = internal::read_database_version(db);
        if (version) {
            break;
        }
        if (version.error().code != QuillmateErrorCode::busy ||
            read == internal::max_version_reads) {
            return empty_handle();
        }
    }
    QM_LOG_INFO("{} schema version is {}.{}.{}", file, version->schema, version->read_schema,
                version->write_schema);
    if (version->schema >= current_schema) {
        QM_LOG_INFO("{} schema {} is up-to-date (expected {})", file, version->schema,
                    current_schema);
        if (auto added = internal::ensure_record_check_column(db); !added) {
            QM_LOG_ERROR("{}: {}", file, added.error().message);
            return empty_handle();
        }
        return db;
    }
    if (version->schema == 1 && backup_outdated) {
        QM_LOG_INFO("{} schema {} is outdated (expected {})", file, version->schema,
                    current_schema);
        internal::outdated_schema_backup_function backup;
        {
            const std::lock_guard lock{internal::backup_function_mutex};
            backup = internal::backup_function;
        }
        if (backup) {
            backup(db);
        } else {
            QM_LOG_WARN("{} no backup facility is installed, migrating without a backup", file);
        }
    }
    if (version->schema == 0) {
        std::vector<std::string_view> statements(internal::create_schema_statements.begin(),
                                                 internal::create_schema_statements.end());
        const std::string stamp = internal::user_version_statement(internal::schema_1_version);
        statements.push_back(stamp);
        db = internal::run_transaction(std::move(db), statements);
        if (!db) {
            return db;
        }
    }
    std::vector<std::string_view> migration;
    if (!internal::table_has_column(db, "sets", "owner_id")) {
        migration.push_back(internal::alter_table_sets_add_owner_id_sql);
    }
    const std::string stamp = internal::user_version_statement(internal::schema_2_version);
    migration.push_back(stamp);
    db = internal::run_transaction(std::move(db), migration);
    if (!db) {
        return db;
    }
    QM_LOG_INFO("{} schema version updated to {}.{}.{}", file, internal::schema_2_version.schema,
                internal::schema_2_version.read_schema, internal::schema_2_version.write_schema);
    if (auto added = internal::ensure_record_check_column(db); !added) {
        QM_LOG_ERROR("{}: {}", file, added.error().message);
        return empty_handle();
    }
    if (version->schema == 0) {
        // A new file's rows have a witness from the first: none yet.
        if (const auto counter = internal::file_change_counter(db.get())) {
            if (auto made = internal::establish_table_witness(db, *counter); !made) {
                QM_LOG_WARN("{}: {}", file, made.error().message);
            }
        }
    }
    return db;
}

bool delete_database(const std::filesystem::path& dir) {
    const std::filesystem::path file = get_database_path(dir);
    const std::filesystem::path journal = file.string() + "-journal";
    std::error_code ec;
    if (std::filesystem::is_regular_file(journal, ec)) {
        std::filesystem::remove(journal, ec);
        if (ec) {
            QM_LOG_ERROR("delete database journal {} failed with error {}", journal.string(),
                         ec.value());
            return false;
        }
    }
    if (!std::filesystem::is_regular_file(file, ec)) {
        return true;
    }
    std::filesystem::remove(file, ec);
    if (ec) {
        QM_LOG_ERROR("delete database file {} failed with error {}", file.string(), ec.value());
        return false;
    }
    const bool still_there = std::filesystem::exists(file, ec);
    if (ec) {
        QM_LOG_ERROR("deleted database file {} existence test failed with error {}", file.string(),
                     ec.value());
        return false;
    }
    return !still_there;
}

bool touch_database(const std::filesystem::path& dir) {
    const auto now = std::filesystem::file_time_type::clock::now();
    const std::filesystem::path file = get_database_path(dir);
    std::error_code dir_error;
    std::filesystem::last_write_time(dir, now, dir_error);
    if (dir_error) {
        QM_LOG_ERROR("touch database directory {} failed with error {}", dir.string(),
                     dir_error.value());
    }
    std::error_code file_error;
    std::filesystem::last_write_time(file, now, file_error);
    if (file_error) {
        QM_LOG_ERROR("touch database file {} failed with error {}", file.string(),
                     file_error.value());
    }
    return !dir_error && !file_error;
}

bool verify_database(const std::filesystem::path& file) {
    {
        db_handle db = internal::open_database_file_read_only(file);
        if (!db) {
            return false;
        }
        const auto id = internal::read_database_id(db);
        if (!id || *id != QUILLMATE_DATABASE_ID) {
            return false;
        }
    }
    return internal::get_database_version(file).schema != 0;
}

}  // namespace quillmate
