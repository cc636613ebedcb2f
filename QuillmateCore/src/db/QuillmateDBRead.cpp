#include "db/QuillmateDBRead.h"

#include <new>

#include "db/QuillmateDBSqlLog.h"
#include "support/QuillmateLog.h"

namespace quillmate::internal {

namespace {

constexpr int max_select_trials = 4;

bool is_no_such_table(const db_handle& db, int code) {
    return code == SQLITE_ERROR &&
           connection_error_message(db.get()).find("no such table") != std::string::npos;
}

std::string_view trim_ascii_space(std::string_view text) {
    constexpr std::string_view space = " \t\n\v\f\r";
    const auto first = text.find_first_not_of(space);
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

db_record_value column_value(sqlite3_stmt* statement, int column) {
    db_record_value value;
    value.present = true;
    switch (sqlite3_column_type(statement, column)) {
        case SQLITE_INTEGER:
            value.number = static_cast<std::int64_t>(sqlite3_column_int64(statement, column));
            break;
        case SQLITE_FLOAT:
            value.number = sqlite3_column_double(statement, column);
            break;
        case SQLITE_NULL:
            value.present = false;
            break;
        case SQLITE_BLOB: {
            const void* blob = sqlite3_column_blob(statement, column);
            const int size = sqlite3_column_bytes(statement, column);
            if (blob != nullptr && size > 0) {
                value.bytes = {static_cast<const char*>(blob), static_cast<std::size_t>(size)};
            }
            break;
        }
        default: {
            const unsigned char* text = sqlite3_column_text(statement, column);
            const int size = sqlite3_column_bytes(statement, column);
            if (text != nullptr && size > 0) {
                value.bytes = {reinterpret_cast<const char*>(text), static_cast<std::size_t>(size)};
            }
            break;
        }
    }
    return value;
}

}  // namespace

std::string count_records_sql(std::string_view table) {
    return fmt::format(
        "SELECT CASE WHEN n <= {1} THEN n ELSE (SELECT count(*) FROM {0}) END FROM (SELECT "
        "coalesce(max(rowid), 0) AS n FROM {0});",
        table, count_by_rowid_threshold);
}

std::string capacity_by_rowid_sql(std::string_view table) {
    return fmt::format("SELECT min(coalesce(max(rowid), 0), {1}) FROM {0};", table,
                       count_by_rowid_threshold);
}

QuillmateError read_error(const db_handle& db, int code, std::string_view what) {
    if (!db) {
        return QuillmateError{QuillmateErrorCode::invalid_argument,
                              fmt::format("reading {} without a connection", what)};
    }
    return sqlite_error(code, db.get(),
                        fmt::format("reading {} from {}", what, database_file_text(db.get())));
}

count_result count_records(const db_handle& db, std::string_view count_sql) {
    const std::string sql{count_sql};
    log_sql("count_records", sql);
    count_result result;
    const int code = sqlite3_exec(db.get(), sql.c_str(), sqlite_to_integer_callback<unsigned long>,
                                  &result.count, nullptr);
    result.code = code;
    if (code == SQLITE_OK) {
        return result;
    }
    const std::string file = database_file_text(db.get());
    if (is_busy_or_locked(code)) {
        QM_LOG_WARN("sqlite3_exec {} count records failed with error {}: {} ({})", file, code,
                    sqlite3_errstr(code), connection_error_message(db.get()));
        result.result = count_result::outcome::busy;
        return result;
    }
    if (is_no_such_table(db, code)) {
        result.result = count_result::outcome::no_table;
        return result;
    }
    QM_LOG_ERROR("sqlite3_exec {} {} failed with error {}: {} ({})", file, sql, code,
                 sqlite3_errstr(code), connection_error_message(db.get()));
    result.result = count_result::outcome::failed;
    return result;
}

int select_with_retry(const db_handle& db, std::string_view sql_text,
                      const std::function<int(const std::string&)>& run,
                      const std::function<void()>& reset) {
    wait_for_locks(db.get());
    const std::string sql{sql_text};
    log_sql("load_records", sql);
    const std::string file = database_file_text(db.get());

    int code = SQLITE_OK;
    for (int trial = 0;; ++trial) {
        try {
            code = run(sql);
        } catch (const std::exception& e) {
            QM_LOG_ERROR("select_records {} failed with error: {}", file, e.what());
            code = SQLITE_NOMEM;
        }
        if (code == SQLITE_DONE) {
            code = SQLITE_OK;
        }
        if (is_no_such_table(db, code)) {
            reset();
            return SQLITE_OK;
        }
        if (!is_busy_or_locked(code)) {
            break;
        }
        QM_LOG_WARN("sqlite3_exec {} {} trial {} failed with error {}: {} ({})", file, sql, trial,
                    code, sqlite3_errstr(code), connection_error_message(db.get()));
        reset();
        if (trial + 1 >= max_select_trials) {
            break;
        }
    }
    if (code == SQLITE_OK) {
        return code;
    }
    QM_LOG_ERROR("sqlite3_exec {} {} failed with error {}: {} ({})", file, sql, code,
                 sqlite3_errstr(code), connection_error_message(db.get()));
    reset();
    return code;
}

statement_record_reader::statement_record_reader(sqlite3_stmt* statement) {
    const int column_count = sqlite3_column_count(statement);
    auto index = std::make_shared<db_record::index_map>();
    keys_.reserve(static_cast<std::size_t>(column_count));
    for (int i = 0; i < column_count; ++i) {
        const char* name = sqlite3_column_name(statement, i);
        const db_record_key key{name != nullptr ? std::string_view{name} : std::string_view{}};
        keys_.push_back(key);
        index->emplace(key, static_cast<std::size_t>(i));  // the first of equal names wins
    }
    record_.index = std::move(index);
    record_.values.reserve(keys_.size());
}

const db_record& statement_record_reader::read(sqlite3_stmt* statement) {
    record_.values.clear();
    for (std::size_t i = 0; i < keys_.size(); ++i) {
        record_.values.emplace_back(keys_[i], column_value(statement, static_cast<int>(i)));
    }
    return record_;
}

void hand_record(const std::function<void(const db_record&)>& on_record, const db_record& record) {
    try {
        on_record(record);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        QM_LOG_ERROR("select_records skipping a record that failed to convert: {}", e.what());
    }
}

int select_rows(const db_handle& db, const std::string& sql,
                const std::function<void(const db_record&)>& on_record) {
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    int code =
        sqlite3_prepare_v2(db.get(), sql.c_str(), static_cast<int>(sql.size() + 1), &raw, &tail);
    statement_handle statement{raw};
    if (code != SQLITE_OK) {
        return code;
    }
    if (!statement) {
        return SQLITE_DONE;
    }
    if (tail != nullptr && !trim_ascii_space(tail).empty()) {
        QM_LOG_WARN("select_records {} ignoring statements after the first one: {}",
                    database_file_text(db.get()), tail);
    }
    code = sqlite3_step(statement.get());
    if (code != SQLITE_ROW) {
        return code;
    }

    statement_record_reader reader{statement.get()};
    while (code == SQLITE_ROW) {
        hand_record(on_record, reader.read(statement.get()));
        code = sqlite3_step(statement.get());
    }
    return code;
}

int try_load_rows(const db_handle& db, std::string_view sql,
                  const std::function<void(sqlite3_stmt*)>& on_row,
                  const std::function<void()>& reset) {
    return select_with_retry(
        db, sql,
        [&](const std::string& text) {
            sqlite3_stmt* raw = nullptr;
            int code = sqlite3_prepare_v2(db.get(), text.c_str(), static_cast<int>(text.size() + 1),
                                          &raw, nullptr);
            statement_handle statement{raw};
            if (code != SQLITE_OK) {
                return code;
            }
            if (!statement) {
                return SQLITE_DONE;
            }
            while ((code = sqlite3_step(statement.get())) == SQLITE_ROW) {
                on_row(statement.get());
            }
            return code;
        },
        reset);
}

}  // namespace quillmate::internal
