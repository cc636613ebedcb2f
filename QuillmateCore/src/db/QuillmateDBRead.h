#pragma once
// Reading rows: every load of stored records runs a count statement (to size
// the result) and a selection through the policy all reads share: up to four
// trials while the database is busy or locked, a missing table read as no
// rows, statements after the first ignored with a warning, a row whose
// conversion throws skipped with an error, a selection that fails for good
// giving nothing.
//
// `load_records` keeps the simple "empty on failure" result; `try_load_records`
// tells a failed load (busy past the retries, an unreadable file) apart from
// an empty table, so that a caller never takes a partial read for the whole.
#include <algorithm>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sqlite3.h>

#include "db/QuillmateDBConnection.h"
#include "db/QuillmateDBRecord.h"
#include "model/QuillmateRecords.h"
#include "support/QuillmateError.h"

namespace quillmate::internal {

// Largest rowid up to which the count statement trusts max(rowid) instead of
// counting rows.
inline constexpr unsigned long count_by_rowid_threshold = 100000;

// "SELECT CASE WHEN n <= 100000 THEN n ELSE (SELECT count(*) FROM <table>) END
// FROM (SELECT coalesce(max(rowid), 0) AS n FROM <table>);" The table name is
// one of the schema's own names, never data.
std::string count_records_sql(std::string_view table);

// How many records to make room for before a read of the whole table: its
// largest rowid (one seek in the table itself, never an index), at most
// count_by_rowid_threshold; the list grows beyond as rows arrive.
std::string capacity_by_rowid_sql(std::string_view table);

// Outcome of a count statement.
struct count_result {
    enum class outcome { counted, busy, no_table, failed };
    outcome result = outcome::counted;
    unsigned long count = 0;
    int code = SQLITE_OK;
};
count_result count_records(const db_handle& db, std::string_view count_sql);

// Runs a selection with up to four trials while busy or locked; `reset`
// undoes a failed trial. Returns SQLITE_OK (also for a missing table, after
// a reset) or the code of the final failure (after a reset).
int select_with_retry(const db_handle& db, std::string_view sql,
                      const std::function<int(const std::string&)>& run,
                      const std::function<void()>& reset);

// The rows of one statement as records: the columns' names are read once,
// and stay the statement's (valid until it is finalised).
class statement_record_reader {
  public:
    explicit statement_record_reader(sqlite3_stmt* statement);
    // The statement's current row; valid until the statement steps on.
    const db_record& read(sqlite3_stmt* statement);

  private:
    std::vector<db_record_key> keys_;
    db_record record_;
};

// Hands one record to `on_record`. A record whose callback throws an
// exception derived from std::exception is skipped with an error message;
// std::bad_alloc is rethrown.
void hand_record(const std::function<void(const db_record&)>& on_record, const db_record& record);

// Prepares and steps the first statement of `sql`, calling `on_record` for
// every row. A row whose callback throws an exception derived from
// std::exception is skipped with an error message; std::bad_alloc is
// rethrown. Returns SQLITE_DONE after the last row or the failing code.
int select_rows(const db_handle& db, const std::string& sql,
                const std::function<void(const db_record&)>& on_record);

template <typename T>
int select_records(const db_handle& db, const std::string& sql,
                   const std::function<T(const db_record&)>& convert, QuillmateVector<T>& records) {
    return select_rows(db, sql,
                       [&](const db_record& record) { records.push_back(convert(record)); });
}

// The reservation never grows beyond this many records up front, whatever a
// (possibly damaged) file's count says; the vector grows as rows arrive.
inline constexpr std::size_t max_records_reservation = std::size_t{1} << 20;

// A failed read of `what` (a table, or a kind of stored data) as the core's
// error: "reading <what> from <file>: <SQLite's text> (<last message>)", or
// invalid_argument without a connection.
QuillmateError read_error(const db_handle& db, int code, std::string_view what);

// The records of the selection, or why the load failed (`what` names the
// records in the message). A missing table, an empty table and an empty
// selection text give an empty list, not an error.
template <typename T>
QuillmateResult<QuillmateVector<T>> try_load_records(const db_handle& db,
                                                     std::string_view count_sql,
                                                     std::string_view select_sql,
                                                     std::function<T(const db_record&)> convert,
                                                     std::string_view what = "records") {
    QuillmateVector<T> records;
    if (!count_sql.empty()) {
        const count_result counted = count_records(db, count_sql);
        switch (counted.result) {
            case count_result::outcome::no_table:
                return records;
            case count_result::outcome::failed:
                return std::unexpected(read_error(db, counted.code, what));
            case count_result::outcome::busy:
            case count_result::outcome::counted:
                break;
        }
        if (counted.count > records.capacity()) {
            records.reserve(std::min<std::size_t>(counted.count, max_records_reservation));
        }
    }
    if (select_sql.empty()) {
        return records;
    }
    const int code = select_with_retry(
        db, select_sql,
        [&](const std::string& sql) { return select_records<T>(db, sql, convert, records); },
        [&] { records.clear(); });
    if (code != SQLITE_OK) {
        return std::unexpected(read_error(db, code, what));
    }
    return records;
}

// As try_load_records, with a failed load giving an empty list (the failure
// has been logged).
template <typename T>
QuillmateVector<T> load_records(const db_handle& db, std::string_view count_sql,
                                std::string_view select_sql,
                                std::function<T(const db_record&)> convert) {
    auto loaded = try_load_records<T>(db, count_sql, select_sql, std::move(convert));
    if (!loaded) {
        return {};
    }
    return std::move(*loaded);
}

// Runs the selection with the shared retry policy and hands every row's
// statement to `on_row`; `reset` empties what was gathered in a failed trial.
// Returns SQLITE_OK or the code of the failed load.
int try_load_rows(const db_handle& db, std::string_view sql,
                  const std::function<void(sqlite3_stmt*)>& on_row,
                  const std::function<void()>& reset);

inline void load_rows(const db_handle& db, std::string_view sql,
                      const std::function<void(sqlite3_stmt*)>& on_row,
                      const std::function<void()>& reset) {
    try_load_rows(db, sql, on_row, reset);
}

}  // namespace quillmate::internal
