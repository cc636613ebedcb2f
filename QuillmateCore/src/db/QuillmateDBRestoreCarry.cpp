#include "db/QuillmateDBRestoreCarry.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "db/QuillmateDBBlobsRead.h"
#include "db/QuillmateDBConnection.h"
#include "db/QuillmateDBHostSetRows.h"
#include "db/QuillmateDBLiterals.h"
#include "db/QuillmateDBRules.h"
#include "db/QuillmateDBStatement.h"
#include "db/QuillmateDBTransaction.h"
#include "db/QuillmateDBWitness.h"
#include "model/QuillmateStringPool.h"
#include "support/QuillmateLog.h"
#include "support/Scrambler.h"

namespace quillmate::internal {

namespace {

// The abbreviations a message names at most.
constexpr std::size_t named_uncarried_rules = 10;

std::string carry_column_bytes(sqlite3_stmt* statement, int column) {
    const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, column));
    return bytes != nullptr
               ? std::string(bytes,
                             static_cast<std::size_t>(sqlite3_column_bytes(statement, column)))
               : std::string{};
}

// The columns both files' tables have, quoted, in the restored file's order.
std::string carry_common_columns(sqlite3* db, std::string_view table) {
    std::string list;
    const statement_handle statement = prepare_statement(
        db,
        "SELECT m.name FROM pragma_table_info(?1, 'main') AS m WHERE m.name IN (SELECT "
        "d.name FROM pragma_table_info(?1, 'carried_from') AS d) ORDER BY m.cid;");
    if (!statement) {
        return list;
    }
    sqlite3_bind_text(statement.get(), 1, table.data(), static_cast<int>(table.size()),
                      SQLITE_TRANSIENT);
    while (sqlite3_step(statement.get()) == SQLITE_ROW) {
        const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), 0));
        list += list.empty() ? "" : ", ";
        list += quoted_identifier(name != nullptr ? name : "");
    }
    return list;
}

// A rule or set row of the damaged file the restored one lacks.
struct carried_row {
    std::int64_t rowid = 0;
    std::string sha;  // rules: the stored expansion it uses
    bool live = false;
    std::string abbreviation;
};

// The rows of `table` the restored file lacks (by uuid and time stamp),
// read through the damaged table itself as far as it reads; rows that fail
// their check, or whose uuid is no uuid, are left out.
std::vector<carried_row> rows_to_carry(sqlite3* db, std::string_view table,
                                       const std::set<std::int64_t>& failing, bool rules) {
    std::vector<carried_row> rows;
    const std::string sql = fmt::format(
        "SELECT d.rowid, {} FROM carried_from.{} AS d NOT INDEXED WHERE length(d.uuid) = 16 AND "
        "NOT EXISTS (SELECT 1 FROM main.{} AS r WHERE r.uuid = d.uuid AND r.timestamp = "
        "d.timestamp);",
        rules ? "d.expansion_sha, d.deleted, d.abbreviation" : "NULL, 1, NULL", table, table);
    const statement_handle statement = prepare_statement(db, sql);
    if (!statement) {
        return rows;
    }
    while (sqlite3_step(statement.get()) == SQLITE_ROW) {
        carried_row row;
        row.rowid = sqlite3_column_int64(statement.get(), 0);
        if (failing.contains(row.rowid)) {
            continue;
        }
        row.sha = carry_column_bytes(statement.get(), 1);
        row.live = sqlite3_column_int64(statement.get(), 2) == 0;
        const auto* abbreviation =
            reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), 3));
        row.abbreviation = abbreviation != nullptr ? abbreviation : "";
        rows.push_back(std::move(row));
    }
    return rows;
}

std::set<std::int64_t> failing_rowids(const std::vector<damaged_row>& rows) {
    std::set<std::int64_t> ids;
    for (const damaged_row& row : rows) {
        ids.insert(row.rowid);
    }
    return ids;
}

bool restored_has_expansion(sqlite3* db, const std::string& sha) {
    const statement_handle statement =
        prepare_statement(db, "SELECT 1 FROM main.expansion_blobs WHERE sha = ?1;");
    if (!statement) {
        return false;
    }
    sqlite3_bind_blob(statement.get(), 1, sha.data(), static_cast<int>(sha.size()),
                      SQLITE_TRANSIENT);
    return sqlite3_step(statement.get()) == SQLITE_ROW;
}

struct stored_expansion {
    std::int64_t timestamp = 0;
    std::int64_t size = 0;
    std::string data;
};

// The stored expansions among `wanted` that the damaged file gives and
// whose data matches its digest, read in one pass through the table itself.
std::map<std::string, stored_expansion> readable_expansions(sqlite3* db,
                                                            const std::set<std::string>& wanted) {
    std::map<std::string, stored_expansion> found;
    if (wanted.empty()) {
        return found;
    }
    const statement_handle statement = prepare_statement(
        db, "SELECT sha, timestamp, size, data FROM carried_from.expansion_blobs NOT INDEXED;");
    if (!statement) {
        return found;
    }
    while (sqlite3_step(statement.get()) == SQLITE_ROW) {
        std::string sha = carry_column_bytes(statement.get(), 0);
        if (!wanted.contains(sha) || found.contains(sha) || sha.size() != Digest::size()) {
            continue;
        }
        stored_expansion value{sqlite3_column_int64(statement.get(), 1),
                               sqlite3_column_int64(statement.get(), 2),
                               carry_column_bytes(statement.get(), 3)};
        Digest digest;
        std::memcpy(digest.bytes.data(), sha.data(), Digest::size());
        // Stored scrambled: the digest is of the frame unscrambled.
        std::string frame = value.data;
        scramble_bytes_inplace(std::span<char>{frame}, database_scramble_parameter);
        if (verify_expansion_frame(frame, digest)) {
            found.emplace(std::move(sha), std::move(value));
        }
    }
    return found;
}

int carry_rows(sqlite3* db, std::string_view table, const std::vector<carried_row>& rows) {
    const std::string columns = carry_common_columns(db, table);
    if (columns.empty()) {
        return SQLITE_ERROR;
    }
    const statement_handle insert = prepare_statement(
        db, fmt::format("INSERT INTO main.{0}({1}) SELECT {1} FROM carried_from.{0} NOT INDEXED "
                        "WHERE rowid = ?1 AND length(uuid) = 16;",
                        table, columns));
    if (!insert) {
        return sqlite3_errcode(db);
    }
    for (const carried_row& row : rows) {
        sqlite3_bind_int64(insert.get(), 1, row.rowid);
        const int code = sqlite3_step(insert.get());
        sqlite3_reset(insert.get());
        if (code != SQLITE_DONE) {
            return code;
        }
    }
    return SQLITE_OK;
}

}  // namespace

QuillmateResult<carried_records> carry_readable_rules(const std::filesystem::path& damaged,
                                                      const std::filesystem::path& restored) {
    carried_records carried;
    std::error_code error;
    if (!std::filesystem::is_regular_file(damaged, error)) {
        return carried;
    }
    std::set<std::int64_t> failing_rules;
    std::set<std::int64_t> failing_sets;
    {
        const db_handle source = open_database_file_read_only(damaged);
        if (!source || get_database_id(source) != QUILLMATE_DATABASE_ID) {
            return carried;  // nothing of it reads as ours
        }
        string_pool pool;
        failing_rules = failing_rowids(damaged_rule_rows(source, pool));
        failing_sets = failing_rowids(damaged_set_rows(source, pool));
    }
    auto [db, id] = open_configured_database(restored, open_flags_backup_target);
    if (!db) {
        return make_error(
            QuillmateErrorCode::io,
            fmt::format("{} cannot be opened to carry rules into it", restored.string()));
    }
    sqlite3* connection = db.get();
    {
        const statement_handle attach =
            prepare_statement(connection, "ATTACH DATABASE ?1 AS carried_from;");
        std::string uri;
        try {
            uri = sqlite_to_file_uri(damaged, true);
        } catch (const std::exception&) {
            return carried;
        }
        if (!attach) {
            return carried;
        }
        sqlite3_bind_text(attach.get(), 1, uri.c_str(), static_cast<int>(uri.size()),
                          SQLITE_TRANSIENT);
        if (sqlite3_step(attach.get()) != SQLITE_DONE) {
            QM_LOG_WARN("{} cannot be read to carry its rules: {}", damaged.string(),
                        connection_error_message(connection));
            return carried;
        }
    }
    const auto detach = [connection] {
        sqlite3_exec(connection, "DETACH DATABASE carried_from;", nullptr, nullptr, nullptr);
    };
    if (sqlite3_exec(connection, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr) != SQLITE_OK) {
        detach();
        return make_error(QuillmateErrorCode::io, "the restored file cannot be written");
    }
    const auto fail = [&](int code) -> QuillmateResult<carried_records> {
        QuillmateError failed = sqlite_error(code, connection, "the rules cannot be carried");
        sqlite3_exec(connection, "ROLLBACK;", nullptr, nullptr, nullptr);
        detach();
        return std::unexpected(std::move(failed));
    };
    std::vector<carried_row> rules = rows_to_carry(connection, "rules", failing_rules, true);
    const std::vector<carried_row> sets = rows_to_carry(connection, "sets", failing_sets, false);
    std::set<std::string> lacking;
    for (const carried_row& rule : rules) {
        if (rule.live && !restored_has_expansion(connection, rule.sha)) {
            lacking.insert(rule.sha);
        }
    }
    const std::map<std::string, stored_expansion> expansions =
        readable_expansions(connection, lacking);
    // A live rule whose expansion neither file gives stays behind, named.
    std::erase_if(rules, [&](const carried_row& rule) {
        if (!rule.live || !lacking.contains(rule.sha) || expansions.contains(rule.sha)) {
            return false;
        }
        ++carried.uncarried;
        if (carried.uncarried_abbreviations.size() < named_uncarried_rules) {
            carried.uncarried_abbreviations.push_back(rule.abbreviation);
        }
        return true;
    });
    if (const int code = carry_rows(connection, "rules", rules); code != SQLITE_OK) {
        return fail(code);
    }
    if (const int code = carry_rows(connection, "sets", sets); code != SQLITE_OK) {
        return fail(code);
    }
    {
        const statement_handle insert =
            prepare_statement(connection,
                              "INSERT INTO main.expansion_blobs(sha, timestamp, size, data) VALUES "
                              "(?1, ?2, ?3, ?4);");
        if (!insert) {
            return fail(sqlite3_errcode(connection));
        }
        for (const auto& [sha, value] : expansions) {
            sqlite3_bind_blob(insert.get(), 1, sha.data(), static_cast<int>(sha.size()),
                              SQLITE_TRANSIENT);
            sqlite3_bind_int64(insert.get(), 2, value.timestamp);
            sqlite3_bind_int64(insert.get(), 3, value.size);
            sqlite3_bind_blob64(insert.get(), 4, value.data.data(), value.data.size(),
                                SQLITE_TRANSIENT);
            const int code = sqlite3_step(insert.get());
            sqlite3_reset(insert.get());
            if (code != SQLITE_DONE) {
                return fail(code);
            }
        }
    }
    if (const int code = sqlite3_exec(connection, "COMMIT;", nullptr, nullptr, nullptr);
        code != SQLITE_OK) {
        return fail(code);
    }
    detach();
    carried.rules = rules.size();
    carried.sets = sets.size();
    carried.expansions = expansions.size();
    // The restored file's witness, from its rows as they are now.
    if (const auto counter = file_change_counter(connection)) {
        if (auto made = establish_table_witness(db, *counter); !made) {
            QM_LOG_WARN("{} has no witness of its rows yet: {}", restored.string(),
                        made.error().message);
        }
    }
    if (carried.rules > 0 || carried.uncarried > 0) {
        QM_LOG_WARN(
            "{} rule row(s), {} set row(s) and {} stored expansion(s) the damaged file {} "
            "still read were carried into the restored file; {} rule(s) could not be",
            carried.rules, carried.sets, carried.expansions, damaged.string(), carried.uncarried);
    }
    return carried;
}

}  // namespace quillmate::internal
