#include "db/QuillmateDBBlobsPastDamage.h"

#include <optional>
#include <span>
#include <vector>

#include <fmt/format.h>

#include "db/QuillmateDBRead.h"
#include "db/QuillmateDBRowReader.h"
#include "support/QuillmateLog.h"

namespace quillmate::internal {

namespace {

// "SELECT sha, <columns>, rowid": the sink's columns from column 1 on.
std::string past_damage_head(const blob_rows_request& request) {
    return fmt::format("\nSELECT sha, {}, rowid FROM expansion_blobs\n", request.columns);
}

// The whole table in rowid order, resumed past each damaged part.
int scan_blob_rows_past_damage(const db_handle& db, const blob_rows_request& request,
                               const blob_row_sink& sink, bool& damage_met) {
    const std::string columns = fmt::format("sha, {}", request.columns);
    const table_scan_outcome scanned = scan_table_past_damage(
        db, {.table = "expansion_blobs", .columns = columns, .condition = request.condition},
        [&sink](sqlite3_stmt* statement, bool) {
            if (const auto sha = column_sha(statement, 0)) {
                sink(statement, *sha);
            }
        });
    damage_met = damage_met || scanned.damage_met;
    return scanned.code;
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
