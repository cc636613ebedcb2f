#include "db/QuillmateDBRestoreCarry.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <system_error>
#include <variant>

#include <fmt/format.h>

#include "db/QuillmateDBBlobsPastDamage.h"
#include "db/QuillmateDBBlobsRead.h"
#include "db/QuillmateDBConnection.h"
#include "db/QuillmateDBHostSetRows.h"
#include "db/QuillmateDBLiterals.h"
#include "db/QuillmateDBRules.h"
#include "db/QuillmateDBScanPastDamage.h"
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

// The columns of a table of the restored file, in its order.
std::vector<std::string> carry_restored_columns(sqlite3* db, std::string_view table) {
    std::vector<std::string> names;
    const statement_handle statement =
        prepare_statement(db, "SELECT name FROM pragma_table_info(?1, 'main') ORDER BY cid;");
    if (!statement) {
        return names;
    }
    sqlite3_bind_text(statement.get(), 1, table.data(), static_cast<int>(table.size()),
                      SQLITE_TRANSIENT);
    while (sqlite3_step(statement.get()) == SQLITE_ROW) {
        const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), 0));
        names.emplace_back(name != nullptr ? name : "");
    }
    return names;
}

struct carried_value_free {
    void operator()(sqlite3_value* value) const noexcept { sqlite3_value_free(value); }
};
using carried_value = std::unique_ptr<sqlite3_value, carried_value_free>;

// A rule or set row of the damaged file the restored one lacks, with the
// values it was read and checked with (a seek for its rowid later could
// find another row: a page written over another can give two rows one
// rowid).
struct carried_row {
    std::string sha;  // rules: the stored expansion it uses
    bool live = false;
    std::string abbreviation;
    std::vector<carried_value> values;  // the carried columns, in their order
};

// What is carried of one table: the restored file's columns the damaged
// file has too, and the rows.
struct carried_table {
    std::vector<std::string> columns;
    std::vector<carried_row> rows;
};

// The rows of `table` that read in the damaged file (past its damaged
// pages, as a load reads them), pass their check, have a uuid, and that
// the restored file lacks (by uuid and time stamp), each once.
QuillmateResult<carried_table> rows_to_carry(const db_handle& source, sqlite3* restored,
                                             std::string_view table, bool rules) {
    carried_table carried;
    const std::vector<std::string> restored_columns = carry_restored_columns(restored, table);
    const statement_handle present = prepare_statement(
        restored, fmt::format("SELECT 1 FROM main.{} WHERE uuid = ?1 AND timestamp = ?2;", table));
    if (restored_columns.empty() || !present) {
        return make_error(QuillmateErrorCode::io,
                          fmt::format("the restored file's {} cannot be read", table));
    }
    std::set<std::pair<std::string, std::int64_t>> taken;
    // Per statement of the scan: where each carried column is among its
    // result columns.
    std::vector<int> positions;
    const auto place_columns = [&](sqlite3_stmt* statement) {
        std::map<std::string, int, std::less<>> by_name;
        // The last result column is the rowid the scan adds.
        for (int column = 0; column + 1 < sqlite3_column_count(statement); ++column) {
            const char* name = sqlite3_column_name(statement, column);
            by_name.emplace(name != nullptr ? name : "", column);
        }
        if (carried.columns.empty()) {
            for (const std::string& name : restored_columns) {
                if (by_name.contains(name)) {
                    carried.columns.push_back(name);
                }
            }
        }
        positions.clear();
        for (const std::string& name : carried.columns) {
            const auto found = by_name.find(name);
            positions.push_back(found != by_name.end() ? found->second : -1);
        }
    };
    sqlite3_stmt* placed_for = nullptr;
    string_pool pool;
    const checked_row_sink sink = [&](sqlite3_stmt* statement, const db_record& record,
                                      bool sound) {
        if (!sound) {
            return;
        }
        const auto* uuid = record.find("uuid");
        const auto* timestamp = record.find("timestamp");
        const std::int64_t* time =
            timestamp != nullptr ? std::get_if<std::int64_t>(&timestamp->second.number) : nullptr;
        if (uuid == nullptr || uuid->second.bytes.size() != 16 || time == nullptr) {
            return;
        }
        if (taken.contains({std::string{uuid->second.bytes}, *time})) {
            return;
        }
        sqlite3_reset(present.get());
        sqlite3_bind_blob(present.get(), 1, uuid->second.bytes.data(), 16, SQLITE_TRANSIENT);
        sqlite3_bind_int64(present.get(), 2, *time);
        const bool there = sqlite3_step(present.get()) == SQLITE_ROW;
        sqlite3_reset(present.get());
        if (there) {
            return;
        }
        if (statement != placed_for) {
            place_columns(statement);
            placed_for = statement;
        }
        carried_row row;
        for (const int position : positions) {
            row.values.emplace_back(sqlite3_value_dup(
                position >= 0 ? sqlite3_column_value(statement, position) : nullptr));
            if (!row.values.back() && position >= 0) {
                throw std::bad_alloc{};
            }
        }
        if (rules) {
            if (const auto* sha = record.find("expansion_sha")) {
                row.sha = std::string{sha->second.bytes};
            }
            const auto* deleted = record.find("deleted");
            const std::int64_t* flag =
                deleted != nullptr ? std::get_if<std::int64_t>(&deleted->second.number) : nullptr;
            row.live = flag == nullptr || *flag == 0;
            if (const auto* abbreviation = record.find("abbreviation")) {
                row.abbreviation = std::string{abbreviation->second.bytes};
            }
        }
        taken.emplace(std::string{uuid->second.bytes}, *time);
        carried.rows.push_back(std::move(row));
    };
    const table_scan_outcome scanned = rules ? scan_checked_rule_rows(source, pool, sink)
                                             : scan_checked_set_rows(source, pool, sink);
    // A read that failed for another reason than damage (busy, no memory)
    // still carries what it read: nothing of the restored file is lost by
    // it, and the damaged file is kept aside.
    if (scanned.code != SQLITE_OK) {
        QM_LOG_WARN("{}: the {} could not be read to their end to carry them: {}",
                    get_database_path(source).string(), table, sqlite3_errstr(scanned.code));
    }
    return carried;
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
// whose data matches its digest, read as a load reads them: past damaged
// pages, and one at a time where a batch met damage.
std::map<std::string, stored_expansion> readable_expansions(const db_handle& source,
                                                            const std::set<std::string>& wanted) {
    std::map<std::string, stored_expansion> found;
    QuillmateSHASet asked;
    for (const std::string& sha : wanted) {
        if (sha.size() == Digest::size()) {
            Digest digest;
            std::memcpy(digest.bytes.data(), sha.data(), Digest::size());
            asked.insert(digest);
        }
    }
    if (asked.empty()) {
        return found;
    }
    const auto key_of = [](const Digest& digest) {
        return std::string(reinterpret_cast<const char*>(digest.bytes.data()), Digest::size());
    };
    const blob_rows_outcome read = read_blob_rows_past_damage(
        source, {.columns = "timestamp, size, data", .wanted = &asked},
        [&](sqlite3_stmt* statement, const Digest& sha) {
            std::string key = key_of(sha);
            if (!asked.contains(sha) || found.contains(key)) {
                return;
            }
            stored_expansion value{sqlite3_column_int64(statement, 1),
                                   sqlite3_column_int64(statement, 2),
                                   carry_column_bytes(statement, 3)};
            // Stored scrambled: the digest is of the frame unscrambled.
            std::string frame = value.data;
            scramble_bytes_inplace(std::span<char>{frame}, database_scramble_parameter);
            if (verify_expansion_frame(frame, sha)) {
                found.emplace(std::move(key), std::move(value));
            }
        },
        [&](const Digest& sha) { return found.contains(key_of(sha)); });
    if (read.code != SQLITE_OK) {
        QM_LOG_WARN("{}: its stored expansions could not be read to their end to carry them: {}",
                    get_database_path(source).string(), sqlite3_errstr(read.code));
    }
    return found;
}

int carry_rows(sqlite3* db, std::string_view table, const carried_table& carried) {
    if (carried.rows.empty()) {
        return SQLITE_OK;
    }
    std::string columns;
    std::string parameters;
    for (std::size_t i = 0; i < carried.columns.size(); ++i) {
        columns += fmt::format("{}{}", i == 0 ? "" : ", ", quoted_identifier(carried.columns[i]));
        parameters += fmt::format("{}?{}", i == 0 ? "" : ", ", i + 1);
    }
    if (columns.empty()) {
        return SQLITE_ERROR;
    }
    const statement_handle insert = prepare_statement(
        db, fmt::format("INSERT INTO main.{}({}) VALUES ({});", table, columns, parameters));
    if (!insert) {
        return sqlite3_errcode(db);
    }
    for (const carried_row& row : carried.rows) {
        for (std::size_t i = 0; i < row.values.size(); ++i) {
            const int bound =
                row.values[i]
                    ? sqlite3_bind_value(insert.get(), static_cast<int>(i + 1), row.values[i].get())
                    : sqlite3_bind_null(insert.get(), static_cast<int>(i + 1));
            if (bound != SQLITE_OK) {
                sqlite3_reset(insert.get());
                return bound;
            }
        }
        const int code = sqlite3_step(insert.get());
        sqlite3_reset(insert.get());
        sqlite3_clear_bindings(insert.get());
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
    const db_handle source = open_database_file_read_only(damaged);
    if (!source || get_database_id(source) != QUILLMATE_DATABASE_ID) {
        return carried;  // nothing of it reads as ours
    }
    auto [db, id] = open_configured_database(restored, open_flags_backup_target);
    if (!db) {
        return make_error(
            QuillmateErrorCode::io,
            fmt::format("{} cannot be opened to carry rules into it", restored.string()));
    }
    sqlite3* connection = db.get();
    // The damaged file is read before the restored one is written: its
    // reads past damage run statements of their own, and the restored
    // file's lock is held no longer than the writes take.
    auto rules = rows_to_carry(source, connection, "rules", true);
    if (!rules) {
        return std::unexpected(std::move(rules.error()));
    }
    auto sets = rows_to_carry(source, connection, "sets", false);
    if (!sets) {
        return std::unexpected(std::move(sets.error()));
    }
    std::set<std::string> lacking;
    for (const carried_row& rule : rules->rows) {
        if (rule.live && !restored_has_expansion(connection, rule.sha)) {
            lacking.insert(rule.sha);
        }
    }
    const std::map<std::string, stored_expansion> expansions = readable_expansions(source, lacking);
    // A live rule whose expansion neither file gives stays behind, named.
    std::erase_if(rules->rows, [&](const carried_row& rule) {
        if (!rule.live || !lacking.contains(rule.sha) || expansions.contains(rule.sha)) {
            return false;
        }
        ++carried.uncarried;
        if (carried.uncarried_abbreviations.size() < named_uncarried_rules) {
            carried.uncarried_abbreviations.push_back(rule.abbreviation);
        }
        return true;
    });
    if (sqlite3_exec(connection, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr) != SQLITE_OK) {
        return make_error(QuillmateErrorCode::io, "the restored file cannot be written");
    }
    const auto fail = [&](int code) -> QuillmateResult<carried_records> {
        QuillmateError failed = sqlite_error(code, connection, "the rules cannot be carried");
        sqlite3_exec(connection, "ROLLBACK;", nullptr, nullptr, nullptr);
        return std::unexpected(std::move(failed));
    };
    if (const int code = carry_rows(connection, "rules", *rules); code != SQLITE_OK) {
        return fail(code);
    }
    if (const int code = carry_rows(connection, "sets", *sets); code != SQLITE_OK) {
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
    carried.rules = rules->rows.size();
    carried.sets = sets->rows.size();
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
