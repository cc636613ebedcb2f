#pragma once
// A scan of a whole table in rowid order that goes on past damaged pages.
// One statement that reads a table stops as a whole at the first damaged
// page it meets, although every row on the pages after it still reads. So
// the scan resumes after the damaged part, found by seeking the table by
// rowid (its interior pages still lead past a damaged leaf): only the rows
// that lie on damaged pages are not read. A healthy table is read by the
// one statement.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <sqlite3.h>

#include "db/QuillmateDBConnection.h"
#include "db/QuillmateDBRead.h"
#include "db/QuillmateDBRecord.h"
#include "model/QuillmateRecords.h"
#include "support/QuillmateError.h"

namespace quillmate::internal {

struct table_scan_request {
    // One of the schema's own table names, never data.
    std::string_view table;
    // The columns the sink reads from column 0 on ("*", "sha, data").
    std::string_view columns;
    // What every row handed must meet (SQL of our own); empty: nothing.
    std::string_view condition{};
};

// Called once for each row read, with the request's columns from column 0;
// `new_statement` for the first row a statement hands (a resumed scan is a
// statement of its own: what was read of the last one's columns, their
// names, is gone).
using table_row_sink = std::function<void(sqlite3_stmt*, bool new_statement)>;

struct table_scan_outcome {
    // SQLITE_OK, or the code of a failure that is not damage (busy past
    // the retries, a stopped check, no memory): the scan is then
    // incomplete, as any failed read was.
    int code = SQLITE_OK;
    // Damage was met and the rows on it passed over.
    bool damage_met = false;
};

// Whether an SQLite code says the file is damaged where it was read.
bool is_damage_code(int code) noexcept;

table_scan_outcome scan_table_past_damage(const db_handle& db, const table_scan_request& request,
                                          const table_row_sink& sink);

// Every stored row of `table` (all columns, then its rowid) handed as a
// record, read through the table itself past damaged pages.
table_scan_outcome scan_table_records_past_damage(
    const db_handle& db, std::string_view table,
    const std::function<void(const db_record&)>& on_record);

// Called for each row of a scan of checked records: the statement that read
// it (all columns, then its rowid), its record, and whether the row passed
// its record check.
using checked_row_sink = std::function<void(sqlite3_stmt*, const db_record&, bool sound)>;

// Every stored row of `table` read through the table itself past damaged
// pages, each handed once with what `check` made of it: it throws for a row
// that fails its check (as a load's conversion does, which notes it).
table_scan_outcome scan_checked_records_past_damage(
    const db_handle& db, std::string_view table, const std::function<void(const db_record&)>& check,
    const checked_row_sink& sink);

// The rows of a damaged page of `table` were passed over by a read of the
// file: whatever else is found, the file is damaged, and that read vouches
// for nothing.
void note_rows_passed_over(const db_handle& db, std::string_view table);

// Every stored row of `table` (every version), converted, read through the
// table itself and past damaged pages: rows on intact pages are read, and
// those on damaged pages are passed over and noted for the file. Why the
// read failed otherwise (busy past the retries, an unreadable file); a
// missing table gives no rows.
template <typename T>
QuillmateResult<QuillmateVector<T>> try_load_table_past_damage(
    const db_handle& db, std::string_view table,
    const std::function<T(const db_record&)>& convert) {
    QuillmateVector<T> records;
    // Room for the rows first: a hint only, from a seek to the table's last
    // leaf, which is where damage often lies.
    const count_result counted = count_records(db, capacity_by_rowid_sql(table));
    if (counted.result == count_result::outcome::no_table) {
        return records;
    }
    if (counted.result == count_result::outcome::failed && !is_damage_code(counted.code)) {
        return std::unexpected(read_error(db, counted.code, table));
    }
    if (counted.result == count_result::outcome::counted) {
        records.reserve(std::min<std::size_t>(counted.count, max_records_reservation));
    }
    const table_scan_outcome scanned = scan_table_records_past_damage(
        db, table, [&](const db_record& record) { records.push_back(convert(record)); });
    if (scanned.code != SQLITE_OK) {
        return std::unexpected(read_error(db, scanned.code, table));
    }
    if (scanned.damage_met) {
        note_rows_passed_over(db, table);
    }
    return records;
}

// One statement prepared once and run for many values, without the shared
// read policy's log line per failure: a read past damage expects failures.
class past_damage_statement {
  public:
    past_damage_statement(const db_handle& db, const std::string& sql);
    int prepared() const noexcept { return code_; }
    sqlite3_stmt* get() const noexcept { return statement_.get(); }
    // Ready for the next value (a failed step's code stays with the step).
    void rewind() noexcept;

  private:
    statement_handle statement_;
    int code_ = SQLITE_OK;
};

}  // namespace quillmate::internal
