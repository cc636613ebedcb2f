#include "db/QuillmateDBRebuildProof.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <sqlite3.h>

#include "db/QuillmateDBBlobsRead.h"
#include "db/QuillmateDBCheckStop.h"
#include "db/QuillmateDBHostSetRows.h"
#include "db/QuillmateDBRules.h"
#include "db/QuillmateDBScanPastDamage.h"
#include "db/QuillmateDBStatement.h"
#include "db/QuillmateDBWitness.h"
#include "support/QuillmateLog.h"

namespace quillmate::internal {

namespace {

// What the proof found wanting, each with the table it speaks of (a table
// its witness proves whole drops what else was said of it).
using proof_reasons = std::vector<std::pair<std::string, std::string>>;

statement_handle proof_prepare(const db_handle& db, const std::string& sql) {
    // A proof is many statements, each stopped within moments: once the
    // checks are stopped, none begins (each would read the file's first
    // pages before it could be stopped).
    if (this_check_stopped()) {
        return statement_handle{};
    }
    return prepare_statement(db.get(), sql);
}

std::vector<std::string> proof_texts(const db_handle& db, const std::string& sql, int column = 0) {
    std::vector<std::string> texts;
    const statement_handle statement = proof_prepare(db, sql);
    if (!statement) {
        return texts;
    }
    while (sqlite3_step(statement.get()) == SQLITE_ROW) {
        const auto* text =
            reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), column));
        texts.emplace_back(text != nullptr ? text : "");
    }
    return texts;
}

// One row's values as bytes that compare equal exactly when the values do
// (type and content), whatever collation the columns have.
// Only the first `columns` columns count.
std::string proof_row_key(sqlite3_stmt* statement, int columns) {
    std::string key;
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
    // Each row's values (its rowid the last), with the row as a failing
    // check names it.
    std::unordered_map<std::string, damaged_row> keys;
    std::size_t count = 0;  // rows read, each counted
    bool whole = false;     // read to its end without an error
    // Read to its end past damaged pages, whose rows were passed over.
    bool passed_over = false;
};

// One row of a selection into `rows`: its first `key_columns` values (the
// rowid the last), and with `with_uuid` the row's `uuid` in the column after.
void proof_take_row(sqlite3_stmt* statement, int key_columns, bool with_uuid, proof_rows& rows) {
    damaged_row row{.rowid = sqlite3_column_int64(statement, key_columns - 1), .uuid = {}};
    if (with_uuid) {
        const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, key_columns));
        row.uuid.assign(bytes != nullptr ? bytes : "",
                        static_cast<std::size_t>(sqlite3_column_bytes(statement, key_columns)));
    }
    rows.keys.emplace(proof_row_key(statement, key_columns), std::move(row));
    ++rows.count;
}

// Reads the selection; its last column must be the rowid. With
// `with_uuid`, the selection ends in the rowid and then the row's `uuid`,
// which is kept beside the key and not part of it.
proof_rows proof_read_rows(const db_handle& db, const std::string& sql, bool with_uuid = false) {
    proof_rows rows;
    const statement_handle statement = proof_prepare(db, sql);
    if (!statement) {
        return rows;
    }
    int code = SQLITE_ROW;
    const int columns = sqlite3_column_count(statement.get());
    const int key_columns = with_uuid ? columns - 1 : columns;
    while ((code = sqlite3_step(statement.get())) == SQLITE_ROW) {
        proof_take_row(statement.get(), key_columns, with_uuid, rows);
    }
    rows.whole = code == SQLITE_DONE;
    return rows;
}

// The table's rows as proof_read_rows reads them, through the table itself
// and past its damaged pages: the rows on intact pages are all there, so
// that an index read whole counts exactly those the damage took.
// `selected` holds `key_columns` columns, the rowid the last.
proof_rows proof_read_table_past_damage(const db_handle& db, const std::string& table,
                                        const std::string& selected, int key_columns,
                                        bool with_uuid) {
    proof_rows rows;
    if (this_check_stopped()) {
        return rows;
    }
    const std::string columns = with_uuid ? selected + ", uuid" : selected;
    const table_scan_outcome scanned = scan_table_past_damage(
        db, {.table = table, .columns = columns}, [&](sqlite3_stmt* statement, bool) {
            proof_take_row(statement, key_columns, with_uuid, rows);
        });
    rows.whole = scanned.code == SQLITE_OK;
    rows.passed_over = scanned.damage_met;
    return rows;
}

// The names a pragma of one argument lists (an index's columns, a table's
// indexes), in its order; empty when any is NULL (an index over
// expressions names no column to compare) or the pragma cannot be read.
std::vector<std::string> proof_pragma_names(const db_handle& db, const char* sql,
                                            const std::string& argument) {
    std::vector<std::string> names;
    const statement_handle statement = proof_prepare(db, sql);
    if (!statement) {
        return names;
    }
    sqlite3_bind_text(statement.get(), 1, argument.c_str(), static_cast<int>(argument.size()),
                      SQLITE_TRANSIENT);
    while (sqlite3_step(statement.get()) == SQLITE_ROW) {
        const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), 0));
        if (name == nullptr) {
            return {};
        }
        names.emplace_back(name);
    }
    return names;
}

std::vector<std::string> proof_index_columns(const db_handle& db, const std::string& index) {
    return proof_pragma_names(db, "SELECT name FROM pragma_index_info(?1) ORDER BY seqno;", index);
}

std::vector<std::string> proof_index_names(const db_handle& db, const std::string& table) {
    return proof_pragma_names(db, "SELECT name FROM pragma_index_list(?1) ORDER BY name;", table);
}

std::optional<std::size_t> proof_checked_count(const db_handle& db, const std::string& sql);

// The tables that hold records: the witness of their rows is no record,
// and a rebuild makes it anew.
std::vector<std::string> proof_table_names(const db_handle& db) {
    return proof_texts(db,
                       "SELECT name FROM sqlite_schema WHERE type = 'table' AND name NOT LIKE "
                       "'sqlite!_%' ESCAPE '!' AND name <> 'table_witness' ORDER BY name;");
}

// Whether the file's list of tables reads at all (a file whose first page
// is no database lists nothing, which proves nothing).
bool proof_schema_reads(const db_handle& db) {
    return proof_checked_count(db, "SELECT count(*) FROM sqlite_schema;").has_value();
}

// What the witnesses say of one table.
struct table_account {
    bool proven = false;  // a witness read whole covers every row
    // An index read whole that did not lose most of its entries: it counts
    // the table's records. Its entries that no sound row answers (the row
    // is missing, reads with other values, or fails its check) are records
    // lost or misread, each counted once.
    bool index_witness = false;
    std::size_t unanswered = 0;
    bool lost_rows = false;  // some of them the table does not give at all
    // Records the naming tables name that the table does not give, once
    // they were asked.
    bool named_checked = false;
    std::size_t lacking_named = 0;
    bool counted = true;  // false: the table's loss cannot be counted
    // The entries of the index that witnesses the table.
    std::size_t index_entries = 0;

    std::size_t lacking() const { return std::max(lost_rows ? unanswered : 0, lacking_named); }
};

// The rows of each table that read but fail their check.
using failing_rows = std::map<std::string, std::set<damaged_row>>;

using proof_accounts = std::map<std::string, table_account>;

// Each table against its own indexes: an index read to its end that names
// only rows the table gives witnesses the table whole; entries the table
// lacks are records shown lost. An index that cannot be read, or lost most
// of its entries, witnesses nothing.
proof_accounts proof_witness_by_indexes(const db_handle& db, const failing_rows& failing,
                                        proof_reasons& reasons) {
    proof_accounts accounts;
    for (const std::string& table : proof_table_names(db)) {
        table_account& account = accounts[table];
        const std::string quoted_table = quoted_identifier(table);
        const auto failing_here = failing.find(table);
        for (const std::string& index : proof_index_names(db, table)) {
            const std::vector<std::string> columns = proof_index_columns(db, index);
            if (columns.empty()) {
                continue;
            }
            std::string selected;
            for (const std::string& column : columns) {
                selected += quoted_identifier(column) + ", ";
            }
            selected += "rowid";
            const proof_rows named =
                proof_read_rows(db, fmt::format("SELECT {} FROM {} INDEXED BY {};", selected,
                                                quoted_table, quoted_identifier(index)));
            // A failing row is known by its rowid and uuid: a page written
            // over another can give two rows one rowid, only one failing.
            const bool with_uuid = failing_here != failing.end();
            const proof_rows given = proof_read_table_past_damage(
                db, quoted_table, selected, static_cast<int>(columns.size()) + 1, with_uuid);
            if (!given.whole) {
                reasons.emplace_back(table,
                                     fmt::format("the table {} cannot be read to its end", table));
                account.counted = false;
            } else if (given.passed_over) {
                // Its rows on intact pages were read: what its index names
                // beyond them lies on the damaged pages, and is counted.
                reasons.emplace_back(table,
                                     fmt::format("pages of the table {} cannot be read", table));
            }
            if (!named.whole) {
                QM_LOG_WARN("the index {} cannot be read whole; it witnesses nothing", index);
                continue;
            }
            std::size_t lacking = 0;
            std::size_t unanswered = 0;
            for (const auto& [key, entry] : named.keys) {
                const auto row = given.keys.find(key);
                if (row == given.keys.end()) {
                    ++lacking;
                    ++unanswered;
                } else if (failing_here != failing.end() &&
                           failing_here->second.contains(row->second)) {
                    ++unanswered;
                }
            }
            account.unanswered = std::max(account.unanswered, unanswered);
            // An index that lost most of its entries (emptied, or cut down
            // to a part) says nothing of the rows it no longer names; one
            // that lost a few still names every row but those, each of
            // which the table gives. Rows the table lacks are the table's
            // loss, not the index's: the index still counts them, unless
            // the table also gives sound rows the index does not name (its
            // entries are damaged too: an entry that answers no row may be
            // a garbled entry of a row that is there).
            const bool lost_most = named.count * 2 < given.count;
            std::size_t unnamed_sound = 0;
            if (lacking > 0) {
                for (const auto& [key, row] : given.keys) {
                    const bool sound =
                        failing_here == failing.end() || !failing_here->second.contains(row);
                    if (sound && !named.keys.contains(key)) {
                        ++unnamed_sound;
                    }
                }
            }
            if (!lost_most && unnamed_sound == 0) {
                account.index_witness = true;
                account.index_entries = std::max(account.index_entries, named.count);
            }
            if (lacking > 0) {
                reasons.emplace_back(
                    table, fmt::format("the table {} lacks {} row(s) its index {} names", table,
                                       lacking, index));
                account.lost_rows = true;
                continue;
            }
            if (lost_most) {
                QM_LOG_WARN("the index {} holds {} entries for {} rows of {}; it witnesses nothing",
                            index, named.count, given.count, table);
                continue;
            }
            if (given.whole && !given.passed_over) {
                account.proven = true;
            }
        }
    }
    return accounts;
}

std::size_t proof_count(const db_handle& db, const std::string& sql) {
    const statement_handle statement = proof_prepare(db, sql);
    if (!statement || sqlite3_step(statement.get()) != SQLITE_ROW) {
        return 0;
    }
    return static_cast<std::size_t>(sqlite3_column_int64(statement.get(), 0));
}

// A count that tells a failed read apart from none.
std::optional<std::size_t> proof_checked_count(const db_handle& db, const std::string& sql) {
    const statement_handle statement = proof_prepare(db, sql);
    if (!statement || sqlite3_step(statement.get()) != SQLITE_ROW) {
        return std::nullopt;
    }
    const auto count = static_cast<std::size_t>(sqlite3_column_int64(statement.get(), 0));
    if (sqlite3_step(statement.get()) != SQLITE_DONE) {
        return std::nullopt;
    }
    return count;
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
        const std::span<const Digest> some{shas.data() + first,
                                           std::min(batch, shas.size() - first)};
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

// The rows of rules and sets that read but fail their whole-row check, by
// table.
failing_rows proof_failing_checks(const db_handle& damaged, proof_reasons& reasons) {
    failing_rows failing;
    string_pool pool;
    for (const auto& [table, failing_rows] :
         {std::pair{"rules", &damaged_rule_rows}, std::pair{"sets", &damaged_set_rows}}) {
        if (!proof_has_table(damaged, table)) {
            continue;
        }
        const std::vector<damaged_row> rows = failing_rows(damaged, pool);
        if (!rows.empty()) {
            reasons.emplace_back(
                table, fmt::format("{} record(s) of {} fail their check", rows.size(), table));
            failing[table] = std::set<damaged_row>(rows.begin(), rows.end());
        }
    }
    return failing;
}

// Tables whose rows other tables name: the named rows read through the
// table itself, from the naming table read whole. Live rules name their
// sets and their stored expansions.
struct naming_witness {
    const char* table;
    const char* missing_sql;
};

// The unary plus makes the list a value of the query, not a column: SQLite
// would otherwise answer IN from the table's index, which is no witness.
constexpr naming_witness naming_witnesses[] = {
    {"sets",
     "SELECT count(DISTINCT r.set_uuid) FROM rules AS r NOT INDEXED WHERE r.deleted = 0 AND "
     "r.set_uuid NOT IN (SELECT +s.uuid FROM sets AS s NOT INDEXED);"},
    {"expansion_blobs",
     "SELECT count(DISTINCT r.expansion_sha) FROM rules AS r NOT INDEXED WHERE r.deleted = 0 AND "
     "r.expansion_sha NOT IN (SELECT +b.sha FROM expansion_blobs AS b NOT INDEXED);"},
};

// The witnesses of every table of the damaged file; a table left without
// one is named in `reasons` and makes the loss uncountable.
proof_accounts proof_witness_tables(const db_handle& damaged, const failing_rows& failing,
                                    proof_reasons& reasons) {
    proof_accounts accounts = proof_witness_by_indexes(damaged, failing, reasons);
    if (!proof_schema_reads(damaged)) {
        reasons.emplace_back("sqlite_schema", "the file's list of tables cannot be read");
        accounts["sqlite_schema"].counted = false;
    }
    for (const naming_witness& naming : naming_witnesses) {
        const auto found = accounts.find(naming.table);
        if (found == accounts.end() || found->second.proven || !accounts.contains("rules")) {
            continue;
        }
        const std::optional<std::size_t> missing = proof_checked_count(damaged, naming.missing_sql);
        if (!missing) {
            continue;
        }
        found->second.named_checked = true;
        if (*missing > 0) {
            reasons.emplace_back(naming.table,
                                 fmt::format("{} record(s) of {} that live rules name are missing",
                                             *missing, naming.table));
            found->second.lacking_named = std::max(found->second.lacking_named, *missing);
        } else if (found->second.lacking() == 0) {
            found->second.proven = true;
        }
    }
    for (auto& [table, account] : accounts) {
        if (!account.proven && account.lacking() == 0) {
            reasons.emplace_back(table, fmt::format("the rows of {} cannot be proven whole: no "
                                                    "index of it reads whole with an entry "
                                                    "for every row, and nothing else names them",
                                                    table));
        }
        // Only an index counts a table's records; what other tables name
        // leaves out the records nobody names.
        if (!account.proven && !account.index_witness) {
            account.counted = false;
        }
    }
    return accounts;
}

// Per table, from the best witness there is: the records an index read
// whole names that no sound row answers (lost, misread or failing their
// check, each once); else the named records the table lacks; else the rows
// that fail their check (a damaged page can make rows of no record, so
// these only where nothing better counts). What another proof shows goes
// in where it shows more.
rebuild_shortfall proof_shortfall_of(const proof_accounts& accounts, const failing_rows& failing,
                                     const std::map<std::string, std::size_t>& more,
                                     const proof_reasons& reasons) {
    rebuild_shortfall shortfall;
    std::map<std::string, std::size_t> missing = more;
    for (const auto& [table, rows] : failing) {
        const auto account = accounts.find(table);
        if (account == accounts.end() ||
            (!account->second.index_witness && !account->second.named_checked)) {
            std::size_t& noted = missing[table];
            noted = std::max(noted, rows.size());
        }
    }
    for (const auto& [table, account] : accounts) {
        std::size_t& noted = missing[table];
        noted = std::max(noted, account.index_witness ? account.unanswered : account.lacking_named);
        shortfall.counted = shortfall.counted && account.counted;
    }
    for (const auto& [table, count] : missing) {
        shortfall.missing_records += count;
        if (count > 0) {
            shortfall.missing_by_table.emplace(table, count);
        }
    }
    for (const auto& [table, reason] : reasons) {
        shortfall.reason += shortfall.reason.empty() ? "" : "; ";
        shortfall.reason += reason;
    }
    return shortfall;
}

// The witness of the damaged file's rows, when it holds for the file as it
// is, against the rows `found` (the rebuilt file's, or the damaged file's
// own where its tables read): a table that matches is proven whole, and
// what else was said of it drops; one that does not is not proven, and its
// missing rows are counted from the witness. True when every table matched.
bool proof_apply_witness(const witness_reading& witness,
                         const std::map<std::string, std::optional<table_tally>>& found,
                         const failing_rows& failing, proof_accounts& accounts,
                         std::map<std::string, std::size_t>& missing, proof_reasons& reasons) {
    if (witness.state != witness_state::current) {
        return false;
    }
    bool whole = true;
    std::set<std::string> proven;
    proof_reasons shown;
    for (const auto& [table, expected] : witness.expected) {
        const auto read = found.find(table);
        table_account& account = accounts[table];
        // An index that names every row the table gives and rows besides
        // shows rows lost, whatever the witness says: the witness and the
        // table's pages may both be as they were before a write that did
        // not reach them (pages of an older copy), and agree.
        const bool index_shows_loss = account.index_witness && account.lost_rows;
        if (read != found.end() && read->second && *read->second == expected && !index_shows_loss) {
            proven.insert(table);
            account = table_account{};
            account.proven = true;
            missing.erase(table);
            continue;
        }
        whole = false;
        account.proven = false;
        // An index read whole that counted the table's loss still counts.
        const bool index_counted = account.index_witness && account.counted;
        if (read == found.end() || !read->second) {
            shown.emplace_back(table, fmt::format("the table {} cannot be read to its end; its "
                                                  "witness records {} row(s)",
                                                  table, expected.rows));
            // An index read whole with an entry for each row the witness
            // records still counts the rows the table does not give.
            account.counted = index_counted && std::cmp_equal(account.index_entries, expected.rows);
            continue;
        }
        const table_tally there = *read->second;
        shown.emplace_back(table, describe_mismatch({table, expected, there}));
        std::size_t& noted = missing[table];
        if (there.rows < expected.rows) {
            noted = std::max(noted, static_cast<std::size_t>(expected.rows - there.rows));
            // Each row that is there is one of the table's own only where a
            // check of each row vouches for it (or none is there).
            const bool rows_vouched = there.rows == 0 || ((table == "rules" || table == "sets") &&
                                                          !failing.contains(table));
            account.counted = index_counted || (account.counted && rows_vouched);
        } else {
            // As many rows or more, yet not those written: some were
            // misread or replaced, how many cannot be told.
            noted = std::max<std::size_t>(noted, 1);
            account.counted = index_counted;
        }
        account.index_witness = true;
    }
    // The witness speaks for every table it names.
    std::erase_if(reasons, [&](const auto& reason) { return proven.contains(reason.first); });
    reasons.insert(reasons.end(), shown.begin(), shown.end());
    return whole;
}

std::map<std::string, std::optional<table_tally>> proof_found_tallies(const db_handle& db) {
    std::map<std::string, std::optional<table_tally>> found;
    if (auto all = tally_witnessed_tables(db)) {
        for (const auto& [table, tally] : *all) {
            found.emplace(table, tally);
        }
        return found;
    }
    for (const std::string_view table : witnessed_tables) {
        auto one = tally_witnessed_table(db, table);
        found.emplace(std::string{table}, one ? std::optional<table_tally>{*one} : std::nullopt);
    }
    return found;
}

}  // namespace

rebuild_shortfall find_rebuild_shortfall(const db_handle& damaged, const db_handle& rebuilt) {
    proof_reasons reasons;
    const failing_rows failing = proof_failing_checks(damaged, reasons);
    proof_accounts accounts = proof_witness_tables(damaged, failing, reasons);
    // Per table: records shown missing or misread by the checks below.
    std::map<std::string, std::size_t> missing;
    const auto note = [&missing](const std::string& table, std::size_t count) {
        std::size_t& noted = missing[table];
        noted = std::max(noted, count);
    };

    for (const std::string& table : proof_table_names(damaged)) {
        const std::string count =
            fmt::format("SELECT count(*) FROM {} NOT INDEXED;", quoted_identifier(table));
        const std::size_t before = proof_count(damaged, count);
        const std::size_t after = proof_count(rebuilt, count);
        if (before != after) {
            reasons.emplace_back(
                table, fmt::format("the table {} holds {} row(s) where {} were read", table, after,
                                   before));
            note(table, before > after ? before - after : 0);
        }
    }

    // What live rules name must be there in the rebuilt file too: each
    // names one record, and the records named but missing are counted once
    // each.
    struct named_record {
        const char* table;
        const char* missing_sql;
    };
    for (const named_record& named :
         {named_record{
              "expansion_blobs",
              "SELECT count(DISTINCT r.expansion_sha) FROM rules AS r WHERE r.deleted = 0 AND "
              "NOT EXISTS (SELECT 1 FROM expansion_blobs AS b WHERE b.sha = r.expansion_sha);"},
          named_record{"sets",
                       "SELECT count(DISTINCT r.set_uuid) FROM rules AS r WHERE r.deleted = 0 AND "
                       "NOT EXISTS (SELECT 1 FROM sets AS s WHERE s.uuid = r.set_uuid);"}}) {
        if (!proof_has_table(rebuilt, "rules") || !proof_has_table(rebuilt, named.table)) {
            continue;
        }
        if (const std::size_t lacking = proof_count(rebuilt, named.missing_sql); lacking > 0) {
            reasons.emplace_back(named.table,
                                 fmt::format("{} record(s) of {} that live rules name are missing",
                                             lacking, named.table));
            note(named.table, lacking);
        }
    }
    const witness_reading witness = read_table_witness(damaged);
    const bool witnessed = proof_apply_witness(witness, proof_found_tallies(rebuilt), failing,
                                               accounts, missing, reasons);
    // The witness counts a stored expansion's data by its length only: a
    // page of another expansion copied over one keeps the length and the
    // tally. Only its digest speaks for its bytes, so a failing one stays a
    // shortfall whatever the witness proved.
    if (proof_has_table(rebuilt, "expansion_blobs")) {
        if (const std::size_t failing = proof_damaged_expansions(rebuilt); failing > 0) {
            reasons.emplace_back("expansion_blobs",
                                 fmt::format("{} stored expansion(s) fail their digest", failing));
            note("expansion_blobs", failing);
        }
    }
    rebuild_shortfall shortfall = proof_shortfall_of(accounts, failing, missing, reasons);
    shortfall.witnessed = witnessed && shortfall.reason.empty();
    shortfall.witness = witness.state;
    return shortfall;
}

rebuild_shortfall count_records_tables_lost(const db_handle& damaged) {
    proof_reasons reasons;
    const failing_rows failing = proof_failing_checks(damaged, reasons);
    proof_accounts accounts = proof_witness_tables(damaged, failing, reasons);
    std::map<std::string, std::size_t> missing;
    const witness_reading witness = read_table_witness(damaged);
    proof_apply_witness(witness, proof_found_tallies(damaged), failing, accounts, missing, reasons);
    rebuild_shortfall shortfall = proof_shortfall_of(accounts, failing, missing, reasons);
    shortfall.witness = witness.state;
    return shortfall;
}

}  // namespace quillmate::internal
