#include "db/QuillmateDBScanPastDamage.h"

#include <algorithm>
#include <limits>
#include <new>
#include <utility>

#include <fmt/format.h>

#include "db/QuillmateDBRecordChecks.h"
#include "support/QuillmateLog.h"

namespace quillmate::internal {

namespace {

// The scan of the table in rowid order from `start` on (from its first row
// without one). A resumed scan reads the condition as a column after the
// rowid instead of filtering by it, so that every row it passes moves it
// on: a scan that failed after rows the condition left out would otherwise
// start before them again.
std::string table_scan_sql(const table_scan_request& request, std::optional<sqlite3_int64> start) {
    const bool condition_column = start && !request.condition.empty();
    std::string sql = fmt::format(
        "\nSELECT {}, rowid{} FROM {} NOT INDEXED\n", request.columns,
        condition_column ? fmt::format(", ({})", request.condition) : std::string{}, request.table);
    if (start) {
        sql.append(fmt::format(" WHERE rowid >= {}", *start));
    } else if (!request.condition.empty()) {
        sql.append(fmt::format(" WHERE {}", request.condition));
    }
    sql.append(" ORDER BY rowid;");
    return sql;
}

// The first rowid at or after `floor` that a seek reaches: the table's
// interior pages send a seek for a rowid of a damaged leaf into it (and it
// fails), and one for a rowid past it to the next page. Found by doubling
// steps past the failing rowids, then halving back to the first that reads.
// Several damaged pages close together may make it land beyond an intact
// page between them, whose rows are then passed over too. None at the
// table's end; SQLITE_OK or the code of a failure that is not damage in
// `code`.
std::optional<sqlite3_int64> next_readable_rowid(past_damage_statement& probe, sqlite3_int64 floor,
                                                 int& code) {
    // What a seek at `rowid` answers: the rowid reached, the end, or damage.
    struct probed {
        bool damaged = false;
        std::optional<sqlite3_int64> reached;
    };
    const auto seek = [&](sqlite3_int64 rowid) -> std::optional<probed> {
        probe.rewind();
        sqlite3_bind_int64(probe.get(), 1, rowid);
        const int step = sqlite3_step(probe.get());
        if (step == SQLITE_ROW) {
            return probed{false, sqlite3_column_int64(probe.get(), 0)};
        }
        if (step == SQLITE_DONE) {
            return probed{false, std::nullopt};
        }
        if (is_damage_code(step)) {
            return probed{true, std::nullopt};
        }
        code = step;
        return std::nullopt;
    };
    constexpr sqlite3_int64 last_rowid = std::numeric_limits<sqlite3_int64>::max();
    auto found = seek(floor);
    if (!found || !found->damaged) {
        return found ? found->reached : std::nullopt;
    }
    sqlite3_int64 failing = floor;
    sqlite3_int64 step = 1;
    sqlite3_int64 reading = 0;
    std::optional<sqlite3_int64> reached;
    for (;;) {
        if (failing > last_rowid - step) {
            return std::nullopt;  // damage up to the largest rowid there can be
        }
        const sqlite3_int64 at = failing + step;
        found = seek(at);
        if (!found) {
            return std::nullopt;
        }
        if (!found->damaged) {
            reading = at;
            reached = found->reached;
            break;
        }
        failing = at;
        step = step > last_rowid / 2 ? last_rowid : step * 2;
    }
    while (reading - failing > 1) {
        const sqlite3_int64 middle = failing + (reading - failing) / 2;
        found = seek(middle);
        if (!found) {
            return std::nullopt;
        }
        if (found->damaged) {
            failing = middle;
        } else {
            reading = middle;
            reached = found->reached;
        }
    }
    return reached;
}

}  // namespace

past_damage_statement::past_damage_statement(const db_handle& db, const std::string& sql) {
    sqlite3_stmt* raw = nullptr;
    code_ =
        sqlite3_prepare_v2(db.get(), sql.c_str(), static_cast<int>(sql.size() + 1), &raw, nullptr);
    statement_.reset(raw);
    if (code_ == SQLITE_OK && !statement_) {
        code_ = SQLITE_MISUSE;
    }
}

void past_damage_statement::rewind() noexcept {
    sqlite3_reset(statement_.get());
    sqlite3_clear_bindings(statement_.get());
}

bool is_damage_code(int code) noexcept {
    return error_code_from_sqlite(code) == QuillmateErrorCode::corrupt;
}

table_scan_outcome scan_table_past_damage(const db_handle& db, const table_scan_request& request,
                                          const table_row_sink& sink) {
    table_scan_outcome outcome;
    if (!db) {
        outcome.code = SQLITE_MISUSE;
        return outcome;
    }
    // The largest rowid a scan passed.
    sqlite3_int64 passed = 0;
    std::optional<sqlite3_int64> start;
    std::optional<past_damage_statement> probe;
    for (;;) {
        const bool resumed = start.has_value();
        // A trial repeated while the database was busy passes its rows
        // again: those up to where the failed trial came are not handed
        // twice. Only then: a page of another table read in place of one of
        // this table's may carry rowids past the rows after it, which are
        // read all the same.
        std::optional<sqlite3_int64> handed_before;
        bool new_statement = true;
        const int code = try_load_rows(
            db, table_scan_sql(request, start),
            [&](sqlite3_stmt* statement) {
                const int columns = sqlite3_column_count(statement);
                const int rowid_column =
                    resumed && !request.condition.empty() ? columns - 2 : columns - 1;
                const sqlite3_int64 rowid = sqlite3_column_int64(statement, rowid_column);
                if (handed_before && rowid <= *handed_before) {
                    return;
                }
                passed = std::max(passed, rowid);
                if (rowid_column != columns - 1 &&
                    sqlite3_column_int(statement, columns - 1) == 0) {
                    return;
                }
                sink(statement, std::exchange(new_statement, false));
            },
            [&] {
                handed_before = passed;
                new_statement = true;
            });
        if (code == SQLITE_OK || !is_damage_code(code)) {
            outcome.code = code;
            return outcome;
        }
        outcome.damage_met = true;
        if (!probe) {
            probe.emplace(db, fmt::format("SELECT rowid FROM {} WHERE rowid >= ?1 ORDER BY rowid "
                                          "LIMIT 1;",
                                          request.table));
            if (probe->prepared() != SQLITE_OK) {
                outcome.code = probe->prepared();
                return outcome;
            }
        }
        // The failure lies after the last row passed, or at the row the
        // scan began with when it passed none.
        const sqlite3_int64 floor = std::max(passed, start.value_or(0)) + 1;
        int failed = SQLITE_OK;
        const std::optional<sqlite3_int64> next = next_readable_rowid(*probe, floor, failed);
        if (failed != SQLITE_OK) {
            outcome.code = failed;
            return outcome;
        }
        if (!next) {
            QM_LOG_WARN("{}: rows of {} from rowid {} on cannot be read; the read ends there",
                        database_file_text(db.get()), request.table, floor);
            return outcome;
        }
        QM_LOG_WARN(
            "{}: rows of {} from rowid {} on cannot be read whole; the read goes on from "
            "rowid {}",
            database_file_text(db.get()), request.table, floor, *next);
        start = next;
    }
}

table_scan_outcome scan_table_records_past_damage(
    const db_handle& db, std::string_view table,
    const std::function<void(const db_record&)>& on_record) {
    std::optional<statement_record_reader> reader;
    return scan_table_past_damage(db, {.table = table, .columns = "*"},
                                  [&](sqlite3_stmt* statement, bool new_statement) {
                                      if (new_statement || !reader) {
                                          reader.emplace(statement);
                                      }
                                      hand_record(on_record, reader->read(statement));
                                  });
}

table_scan_outcome scan_checked_records_past_damage(
    const db_handle& db, std::string_view table, const std::function<void(const db_record&)>& check,
    const checked_row_sink& sink) {
    std::optional<statement_record_reader> reader;
    return scan_table_past_damage(db, {.table = table, .columns = "*"},
                                  [&](sqlite3_stmt* statement, bool new_statement) {
                                      if (new_statement || !reader) {
                                          reader.emplace(statement);
                                      }
                                      const db_record& record = reader->read(statement);
                                      bool sound = true;
                                      try {
                                          check(record);
                                      } catch (const std::bad_alloc&) {
                                          throw;
                                      } catch (const std::exception&) {
                                          sound = false;
                                      }
                                      sink(statement, record, sound);
                                  });
}

void note_rows_passed_over(const db_handle& db, std::string_view table) {
    const std::filesystem::path file = get_database_path(db);
    QM_LOG_ERROR("{}: rows of {} lie on damaged pages and were not read; the others were",
                 file.string(), table);
    note_table_read_past_damage(file, table);
}

}  // namespace quillmate::internal
