#include "db/QuillmateDBRebuildProof.h"

#include <algorithm>
#include <map>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>
#include <sqlite3.h>

#include "db/QuillmateDBBlobsRead.h"
#include "db/QuillmateDBHostSetRows.h"
#include "db/QuillmateDBRules.h"
#include "support/QuillmateLog.h"

namespace quillmate::internal {

namespace {

using proof_statement = std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)>;

proof_statement proof_prepare(const db_handle& db, const std::string& sql) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db.get(), sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
        sqlite3_finalize(raw);
        raw = nullptr;
    }
    return proof_statement{raw, sqlite3_finalize};
}

// Names come from the damaged file itself: quoted, so that no name can
// change what a statement does.
std::string proof_quoted(std::string_view name) {
    std::string quoted = "\"";
    for (const char c : name) {
        quoted += c;
        if (c == '"') {
            quoted += '"';
        }
    }
    return quoted + "\"";
}

std::vector<std::string> proof_texts(const db_handle& db, const std::string& sql, int column = 0) {
    std::vector<std::string> texts;
    const proof_statement statement = proof_prepare(db, sql);
    if (!statement) {
        return texts;
    }
    while (sqlite3_step(statement.get()) == SQLITE_ROW) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), column));
        texts.emplace_back(text != nullptr ? text : "");
    }
    return texts;
}

// One row's values as bytes that compare equal exactly when the values do
// (type and content), whatever collation the columns have.
std::string proof_row_key(sqlite3_stmt* statement) {
    std::string key;
    const int columns = sqlite3_column_count(statement);
    for (int i = 0; i < columns; ++i) {
        const int type = sqlite3_column_type(statement, i);
        key += static_cast<char>(type);
        if (type == SQLITE_INTEGER) {
            const sqlite3_int64 value = sqlite3_column_int64(statement, i);
            key.append(reinterpret_cast<const char*>(&value), sizeof value);
        } else if (type == SQLITE_FLOAT) {
            const double value = sqlite3_column_double(statement, i);
            key.append(reinterpret_cast<const char*>(&value), sizeof value);
        } else if (type != SQLITE_NULL) {
            const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, i));
            const int size = sqlite3_column_bytes(statement, i);
            const auto length = static_cast<std::uint32_t>(size);
            key.append(reinterpret_cast<const char*>(&length), sizeof length);
            if (bytes != nullptr) {
                key.append(bytes, static_cast<std::size_t>(size));
            }
        }
    }
    return key;
}

struct proof_rows {
    std::unordered_set<std::string> keys;
    bool whole = false;  // read to its end without an error
};

proof_rows proof_read_rows(const db_handle& db, const std::string& sql) {
    proof_rows rows;
    const proof_statement statement = proof_prepare(db, sql);
    if (!statement) {
        return rows;
    }
    int code = SQLITE_ROW;
    while ((code = sqlite3_step(statement.get())) == SQLITE_ROW) {
        rows.keys.insert(proof_row_key(statement.get()));
    }
    rows.whole = code == SQLITE_DONE;
    return rows;
}

// The key columns of an index over plain columns; empty for an index over
// expressions, which names no column to compare.
std::vector<std::string> proof_index_columns(const db_handle& db, const std::string& index) {
    std::vector<std::string> columns;
    const proof_statement statement =
        proof_prepare(db, "SELECT name FROM pragma_index_info(?1) ORDER BY seqno;");
    if (!statement) {
        return columns;
    }
    sqlite3_bind_text(statement.get(), 1, index.c_str(), static_cast<int>(index.size()),
                      SQLITE_TRANSIENT);
    while (sqlite3_step(statement.get()) == SQLITE_ROW) {
        const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), 0));
        if (name == nullptr) {
            return {};
        }
        columns.emplace_back(name);
    }
    return columns;
}

// Per table: records shown missing or misread, the most any one proof shows.
using proof_missing = std::map<std::string, std::size_t>;

void proof_note_missing(proof_missing& missing, const std::string& table, std::size_t count) {
    std::size_t& noted = missing[table];
    noted = std::max(noted, count);
}

std::size_t proof_total(const proof_missing& missing) {
    std::size_t total = 0;
    for (const auto& [table, count] : missing) {
        total += count;
    }
    return total;
}

// How many entries of each readable index name no row the table gives with
// the same key; every shortfall found goes into `reasons`.
proof_missing proof_rows_indexes_name(const db_handle& db, std::vector<std::string>& reasons) {
    proof_missing missing;
    for (const std::string& table : proof_texts(
             db, "SELECT name FROM sqlite_schema WHERE type = 'table' AND name NOT LIKE 'sqlite!_%' "
                 "ESCAPE '!' ORDER BY name;")) {
        const std::string quoted_table = proof_quoted(table);
        const auto indexes = [&] {
            const proof_statement statement =
                proof_prepare(db, "SELECT name FROM pragma_index_list(?1) ORDER BY name;");
            std::vector<std::string> names;
            if (!statement) {
                return names;
            }
            sqlite3_bind_text(statement.get(), 1, table.c_str(), static_cast<int>(table.size()),
                              SQLITE_TRANSIENT);
            while (sqlite3_step(statement.get()) == SQLITE_ROW) {
                const auto* name =
                    reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), 0));
                names.emplace_back(name != nullptr ? name : "");
            }
            return names;
        }();
        for (const std::string& index : indexes) {
            const std::vector<std::string> columns = proof_index_columns(db, index);
            if (columns.empty()) {
                continue;
            }
            std::string selected;
            for (const std::string& column : columns) {
                selected += proof_quoted(column) + ", ";
            }
            selected += "rowid";
            const proof_rows named = proof_read_rows(
                db, fmt::format("SELECT {} FROM {} INDEXED BY {};", selected, quoted_table,
                                proof_quoted(index)));
            if (!named.whole) {
                QM_LOG_WARN("the index {} cannot be read whole; it witnesses nothing", index);
                continue;
            }
            const proof_rows given =
                proof_read_rows(db, fmt::format("SELECT {} FROM {} NOT INDEXED;", selected, quoted_table));
            std::size_t lacking = 0;
            for (const std::string& key : named.keys) {
                if (!given.keys.contains(key)) {
                    ++lacking;
                }
            }
            if (lacking > 0) {
                reasons.push_back(fmt::format("the table {} lacks {} row(s) its index {} names",
                                              table, lacking, index));
            } else if (!given.whole) {
                reasons.push_back(fmt::format("the table {} cannot be read to its end", table));
            }
            proof_note_missing(missing, table, lacking);
        }
    }
    return missing;
}

std::size_t proof_count(const db_handle& db, const std::string& sql) {
    const proof_statement statement = proof_prepare(db, sql);
    if (!statement || sqlite3_step(statement.get()) != SQLITE_ROW) {
        return 0;
    }
    return static_cast<std::size_t>(sqlite3_column_int64(statement.get(), 0));
}

bool proof_has_table(const db_handle& db, std::string_view table) {
    return proof_count(db, fmt::format("SELECT count(*) FROM sqlite_schema WHERE type = 'table' "
                                       "AND name = '{}';",
                                       table)) > 0;
}

// Stored expansions of the rebuilt file that fail their digest, read a
// bounded number at a time.
std::size_t proof_damaged_expansions(const db_handle& rebuilt) {
    const QuillmateSHASet stored = load_blob_shas_from_database(rebuilt);
    const std::vector<Digest> shas(stored.begin(), stored.end());
    constexpr std::size_t batch = 256;
    std::size_t damaged = 0;
    for (std::size_t first = 0; first < shas.size(); first += batch) {
        const std::span<const Digest> some{shas.data() + first, std::min(batch, shas.size() - first)};
        auto blobs = try_load_stored_blobs(rebuilt, some);
        if (!blobs) {
            return damaged + some.size();
        }
        for (const stored_blob& blob : *blobs) {
            if (!verify_expansion_frame(blob.data, blob.sha)) {
                ++damaged;
            }
        }
    }
    return damaged;
}

}  // namespace

rebuild_shortfall find_rebuild_shortfall(const db_handle& damaged, const db_handle& rebuilt) {
    std::vector<std::string> reasons;
    proof_missing missing = proof_rows_indexes_name(damaged, reasons);

    for (const std::string& table : proof_texts(
             damaged, "SELECT name FROM sqlite_schema WHERE type = 'table' AND name NOT LIKE "
                      "'sqlite!_%' ESCAPE '!' ORDER BY name;")) {
        const std::string count = fmt::format("SELECT count(*) FROM {} NOT INDEXED;", proof_quoted(table));
        const std::size_t before = proof_count(damaged, count);
        const std::size_t after = proof_count(rebuilt, count);
        if (before != after) {
            reasons.push_back(fmt::format("the table {} holds {} row(s) where {} were read", table,
                                          after, before));
            proof_note_missing(missing, table, before > after ? before - after : 0);
        }
    }

    string_pool pool;
    for (const auto& [table, count_failing] :
         {std::pair{"rules", &count_damaged_rule_records}, std::pair{"sets", &count_damaged_set_records}}) {
        const std::size_t failing = proof_has_table(damaged, table) ? count_failing(damaged, pool) : 0;
        if (failing > 0) {
            reasons.push_back(fmt::format("{} record(s) of {} fail their check", failing, table));
            proof_note_missing(missing, table, failing);
        }
    }

    // What live rules name must be there: each names one record, and the
    // records named but missing are counted once each.
    struct named_record {
        const char* table;
        const char* missing_sql;
    };
    for (const named_record& named :
         {named_record{"expansion_blobs",
                       "SELECT count(DISTINCT r.expansion_sha) FROM rules AS r WHERE r.deleted = 0 AND "
                       "NOT EXISTS (SELECT 1 FROM expansion_blobs AS b WHERE b.sha = r.expansion_sha);"},
          named_record{"sets", "SELECT count(DISTINCT r.set_uuid) FROM rules AS r WHERE r.deleted = 0 AND "
                               "NOT EXISTS (SELECT 1 FROM sets AS s WHERE s.uuid = r.set_uuid);"}}) {
        if (!proof_has_table(rebuilt, "rules") || !proof_has_table(rebuilt, named.table)) {
            continue;
        }
        if (const std::size_t lacking = proof_count(rebuilt, named.missing_sql); lacking > 0) {
            reasons.push_back(fmt::format("{} record(s) of {} that live rules name are missing",
                                          lacking, named.table));
            proof_note_missing(missing, named.table, lacking);
        }
    }
    if (proof_has_table(rebuilt, "expansion_blobs")) {
        if (const std::size_t failing = proof_damaged_expansions(rebuilt); failing > 0) {
            reasons.push_back(fmt::format("{} stored expansion(s) fail their digest", failing));
            proof_note_missing(missing, "expansion_blobs", failing);
        }
    }

    rebuild_shortfall shortfall;
    shortfall.missing_records = proof_total(missing);
    for (const std::string& reason : reasons) {
        shortfall.reason += shortfall.reason.empty() ? "" : "; ";
        shortfall.reason += reason;
    }
    return shortfall;
}

std::size_t count_records_tables_lost(const db_handle& damaged) {
    std::vector<std::string> reasons;
    return proof_total(proof_rows_indexes_name(damaged, reasons));
}

}  // namespace quillmate::internal
