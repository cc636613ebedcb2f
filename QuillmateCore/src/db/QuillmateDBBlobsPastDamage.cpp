#include "db/QuillmateDBBlobsPastDamage.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include <fmt/format.h>

#include "db/QuillmateDBRead.h"
#include "db/QuillmateDBRowReader.h"
#include "support/QuillmateLog.h"

namespace quillmate::internal {

namespace {

// "SELECT sha, <columns>, rowid": the rowid after the sink's columns, then
// the condition's value when asked for.
std::string past_damage_head(const blob_rows_request& request, bool condition_column = false) {
    if (condition_column) {
        return fmt::format("\nSELECT sha, {}, rowid, ({}) FROM expansion_blobs\n", request.columns,
                           request.condition);
    }
    return fmt::format("\nSELECT sha, {}, rowid FROM expansion_blobs\n", request.columns);
}

// The scan of the table in rowid order from `start` on (from its first row
// without one). A resumed scan reads the condition as a column instead of
// filtering by it, so that every row it passes moves it on: a scan that
// failed after rows the condition left out would otherwise start before
// them again.
std::string past_damage_scan_sql(const blob_rows_request& request,
                                 std::optional<sqlite3_int64> start) {
    std::string sql{past_damage_head(request, start && !request.condition.empty())};
    if (start) {
        sql.append(fmt::format(" WHERE rowid >= {}", *start));
    } else if (!request.condition.empty()) {
        sql.append(fmt::format(" WHERE {}", request.condition));
    }
    sql.append(" ORDER BY rowid;");
    return sql;
}

// One statement prepared once and run for many values, without the shared
// read policy's log line per failure: a read past damage expects failures.
class past_damage_statement {
  public:
    past_damage_statement(const db_handle& db, const std::string& sql) {
        sqlite3_stmt* raw = nullptr;
        code_ = sqlite3_prepare_v2(db.get(), sql.c_str(), static_cast<int>(sql.size() + 1), &raw,
                                   nullptr);
        statement_.reset(raw);
        if (code_ == SQLITE_OK && !statement_) {
            code_ = SQLITE_MISUSE;
        }
    }
    int prepared() const noexcept { return code_; }
    sqlite3_stmt* get() const noexcept { return statement_.get(); }
    // Ready for the next value (a failed step's code stays with the step).
    void rewind() noexcept {
        sqlite3_reset(statement_.get());
        sqlite3_clear_bindings(statement_.get());
    }

  private:
    statement_handle statement_;
    int code_ = SQLITE_OK;
};

// The first rowid at or after `floor` that a seek reaches: the table's
// interior pages send a seek for a rowid of a damaged leaf into it (and it
// fails), and one for a rowid past it to the next page. Found by doubling
// steps past the failing rowids, then halving back to the first that reads.
// Several damaged pages close together may make it land beyond an intact
// page between them; its rows are then asked one at a time like every row
// the scan did not give. None at the table's end; SQLITE_OK or the code of
// a failure that is not damage in `code`.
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

// The whole table in rowid order, resumed past each damaged part.
int scan_blob_rows_past_damage(const db_handle& db, const blob_rows_request& request,
                               const blob_row_sink& sink, bool& damage_met) {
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
        const int code = try_load_rows(
            db, past_damage_scan_sql(request, start),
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
                if (const auto sha = column_sha(statement, 0)) {
                    sink(statement, *sha);
                }
            },
            [&] { handed_before = passed; });
        if (code == SQLITE_OK || !is_damage_code(code)) {
            return code;
        }
        damage_met = true;
        if (!probe) {
            probe.emplace(db,
                          "SELECT rowid FROM expansion_blobs WHERE rowid >= ?1 ORDER BY rowid "
                          "LIMIT 1;");
            if (probe->prepared() != SQLITE_OK) {
                return probe->prepared();
            }
        }
        // The failure lies after the last row passed, or at the row the
        // scan began with when it passed none.
        const sqlite3_int64 floor = std::max(passed, start.value_or(0)) + 1;
        int failed = SQLITE_OK;
        const std::optional<sqlite3_int64> next = next_readable_rowid(*probe, floor, failed);
        if (failed != SQLITE_OK) {
            return failed;
        }
        if (!next) {
            return SQLITE_OK;
        }
        QM_LOG_WARN(
            "{}: stored expansions from rowid {} to {} cannot be read; the read goes on "
            "after them",
            database_file_text(db.get()), floor, *next - 1);
        start = next;
    }
}

// The digests in IN lists of at most max_sha_list_length.
int list_blob_rows_past_damage(const db_handle& db, const blob_rows_request& request,
                               const blob_row_sink& sink, bool& damage_met) {
    const std::vector<Digest> all(request.wanted->begin(), request.wanted->end());
    const std::span<const Digest> shas{all};
    for (std::size_t first = 0; first < shas.size(); first += max_sha_list_length) {
        const auto chunk = shas.subspan(first, std::min(max_sha_list_length, shas.size() - first));
        std::string sql{past_damage_head(request)};
        sql.append(to_sha_list(chunk));
        if (!request.condition.empty()) {
            sql.append(fmt::format(" AND {}", request.condition));
        }
        sql.push_back(';');
        const int code = try_load_rows(
            db, sql,
            [&](sqlite3_stmt* statement) {
                if (const auto sha = column_sha(statement, 0)) {
                    sink(statement, *sha);
                }
            },
            [] {});
        if (code == SQLITE_OK) {
            continue;
        }
        if (!is_damage_code(code)) {
            return code;
        }
        damage_met = true;
    }
    return SQLITE_OK;
}

// Each of `shas` read alone; a row that cannot be read is noted with why.
int read_blob_rows_alone(const db_handle& db, const blob_rows_request& request,
                         std::span<const Digest> shas, const blob_row_sink& sink,
                         QuillmateSHAMap<std::string>& unreadable) {
    std::string sql{past_damage_head(request)};
    sql.append(" WHERE sha = ?1");
    if (!request.condition.empty()) {
        sql.append(fmt::format(" AND {}", request.condition));
    }
    sql.push_back(';');
    past_damage_statement alone{db, sql};
    if (alone.prepared() != SQLITE_OK) {
        return alone.prepared();
    }
    for (const Digest& sha : shas) {
        alone.rewind();
        sqlite3_bind_blob(alone.get(), 1, sha.bytes.data(), static_cast<int>(Digest::size()),
                          SQLITE_STATIC);
        int step = SQLITE_OK;
        while ((step = sqlite3_step(alone.get())) == SQLITE_ROW) {
            if (const auto stored = column_sha(alone.get(), 0); stored && *stored == sha) {
                sink(alone.get(), sha);
            }
        }
        if (step == SQLITE_DONE) {
            continue;
        }
        if (!is_damage_code(step)) {
            return step;
        }
        unreadable.insert_or_assign(
            sha, fmt::format("its stored row cannot be read: {}", sqlite3_errstr(step)));
    }
    return SQLITE_OK;
}

}  // namespace

bool is_damage_code(int code) noexcept {
    return error_code_from_sqlite(code) == QuillmateErrorCode::corrupt;
}

blob_rows_outcome read_blob_rows_past_damage(const db_handle& db, const blob_rows_request& request,
                                             const blob_row_sink& sink,
                                             const blob_row_answered& answered) {
    blob_rows_outcome outcome;
    if (!db) {
        outcome.code = SQLITE_MISUSE;
        return outcome;
    }
    if (request.wanted != nullptr && request.wanted->empty()) {
        return outcome;
    }
    outcome.code = request.by_list && request.wanted != nullptr
                       ? list_blob_rows_past_damage(db, request, sink, outcome.damage_met)
                       : scan_blob_rows_past_damage(db, request, sink, outcome.damage_met);
    if (outcome.code != SQLITE_OK || !outcome.damage_met || request.wanted == nullptr) {
        return outcome;
    }
    // What the batch could not give: on damaged pages, passed over by a
    // scan between damaged pages, or not stored at all.
    std::vector<Digest> left;
    for (const Digest& sha : *request.wanted) {
        if (!answered || !answered(sha)) {
            left.push_back(sha);
        }
    }
    outcome.code = read_blob_rows_alone(db, request, left, sink, outcome.unreadable);
    if (!outcome.unreadable.empty()) {
        QM_LOG_WARN("{}: {} of {} stored expansions asked cannot be read; the others were read",
                    database_file_text(db.get()), outcome.unreadable.size(),
                    request.wanted->size());
    }
    return outcome;
}

}  // namespace quillmate::internal
