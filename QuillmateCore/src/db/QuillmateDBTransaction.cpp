#include "db/QuillmateDBTransaction.h"

#include <system_error>
#include <vector>

#include "db/QuillmateDBFileHealth.h"
#include "db/QuillmateDBSqlLog.h"
#include "db/QuillmateDBWitness.h"
#include "support/QuillmateLog.h"
#include "support/TextCodecs.h"

namespace quillmate::internal {

namespace {

constexpr int max_attach_executions = 4;
constexpr int max_transaction_attempts = 4;
constexpr std::string_view begin_immediate = "BEGIN IMMEDIATE;";

constexpr const char* large_cache_pragma = "PRAGMA cache_size = -64000;";
constexpr const char* small_cache_pragma = "PRAGMA cache_size = -1000;";

// Raises the page cache for the duration of a transaction and always sets it
// back, whatever the outcome.
class cache_size_guard {
  public:
    explicit cache_size_guard(sqlite3* db) : db_(db) { set(large_cache_pragma); }
    ~cache_size_guard() { set(small_cache_pragma); }
    cache_size_guard(const cache_size_guard&) = delete;
    cache_size_guard& operator=(const cache_size_guard&) = delete;

  private:
    void set(const char* pragma) noexcept {
        const int code = sqlite3_exec(db_, pragma, nullptr, nullptr, nullptr);
        if (code != SQLITE_OK) {
            try {
                QM_LOG_WARN("sqlite3_exec {} failed with error: {}", pragma, sqlite3_errstr(code));
            } catch (...) {
            }
        }
    }

    sqlite3* db_;
};

std::string join_transaction_text(std::span<const std::string_view> statements) {
    std::size_t size = begin_immediate.size() + 1;
    for (const auto statement : statements) {
        size += statement.size() + 1;
    }
    std::string text;
    text.reserve(size);
    text.append(begin_immediate);
    text.push_back('\n');
    for (const auto statement : statements) {
        if (!statement.empty()) {
            text.append(statement);
            text.push_back('\n');
        }
    }
    return text;
}

void detach_all(sqlite3* db, std::size_t attached_count) {
    for (std::size_t i = 0; i < attached_count; ++i) {
        const std::string statement = "DETACH DATABASE " + attached_database_alias(i) + ";";
        if (const int code = sqlite3_exec(db, statement.c_str(), nullptr, nullptr, nullptr);
            code != SQLITE_OK) {
            QM_LOG_WARN("sqlite3_exec {} {} failed with error: {} ({})", database_file_text(db),
                        statement, sqlite3_errstr(code), connection_error_message(db));
        }
    }
}

enum class attach_outcome { attached, use_fallback, failed };

// Attaches one file read-only under its alias; busy or locked is retried,
// a file that cannot serve blob copies is detached again.
attach_outcome attach_file(const db_handle& db, const std::filesystem::path& path,
                           const std::string& alias) {
    sqlite3* connection = db.get();
    const std::string file = database_file_text(connection);
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(status)) {
        QM_LOG_WARN("sqlite3_exec {} database to attach does not exist: {}", file, path.string());
        return attach_outcome::use_fallback;
    }
    // SQLite's open of a named pipe waits for a writer forever.
    if (const database_usability kind = database_file_kind(path); !kind.usable()) {
        QM_LOG_WARN("sqlite3_exec {} database to attach cannot be used: {}", file, kind.message);
        return attach_outcome::use_fallback;
    }
    std::string uri;
    try {
        uri = sqlite_to_file_uri(path, true);
    } catch (const std::exception& e) {
        // A relative path without a current directory names nothing usable.
        QM_LOG_WARN("sqlite3_exec {} database to attach has no usable path: {} ({})", file,
                    path.string(), e.what());
        return attach_outcome::use_fallback;
    }
    const std::string statement = "ATTACH DATABASE '" + uri + "' AS " + alias + ";";
    int code = SQLITE_OK;
    for (int execution = 1;; ++execution) {
        code = sqlite3_exec(connection, statement.c_str(), nullptr, nullptr, nullptr);
        if (!is_busy_or_locked(code)) {
            break;
        }
        if (execution == max_attach_executions) {
            QM_LOG_ERROR("sqlite3_exec {} {} failed with error: {} ({})", file, statement,
                         sqlite3_errstr(code), connection_error_message(connection));
            return attach_outcome::failed;
        }
        QM_LOG_WARN("sqlite3_exec {} {} failed with error: {} ({})", file, statement,
                    sqlite3_errstr(code), connection_error_message(connection));
    }
    if (code != SQLITE_OK) {
        QM_LOG_WARN("sqlite3_exec {} {} failed with error: {} ({})", file, statement,
                    sqlite3_errstr(code), connection_error_message(connection));
        return attach_outcome::use_fallback;
    }
    if (attached_database_has_blobs(db, alias)) {
        return attach_outcome::attached;
    }
    QM_LOG_WARN("sqlite3_exec {} database to attach has no usable expansion_blobs table: {}", file,
                path.string());
    const std::string detach = "DETACH DATABASE " + alias + ";";
    if (code = sqlite3_exec(connection, detach.c_str(), nullptr, nullptr, nullptr);
        code != SQLITE_OK) {
        QM_LOG_ERROR("sqlite3_exec {} {} failed with error: {} ({})", file, detach,
                     sqlite3_errstr(code), connection_error_message(connection));
        return attach_outcome::failed;
    }
    return attach_outcome::use_fallback;
}

// An empty in-memory table stands in for a file that cannot be attached, so
// statements that copy from the alias find it and copy nothing.
bool attach_fallback(sqlite3* db, const std::string& alias) {
    const std::string statement = "ATTACH DATABASE ':memory:' AS " + alias + ";CREATE TABLE " +
                                  alias + ".expansion_blobs(sha BLOB, size INTEGER, data BLOB);";
    if (const int code = sqlite3_exec(db, statement.c_str(), nullptr, nullptr, nullptr);
        code != SQLITE_OK) {
        QM_LOG_ERROR("sqlite3_exec {} {} failed with error: {} ({})", database_file_text(db),
                     statement, sqlite3_errstr(code), connection_error_message(db));
        return false;
    }
    return true;
}

}  // namespace

std::string attached_database_alias(std::size_t index) {
    return "qmdb" + std::to_string(index);
}

db_handle run_transaction(db_handle db, std::span<const std::string_view> statements,
                          std::span<const std::filesystem::path> databases,
                          std::span<const bound_insert> inserts) {
    sqlite3* connection = db.get();
    if (connection == nullptr) {
        QM_LOG_ERROR("sqlite3_exec transaction without a connection");
        return empty_handle();
    }
    const std::string file = database_file_text(connection);
    const std::string text = join_transaction_text(statements);
    log_sql("run_transaction", text);

    // sqlite3_exec stops silently at a NUL byte: the statements after it
    // would be skipped and the rest committed as if complete.
    if (const auto nul = text.find('\0'); nul != std::string::npos) {
        QM_LOG_ERROR("sqlite3_exec {} statement contains a NUL byte at offset {}", file, nul);
        return empty_handle();
    }
    const int sql_limit = get_database_sql_size_limit(db);
    if (text.size() > static_cast<std::size_t>(sql_limit)) {
        QM_LOG_ERROR("sqlite3_exec {} statement too large: {} > {}", file, text.size(), sql_limit);
        return empty_handle();
    }
    const int attach_limit = get_database_max_attach_count(db);
    if (databases.size() > static_cast<std::size_t>(attach_limit)) {
        QM_LOG_ERROR("sqlite3_exec {} number of attached databases too big: {} > {}", file,
                     databases.size(), attach_limit);
        return empty_handle();
    }
    wait_for_locks(connection);
    const cache_size_guard cache_guard{connection};

    std::size_t attached_count = 0;
    for (std::size_t i = 0; i < databases.size(); ++i) {
        const std::string alias = attached_database_alias(i);
        const attach_outcome outcome = attach_file(db, databases[i], alias);
        if (outcome == attach_outcome::failed ||
            (outcome == attach_outcome::use_fallback && !attach_fallback(connection, alias))) {
            detach_all(connection, attached_count);
            return empty_handle();
        }
        ++attached_count;
    }

    for (int attempt = 1;; ++attempt) {
        std::string error_text;
        // The witness of the rows is taken up once the file is ours to
        // write (its change counter is then the last commit's), and stamped
        // with the commit's just before it.
        witness_keeping keeping;
        int code = sqlite3_exec(connection, begin_immediate.data(), nullptr, nullptr, nullptr);
        if (code == SQLITE_OK) {
            keeping = begin_witness_keeping(connection);
            code = sqlite3_exec(connection, text.c_str() + begin_immediate.size(), nullptr, nullptr,
                                nullptr);
        }
        if (code != SQLITE_OK) {
            error_text = connection_error_message(connection);
        } else {
            for (const bound_insert& insert : inserts) {
                code = insert_bound_rows(db, insert, error_text);
                if (code != SQLITE_OK) {
                    break;
                }
            }
            if (code == SQLITE_OK) {
                code = finish_witness_keeping(connection, keeping);
                if (code != SQLITE_OK) {
                    error_text = connection_error_message(connection);
                }
            }
            if (code == SQLITE_OK) {
                code = sqlite3_exec(connection, "COMMIT;", nullptr, nullptr, nullptr);
                if (code == SQLITE_OK) {
                    detach_all(connection, attached_count);
                    return db;
                }
                error_text = connection_error_message(connection);
            }
        }
        if (sqlite3_get_autocommit(connection) == 0) {
            if (const int rollback =
                    sqlite3_exec(connection, "ROLLBACK;", nullptr, nullptr, nullptr);
                rollback != SQLITE_OK) {
                QM_LOG_WARN("sqlite3_exec {} ROLLBACK failed with error: {} ({})", file,
                            sqlite3_errstr(rollback), connection_error_message(connection));
            }
        }
        if (is_busy_or_locked(code)) {
            QM_LOG_WARN("sqlite3_exec {} transaction failed with error: {} ({})", file,
                        sqlite3_errstr(code), error_text);
            if (attempt < max_transaction_attempts) {
                continue;
            }
        }
        QM_LOG_ERROR("sqlite3_exec {} transaction failed with error: {} ({})", file,
                     sqlite3_errstr(code), error_text);
        detach_all(connection, attached_count);
        return empty_handle();
    }
}

int insert_bound_rows(const db_handle& db, const bound_insert& insert, std::string& error_text) {
    if (insert.row_count == 0) {
        return SQLITE_OK;
    }
    sqlite3* connection = db.get();
    sqlite3_stmt* raw = nullptr;
    int code = sqlite3_prepare_v2(connection, insert.sql.data(),
                                  static_cast<int>(insert.sql.size()), &raw, nullptr);
    statement_handle statement{raw};
    if (code != SQLITE_OK) {
        error_text = connection_error_message(connection);
        return code;
    }
    if (!statement) {
        // Only white space or comments: there is nothing to insert with.
        error_text = "empty insert statement";
        return SQLITE_MISUSE;
    }
    unsigned long row = 0;
    for (; row < insert.row_count; ++row) {
        code = insert.bind_row(statement.get(), row);
        if (code != SQLITE_OK) {
            break;
        }
        code = sqlite3_step(statement.get());
        if (code != SQLITE_DONE) {
            break;
        }
        code = sqlite3_reset(statement.get());
        if (code == SQLITE_OK) {
            code = sqlite3_clear_bindings(statement.get());
        }
        if (code != SQLITE_OK) {
            break;
        }
    }
    if (row == insert.row_count) {
        return SQLITE_OK;
    }
    const std::string description =
        insert.describe_row ? insert.describe_row(row) : fmt::format("row {}", row);
    error_text = fmt::format("{} ({})", connection_error_message(connection), description);
    return code;
}

std::string sqlite_to_file_uri(const std::filesystem::path& path, bool read_only) {
    std::string text = std::filesystem::absolute(path).string();
    for (char& c : text) {
        if (c == '\\') {
            c = '/';
        }
    }
    if (!text.empty() && text.front() != '/') {
        text.insert(text.begin(), '/');
    }
    std::string collapsed;
    collapsed.reserve(text.size());
    for (const char c : text) {
        if (c != '/' || collapsed.empty() || collapsed.back() != '/') {
            collapsed.push_back(c);
        }
    }
    return "file://" + uri_escape(collapsed) + (read_only ? "?mode=ro" : "?mode=rw");
}

bool attached_database_has_blobs(const db_handle& db, std::string_view alias) {
    sqlite3* connection = db.get();
    const std::string statement = fmt::format(
        "SELECT 1 FROM {}.sqlite_master WHERE type = 'table' AND name = 'expansion_blobs';", alias);
    sqlite3_stmt* raw = nullptr;
    int code = sqlite3_prepare_v2(connection, statement.c_str(), -1, &raw, nullptr);
    statement_handle prepared{raw};
    if (code == SQLITE_OK && prepared) {
        code = sqlite3_step(prepared.get());
        if (code == SQLITE_ROW) {
            return true;
        }
        if (code == SQLITE_DONE) {
            return false;
        }
    }
    QM_LOG_WARN("sqlite3_exec {} {} failed with error: {} ({})", database_file_text(connection),
                statement, sqlite3_errstr(code), connection_error_message(connection));
    return is_busy_or_locked(code);
}

}  // namespace quillmate::internal
