#include "db/QuillmateDBWitness.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include <fmt/format.h>
#include <boost/unordered/unordered_flat_set.hpp>

#include "db/QuillmateDBCallbackGuard.h"
#include "db/QuillmateDBCheckStop.h"
#include "db/QuillmateDBRecordChecks.h"
#include "db/QuillmateDBStatement.h"
#include "support/QuillmateLog.h"
#include "support/StringHash.h"

namespace quillmate::internal {

namespace {

constexpr int witness_function_flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;

// Temporary triggers are named with this prefix, the table, the change
// they follow and a hash of the columns they hash, so that a table that
// gained a column gets triggers that hash it too.
constexpr std::string_view witness_trigger_prefix = "quillmate_witness_";

constexpr const char* create_witness_table_sql =
    "CREATE TABLE IF NOT EXISTS table_witness("
    "name TEXT NOT NULL, row_count INTEGER NOT NULL CHECK(row_count >= 0), "
    "digest INTEGER NOT NULL, change_counter INTEGER NOT NULL) STRICT;"
    "CREATE INDEX IF NOT EXISTS table_witness_idx ON table_witness (name);";

// Each value with its column's place, its type and its bytes; a NULL adds
// nothing, so that a column added later (NULL in every older row) leaves
// the digests of the rows as they were.
constexpr std::size_t witness_place_size = sizeof(std::uint16_t) + 1;

std::size_t witness_value_size(sqlite3_value* value) {
    switch (sqlite3_value_type(value)) {
        case SQLITE_NULL:
            return 0;
        case SQLITE_INTEGER:
            return witness_place_size + sizeof(sqlite3_int64);
        case SQLITE_FLOAT:
            return witness_place_size + sizeof(double);
        default:
            return witness_place_size + sizeof(std::uint32_t) +
                   static_cast<std::uint32_t>(sqlite3_value_bytes(value));
    }
}

// Writes what witness_value_size counted at `out`; returns the end.
char* write_witness_value(char* out, int column, sqlite3_value* value) {
    const auto put = [&out](const void* bytes, std::size_t size) {
        if (size > 0) {
            std::memcpy(out, bytes, size);
            out += size;
        }
    };
    const int type = sqlite3_value_type(value);
    if (type == SQLITE_NULL) {
        return out;
    }
    const auto place = static_cast<std::uint16_t>(column);
    put(&place, sizeof place);
    *out++ = static_cast<char>(type);
    if (type == SQLITE_INTEGER) {
        const sqlite3_int64 number = sqlite3_value_int64(value);
        put(&number, sizeof number);
        return out;
    }
    if (type == SQLITE_FLOAT) {
        const double number = sqlite3_value_double(value);
        put(&number, sizeof number);
        return out;
    }
    const void* bytes = type == SQLITE_BLOB ? sqlite3_value_blob(value)
                                            : static_cast<const void*>(sqlite3_value_text(value));
    const auto size = static_cast<std::uint32_t>(sqlite3_value_bytes(value));
    put(&size, sizeof size);
    if (bytes != nullptr) {
        put(bytes, size);
    }
    return out;
}

std::uint64_t witness_row_hash(int count, sqlite3_value** values) {
    // The row's bytes are laid out once, on the stack when they fit (every
    // row of every table is hashed at a whole check, and a buffer grown
    // value by value cost it an allocation or more per row); a buffer of
    // its own each time, as a write at the process's end runs this after
    // the thread's own objects are gone.
    std::size_t size = 0;
    for (int i = 0; i < count; ++i) {
        size += witness_value_size(values[i]);
    }
    std::array<char, 1024> local;
    std::string large;
    char* begin = local.data();
    if (size > local.size()) {
        large.resize(size);
        begin = large.data();
    }
    char* end = begin;
    for (int i = 0; i < count; ++i) {
        end = write_witness_value(end, i, values[i]);
    }
    return fingerprint_from_string(std::string_view{begin, static_cast<std::size_t>(end - begin)});
}

void row_digest_function(sqlite3_context* context, int count, sqlite3_value** values) {
    sqlite3_result_int64(context, std::bit_cast<sqlite3_int64>(witness_row_hash(count, values)));
}

void witness_sum_step(sqlite3_context* context, int count, sqlite3_value** values) {
    guard_sql_function(context, "quillmate_witness_sum", [&] {
        auto* sum =
            static_cast<std::uint64_t*>(sqlite3_aggregate_context(context, sizeof(std::uint64_t)));
        if (sum == nullptr) {
            sqlite3_result_error_nomem(context);
            return;
        }
        *sum += witness_row_hash(count, values);
    });
}

void witness_sum_final(sqlite3_context* context) {
    auto* sum = static_cast<std::uint64_t*>(sqlite3_aggregate_context(context, 0));
    sqlite3_result_int64(context, std::bit_cast<sqlite3_int64>(sum != nullptr ? *sum : 0));
}

// What live rules name, and whether the named tables hold it, taken row
// by row while the tables are tallied (one read of each table serves both):
// a named record that is not there was lost. The tables are tallied in the
// order of `witnessed_tables`, the sets and the rules before the stored
// expansions, so that a rule's set is looked up at once and a stored
// expansion ticks off the rules' names as it comes. Values are compared as
// SQLite's IN compares them here: by storage class and bytes; a NULL names
// nothing, and a NULL among the named table's values leaves every name
// unanswered (counted as none missing), as `x NOT IN (..., NULL)` does.
constexpr std::size_t witnessed_place(std::string_view table) {
    std::size_t place = 0;
    while (place < std::size(witnessed_tables) && witnessed_tables[place] != table) {
        ++place;
    }
    return place;
}
static_assert(witnessed_place("sets") < witnessed_place("rules") &&
                  witnessed_place("rules") < witnessed_place("expansion_blobs"),
              "the references are gathered in this order");

class witness_references {
  public:
    // What a row given to quillmate_witness_refs(?1, role, ...) is.
    enum role : int { set_row = 0, rule_row = 1, expansion_row = 2 };

    void take(int role, int count, sqlite3_value** values) {
        if (role == set_row && count == 1) {
            sets_read_ = true;
            if (!key_of(values[0], sets_null_)) {
                return;
            }
            sets_.insert(key_);
        } else if (role == rule_row && count == 3) {
            if (!live(values[0])) {
                return;
            }
            bool ignored = false;
            if (sets_read_ && key_of(values[1], ignored) && !sets_.contains(key_)) {
                missing_sets_.insert(key_);
            }
            if (key_of(values[2], ignored)) {
                named_expansions_.insert(key_);
            }
        } else if (role == expansion_row && count == 1) {
            expansions_read_ = true;
            if (key_of(values[0], expansions_null_)) {
                named_expansions_.erase(key_);
            }
        }
    }

    // "N record(s) of sets that live rules name are missing", the first of
    // the two; none when nothing named is missing.
    std::optional<std::string> missing() const {
        if (sets_read_ && !sets_null_ && !missing_sets_.empty()) {
            return fmt::format("{} record(s) of sets that live rules name are missing",
                               missing_sets_.size());
        }
        if (expansions_read_ && !expansions_null_ && !named_expansions_.empty()) {
            return fmt::format("{} record(s) of expansion_blobs that live rules name are missing",
                               named_expansions_.size());
        }
        return std::nullopt;
    }

  private:
    struct key_hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view key) const noexcept {
            return static_cast<std::size_t>(fingerprint_from_string(key));
        }
    };
    using key_set = boost::unordered_flat_set<std::string, key_hash, std::equal_to<>>;

    // `deleted = 0`.
    static bool live(sqlite3_value* deleted) {
        const int type = sqlite3_value_type(deleted);
        return (type == SQLITE_INTEGER && sqlite3_value_int64(deleted) == 0) ||
               (type == SQLITE_FLOAT && sqlite3_value_double(deleted) == 0.0);
    }

    // The value's storage class and bytes into `key_`; false for a NULL
    // (noted in `null`).
    bool key_of(sqlite3_value* value, bool& null) {
        const int type = sqlite3_value_type(value);
        key_.assign(1, static_cast<char>(type));
        switch (type) {
            case SQLITE_NULL:
                null = true;
                return false;
            case SQLITE_INTEGER: {
                const sqlite3_int64 number = sqlite3_value_int64(value);
                key_.append(reinterpret_cast<const char*>(&number), sizeof number);
                return true;
            }
            case SQLITE_FLOAT: {
                const double number = sqlite3_value_double(value);
                key_.append(reinterpret_cast<const char*>(&number), sizeof number);
                return true;
            }
            default: {
                const void* bytes = type == SQLITE_BLOB
                                        ? sqlite3_value_blob(value)
                                        : static_cast<const void*>(sqlite3_value_text(value));
                if (bytes != nullptr) {
                    key_.append(static_cast<const char*>(bytes),
                                static_cast<std::size_t>(sqlite3_value_bytes(value)));
                }
                return true;
            }
        }
    }

    std::string key_;
    key_set sets_;
    key_set missing_sets_;
    key_set named_expansions_;
    bool sets_read_ = false;
    bool sets_null_ = false;
    bool expansions_read_ = false;
    bool expansions_null_ = false;
};

// The type under which a collector is bound to quillmate_witness_refs: only
// a caller in C can pass one (SQL text cannot make such a pointer).
constexpr const char* witness_references_pointer = "quillmate_witness_references";

void witness_refs_step(sqlite3_context* context, int count, sqlite3_value** values) {
    guard_sql_function(context, "quillmate_witness_refs", [&] {
        auto* references = count >= 2 ? static_cast<witness_references*>(sqlite3_value_pointer(
                                            values[0], witness_references_pointer))
                                      : nullptr;
        if (references == nullptr) {
            sqlite3_result_error(context, "quillmate_witness_refs needs its collector", -1);
            return;
        }
        references->take(sqlite3_value_int(values[1]), count - 2, values + 2);
    });
}

void witness_refs_final(sqlite3_context* context) {
    sqlite3_result_null(context);
}

std::uint64_t digest_argument(sqlite3_value* value) {
    return std::bit_cast<std::uint64_t>(sqlite3_value_int64(value));
}

void digest_add_function(sqlite3_context* context, int, sqlite3_value** values) {
    sqlite3_result_int64(context, std::bit_cast<sqlite3_int64>(digest_argument(values[0]) +
                                                               digest_argument(values[1])));
}

void digest_sub_function(sqlite3_context* context, int, sqlite3_value** values) {
    sqlite3_result_int64(context, std::bit_cast<sqlite3_int64>(digest_argument(values[0]) -
                                                               digest_argument(values[1])));
}

bool witness_main_has_table(sqlite3* db, std::string_view table) {
    const statement_handle statement = prepare_statement(
        db, "SELECT 1 FROM main.sqlite_schema WHERE type = 'table' AND name = ?1;");
    if (!statement) {
        return false;
    }
    sqlite3_bind_text(statement.get(), 1, table.data(), static_cast<int>(table.size()),
                      SQLITE_TRANSIENT);
    return sqlite3_step(statement.get()) == SQLITE_ROW;
}

std::vector<std::string> witness_columns(sqlite3* db, std::string_view table) {
    std::vector<std::string> columns;
    const statement_handle statement =
        prepare_statement(db, "SELECT name FROM pragma_table_info(?1, 'main') ORDER BY cid;");
    if (!statement) {
        return columns;
    }
    sqlite3_bind_text(statement.get(), 1, table.data(), static_cast<int>(table.size()),
                      SQLITE_TRANSIENT);
    while (sqlite3_step(statement.get()) == SQLITE_ROW) {
        const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), 0));
        columns.emplace_back(name != nullptr ? name : "");
    }
    return columns;
}

// "prefix"a", prefix"b", ...": the columns as a trigger or a query names
// them. A stored expansion's data counts by its length: the data has a
// witness of its own (its digest), whose failure withholds that one value
// and is repaired by a save, and hashing every expansion at every check
// would cost the start as much as reading them all.
std::string witness_column_list(std::string_view table, const std::vector<std::string>& columns,
                                std::string_view prefix) {
    std::string list;
    for (const std::string& column : columns) {
        list += list.empty() ? "" : ", ";
        const bool by_length = table == "expansion_blobs" && column == "data";
        list += by_length ? "length(" : "";
        list += prefix;
        list += quoted_identifier(column);
        list += by_length ? ")" : "";
    }
    return list;
}

// The witnessed tables the file has, with their columns.
std::vector<std::pair<std::string, std::vector<std::string>>> witness_present_tables(sqlite3* db) {
    std::vector<std::pair<std::string, std::vector<std::string>>> tables;
    for (const std::string_view table : witnessed_tables) {
        if (witness_main_has_table(db, table)) {
            tables.emplace_back(std::string{table}, witness_columns(db, table));
        }
    }
    return tables;
}

// The triggers that keep one table's witness.
std::vector<std::pair<std::string, std::string>> witness_triggers_of(
    const std::string& table, const std::vector<std::string>& columns) {
    const std::string signature =
        fmt::format("{:016x}", fingerprint_from_string(witness_column_list(table, columns, "")));
    const std::string quoted_table = quoted_identifier(table);
    const std::string new_row =
        fmt::format("quillmate_row_digest({})", witness_column_list(table, columns, "NEW."));
    const std::string old_row =
        fmt::format("quillmate_row_digest({})", witness_column_list(table, columns, "OLD."));
    const std::string where = fmt::format("WHERE name = '{}'", table);  // one of our own names
    std::vector<std::pair<std::string, std::string>> triggers;
    const auto add = [&](std::string_view change, std::string_view event, const std::string& body) {
        const std::string name =
            fmt::format("{}{}_{}_{}", witness_trigger_prefix, table, change, signature);
        triggers.emplace_back(name,
                              fmt::format("CREATE TEMP TRIGGER {} AFTER {} ON {} BEGIN {} END;",
                                          quoted_identifier(name), event, quoted_table, body));
    };
    add("insert", "INSERT",
        fmt::format("UPDATE table_witness SET row_count = row_count + 1, digest = "
                    "quillmate_digest_add(digest, {}) {};",
                    new_row, where));
    add("delete", "DELETE",
        fmt::format("UPDATE table_witness SET row_count = row_count - 1, digest = "
                    "quillmate_digest_sub(digest, {}) {};",
                    old_row, where));
    add("update", "UPDATE",
        fmt::format("UPDATE table_witness SET digest = "
                    "quillmate_digest_add(quillmate_digest_sub(digest, {}), {}) {};",
                    old_row, new_row, where));
    return triggers;
}

std::set<std::string> witness_installed_triggers(sqlite3* db) {
    std::set<std::string> names;
    const statement_handle statement = prepare_statement(
        db,
        "SELECT name FROM temp.sqlite_schema WHERE type = 'trigger' AND substr(name, 1, 18) = "
        "'quillmate_witness_';");
    if (!statement) {
        return names;
    }
    while (sqlite3_step(statement.get()) == SQLITE_ROW) {
        const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), 0));
        if (name != nullptr) {
            names.emplace(name);
        }
    }
    return names;
}

int drop_witness_triggers(sqlite3* db, const std::set<std::string>& names) {
    for (const std::string& name : names) {
        const std::string sql = "DROP TRIGGER IF EXISTS temp." + quoted_identifier(name) + ";";
        if (const int code = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
            code != SQLITE_OK) {
            return code;
        }
    }
    return SQLITE_OK;
}

// Whether the connection's main file is in write-ahead-log mode (its
// header's read and write versions are 2), and its change counter.
struct witness_header {
    bool wal = false;
    std::uint32_t counter = 0;
};

std::optional<witness_header> read_witness_header(sqlite3* db) {
    sqlite3_file* file = nullptr;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK ||
        file == nullptr || file->pMethods == nullptr) {
        return std::nullopt;
    }
    std::array<unsigned char, 28> bytes{};
    if (file->pMethods->xRead(file, bytes.data(), static_cast<int>(bytes.size()), 0) != SQLITE_OK) {
        return std::nullopt;
    }
    witness_header header;
    header.wal = bytes[18] == 2 || bytes[19] == 2;
    header.counter = (std::uint32_t{bytes[24]} << 24) | (std::uint32_t{bytes[25]} << 16) |
                     (std::uint32_t{bytes[26]} << 8) | std::uint32_t{bytes[27]};
    return header;
}

// The witness's rows as they read: name -> tally, and the counters they hold.
struct witness_rows {
    bool whole = false;
    bool well_formed = true;
    table_tallies tallies;
    std::set<std::int64_t> counters;
};

witness_rows read_witness_rows(sqlite3* db) {
    witness_rows rows;
    const statement_handle statement = prepare_statement(
        db, "SELECT name, row_count, digest, change_counter FROM main.table_witness NOT INDEXED;");
    if (!statement) {
        return rows;
    }
    int code = SQLITE_ROW;
    while ((code = sqlite3_step(statement.get())) == SQLITE_ROW) {
        sqlite3_stmt* row = statement.get();
        if (sqlite3_column_type(row, 0) != SQLITE_TEXT ||
            sqlite3_column_type(row, 1) != SQLITE_INTEGER ||
            sqlite3_column_type(row, 2) != SQLITE_INTEGER ||
            sqlite3_column_type(row, 3) != SQLITE_INTEGER || sqlite3_column_int64(row, 1) < 0) {
            rows.well_formed = false;
            continue;
        }
        const std::string name{reinterpret_cast<const char*>(sqlite3_column_text(row, 0))};
        const table_tally tally{sqlite3_column_int64(row, 1), sqlite3_column_int64(row, 2)};
        if (!rows.tallies.emplace(name, tally).second) {
            rows.well_formed = false;
        }
        rows.counters.insert(sqlite3_column_int64(row, 3));
    }
    rows.whole = code == SQLITE_DONE;
    return rows;
}

// Connections opened plainly (a check's, a proof's) carry no functions of
// ours: the witness's are registered there when first needed.
bool ensure_witness_functions(sqlite3* db) {
    if (prepare_statement(db, "SELECT quillmate_digest_add(0, 0);")) {
        return true;
    }
    return register_witness_functions(db) == SQLITE_OK;
}

struct deferred_witness {
    std::uint32_t counter = 0;
    table_tallies tallies;
};

std::mutex& deferred_witness_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::map<sqlite3*, deferred_witness>& deferred_witnesses() {
    static auto* pending = new std::map<sqlite3*, deferred_witness>;
    return *pending;
}

std::optional<deferred_witness> take_deferred_witness(sqlite3* db) {
    const std::lock_guard lock(deferred_witness_mutex());
    const auto found = deferred_witnesses().find(db);
    if (found == deferred_witnesses().end()) {
        return std::nullopt;
    }
    deferred_witness taken = std::move(found->second);
    deferred_witnesses().erase(found);
    return taken;
}

int execute_witness_sql(sqlite3* db, const char* sql) {
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
}

// Writes the witness rows inside the caller's transaction, stamped with
// the counter the file has now (the commit's stamp replaces it).
int write_witness_rows(const db_handle& db, const table_tallies& tallies, std::uint32_t counter) {
    sqlite3* connection = db.get();
    if (const int code = execute_witness_sql(connection, create_witness_table_sql);
        code != SQLITE_OK) {
        return code;
    }
    if (auto added = ensure_record_check_column(db); !added) {
        return SQLITE_ERROR;
    }
    if (const int code = execute_witness_sql(connection, "DELETE FROM main.table_witness;");
        code != SQLITE_OK) {
        return code;
    }
    const statement_handle insert =
        prepare_statement(connection,
                          "INSERT INTO main.table_witness(name, row_count, digest, change_counter) "
                          "VALUES (?1, ?2, ?3, ?4);");
    if (!insert) {
        return sqlite3_errcode(connection);
    }
    for (const auto& [table, tally] : tallies) {
        sqlite3_bind_text(insert.get(), 1, table.c_str(), static_cast<int>(table.size()),
                          SQLITE_TRANSIENT);
        sqlite3_bind_int64(insert.get(), 2, tally.rows);
        sqlite3_bind_int64(insert.get(), 3, tally.digest);
        sqlite3_bind_int64(insert.get(), 4, counter);
        const int code = sqlite3_step(insert.get());
        sqlite3_reset(insert.get());
        if (code != SQLITE_DONE) {
            return code;
        }
    }
    return SQLITE_OK;
}

}  // namespace

void defer_table_witness(sqlite3* db, std::uint32_t checked_counter, table_tallies tallies) {
    const std::lock_guard lock(deferred_witness_mutex());
    deferred_witnesses().insert_or_assign(db,
                                          deferred_witness{checked_counter, std::move(tallies)});
}

void forget_deferred_witness(sqlite3* db) {
    const std::lock_guard lock(deferred_witness_mutex());
    deferred_witnesses().erase(db);
}

int register_witness_functions(sqlite3* db) {
    int code = sqlite3_create_function_v2(db, "quillmate_row_digest", -1, witness_function_flags,
                                          const_cast<char*>("quillmate_row_digest"),
                                          &guarded_sql_function<row_digest_function>, nullptr,
                                          nullptr, nullptr);
    if (code == SQLITE_OK) {
        code = sqlite3_create_function_v2(db, "quillmate_witness_sum", -1, witness_function_flags,
                                          nullptr, nullptr, witness_sum_step, witness_sum_final,
                                          nullptr);
    }
    if (code == SQLITE_OK) {
        code = sqlite3_create_function_v2(db, "quillmate_witness_refs", -1,
                                          SQLITE_UTF8 | SQLITE_DIRECTONLY, nullptr, nullptr,
                                          witness_refs_step, witness_refs_final, nullptr);
    }
    if (code == SQLITE_OK) {
        code = sqlite3_create_function_v2(db, "quillmate_digest_add", 2, witness_function_flags,
                                          const_cast<char*>("quillmate_digest_add"),
                                          &guarded_sql_function<digest_add_function>, nullptr,
                                          nullptr, nullptr);
    }
    if (code == SQLITE_OK) {
        code = sqlite3_create_function_v2(db, "quillmate_digest_sub", 2, witness_function_flags,
                                          const_cast<char*>("quillmate_digest_sub"),
                                          &guarded_sql_function<digest_sub_function>, nullptr,
                                          nullptr, nullptr);
    }
    return code;
}

std::optional<std::uint32_t> file_change_counter(sqlite3* db) {
    const auto header = read_witness_header(db);
    return header ? std::optional<std::uint32_t>{header->counter} : std::nullopt;
}

witness_reading read_table_witness(const db_handle& db) {
    witness_reading reading;
    if (!witness_main_has_table(db.get(), witness_table_name)) {
        reading.note = "the file has no witness of its rows";
        return reading;
    }
    const auto header = read_witness_header(db.get());
    const witness_rows rows = read_witness_rows(db.get());
    reading.state = witness_state::damaged;
    if (!rows.whole) {
        reading.note = "the witness of its rows cannot be read whole";
        return reading;
    }
    if (!rows.well_formed || rows.tallies.empty() || rows.counters.size() != 1) {
        reading.note = "the witness of its rows reads as no witness";
        return reading;
    }
    for (const std::string_view table : witnessed_tables) {
        if (witness_main_has_table(db.get(), table) != rows.tallies.contains(std::string{table})) {
            reading.note = fmt::format("the witness of its rows names the table {} wrongly", table);
            return reading;
        }
    }
    if (!header || header->wal ||
        static_cast<std::int64_t>(header->counter) != *rows.counters.begin()) {
        reading.state = witness_state::lagging;
        reading.note = "the witness of its rows lags a write that did not keep it";
        return reading;
    }
    reading.state = witness_state::current;
    reading.expected = rows.tallies;
    return reading;
}

namespace {

// The columns of a table whose rows name records of another, or are named
// (witness_references), in the order its role gives them; empty for the
// other tables, and for a table that lacks one of them.
struct witness_reference_columns {
    witness_references::role role = witness_references::set_row;
    std::vector<std::string_view> names;
};

std::optional<witness_reference_columns> reference_columns_of(
    std::string_view table, const std::vector<std::string>& columns) {
    witness_reference_columns found;
    if (table == "sets") {
        found = {witness_references::set_row, {"uuid"}};
    } else if (table == "rules") {
        found = {witness_references::rule_row, {"deleted", "set_uuid", "expansion_sha"}};
    } else if (table == "expansion_blobs") {
        found = {witness_references::expansion_row, {"sha"}};
    } else {
        return std::nullopt;
    }
    for (const std::string_view name : found.names) {
        if (std::find(columns.begin(), columns.end(), name) == columns.end()) {
            return std::nullopt;
        }
    }
    return found;
}

// Counts and digests one table through the table itself; with `references`,
// the same read gives it the names the table's rows hold.
QuillmateResult<table_tally> tally_one_table(sqlite3* db, const std::string& table,
                                             const std::vector<std::string>& columns,
                                             witness_references* references = nullptr) {
    if (columns.empty()) {
        return make_error(QuillmateErrorCode::corrupt,
                          fmt::format("the columns of the table {} cannot be read", table));
    }
    std::string named;
    const auto reference =
        references != nullptr ? reference_columns_of(table, columns) : std::nullopt;
    if (reference) {
        named = fmt::format(", quillmate_witness_refs(?1, {}", static_cast<int>(reference->role));
        for (const std::string_view name : reference->names) {
            named += ", ";
            named += quoted_identifier(name);
        }
        named += ")";
    }
    const std::string sql =
        fmt::format("SELECT count(*), quillmate_witness_sum({}){} FROM main.{} NOT INDEXED;",
                    witness_column_list(table, columns, ""), named, quoted_identifier(table));
    const statement_handle statement = prepare_statement(db, sql);
    if (statement && reference) {
        sqlite3_bind_pointer(statement.get(), 1, references, witness_references_pointer, nullptr);
    }
    const int code = statement ? sqlite3_step(statement.get()) : SQLITE_ERROR;
    if (code != SQLITE_ROW) {
        if ((code & 0xFF) == SQLITE_INTERRUPT) {
            return make_error(QuillmateErrorCode::cancelled,
                              "the check was stopped before its end");
        }
        return make_error(QuillmateErrorCode::corrupt,
                          fmt::format("the table {} cannot be read to its end", table));
    }
    return table_tally{sqlite3_column_int64(statement.get(), 0),
                       sqlite3_column_int64(statement.get(), 1)};
}

QuillmateResult<table_tallies> tally_tables(const db_handle& db,
                                            witness_references* references = nullptr) {
    table_tallies tallies;
    if (!ensure_witness_functions(db.get())) {
        return make_error(QuillmateErrorCode::internal,
                          "the witness's functions cannot be registered");
    }
    for (const auto& [table, columns] : witness_present_tables(db.get())) {
        auto tally = tally_one_table(db.get(), table, columns, references);
        if (!tally) {
            return std::unexpected(tally.error());
        }
        tallies.emplace(table, *tally);
    }
    return tallies;
}

}  // namespace

QuillmateResult<table_tally> tally_witnessed_table(const db_handle& db, std::string_view table) {
    if (!ensure_witness_functions(db.get())) {
        return make_error(QuillmateErrorCode::internal,
                          "the witness's functions cannot be registered");
    }
    if (!witness_main_has_table(db.get(), table)) {
        return make_error(QuillmateErrorCode::not_found,
                          fmt::format("there is no table {}", table));
    }
    return tally_one_table(db.get(), std::string{table}, witness_columns(db.get(), table));
}

QuillmateResult<table_tallies> tally_witnessed_tables(const db_handle& db) {
    return tally_tables(db);
}

std::vector<witness_mismatch> compare_with_witness(const table_tallies& expected,
                                                   const table_tallies& found) {
    std::vector<witness_mismatch> mismatches;
    for (const auto& [table, tally] : expected) {
        const auto present = found.find(table);
        const table_tally there = present != found.end() ? present->second : table_tally{};
        if (there != tally) {
            mismatches.push_back({table, tally, there});
        }
    }
    return mismatches;
}

std::string describe_mismatch(const witness_mismatch& mismatch) {
    if (mismatch.found.rows != mismatch.expected.rows) {
        return fmt::format("the table {} holds {} row(s) where its witness records {}",
                           mismatch.table, mismatch.found.rows, mismatch.expected.rows);
    }
    return fmt::format("the {} row(s) of the table {} are not those its witness records",
                       mismatch.found.rows, mismatch.table);
}

namespace {

// SQLite's check looks up every row of a table in each of its indexes: with
// the connection's small cache (1 MB) a large file's index pages are read
// from the file again and again (on 100,000 rules about a third of the
// check went to those reads). A few megabytes hold them; the cache goes
// back to its size when the check ends, which frees the pages.
constexpr int whole_check_cache_kib = 8192;

class whole_check_cache {
  public:
    explicit whole_check_cache(sqlite3* db) : db_(db) {
        const statement_handle statement = prepare_statement(db_, "PRAGMA main.cache_size;");
        if (!statement || sqlite3_step(statement.get()) != SQLITE_ROW) {
            return;
        }
        previous_ = sqlite3_column_int64(statement.get(), 0);
        // A size in pages (positive) or in KiB (negative); a larger one stays.
        if (previous_ < 0 && -previous_ < whole_check_cache_kib) {
            raised_ = set(fmt::format("PRAGMA main.cache_size = -{};", whole_check_cache_kib));
        }
    }
    ~whole_check_cache() {
        if (raised_) {
            set(fmt::format("PRAGMA main.cache_size = {};", previous_));
        }
    }
    whole_check_cache(const whole_check_cache&) = delete;
    whole_check_cache& operator=(const whole_check_cache&) = delete;

  private:
    bool set(const std::string& pragma) const noexcept {
        return sqlite3_exec(db_, pragma.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    }

    sqlite3* db_;
    std::int64_t previous_ = 0;
    bool raised_ = false;
};

}  // namespace

QuillmateResult<witness_check> full_check_database(const db_handle& db, bool roomy_cache) {
    std::optional<whole_check_cache> cache;
    if (roomy_cache) {
        cache.emplace(db.get());
    }
    if (auto checked = integrity_check_database(db); !checked) {
        return std::unexpected(checked.error());
    }
    const auto stopped = [] {
        return make_error(QuillmateErrorCode::cancelled, "the check was stopped before its end");
    };
    witness_check result;
    const stoppable_check_scope stoppable{db.get()};
    const witness_reading witness = read_table_witness(db);
    result.state = witness.state;
    // A witness that holds proves the rows alone; otherwise the references
    // between the tables are gathered by the same read.
    std::optional<witness_references> references;
    if (witness.state != witness_state::current) {
        references.emplace();
    }
    auto tallies = tally_tables(db, references ? &*references : nullptr);
    if (file_checks_stopped()) {
        return stopped();
    }
    if (!tallies) {
        return std::unexpected(tallies.error());
    }
    if (witness.state == witness_state::current) {
        const std::vector<witness_mismatch> mismatches =
            compare_with_witness(witness.expected, *tallies);
        if (!mismatches.empty()) {
            std::string found;
            for (const witness_mismatch& mismatch : mismatches) {
                found += found.empty() ? "" : "; ";
                found += describe_mismatch(mismatch);
            }
            return make_error(QuillmateErrorCode::corrupt,
                              fmt::format("rows that do not match their witness ({})", found));
        }
    } else {
        if (const auto missing = references->missing()) {
            return make_error(QuillmateErrorCode::corrupt, *missing);
        }
        if (witness.state == witness_state::damaged) {
            // Told as damage, never as a loss: the rows are proven otherwise
            // and the witness made anew.
            return make_error(QuillmateErrorCode::corrupt, witness.note);
        }
    }
    result.tallies = std::move(*tallies);
    return result;
}

witness_keeping begin_witness_keeping(sqlite3* db) {
    witness_keeping keeping;
    // A witness deferred to this write is made first, while the file is
    // still as the check that read its rows found it.
    if (const std::optional<deferred_witness> deferred = take_deferred_witness(db)) {
        const auto header = read_witness_header(db);
        const db_handle borrowed(db, [](sqlite3*) { return SQLITE_OK; });
        if (header && !header->wal && header->counter == deferred->counter &&
            read_table_witness(borrowed).state != witness_state::current) {
            const int code = execute_witness_sql(db, "SAVEPOINT quillmate_witness;");
            if (code == SQLITE_OK &&
                write_witness_rows(borrowed, deferred->tallies, header->counter) == SQLITE_OK) {
                execute_witness_sql(db, "RELEASE quillmate_witness;");
                QM_LOG_INFO("{}: the rows of its {} tables have a witness from now on",
                            database_file_text(db), deferred->tallies.size());
            } else if (code == SQLITE_OK) {
                execute_witness_sql(db, "ROLLBACK TO quillmate_witness;");
                execute_witness_sql(db, "RELEASE quillmate_witness;");
            }
        }
    }
    const std::set<std::string> installed = witness_installed_triggers(db);
    const auto leave = [&] {
        drop_witness_triggers(db, installed);
        return witness_keeping{};
    };
    if (!witness_main_has_table(db, witness_table_name)) {
        return leave();
    }
    const auto header = read_witness_header(db);
    if (!header || header->wal) {
        return leave();
    }
    {
        const statement_handle statement = prepare_statement(
            db,
            "SELECT count(*), min(change_counter), max(change_counter) FROM main.table_witness "
            "NOT INDEXED;");
        if (!statement || sqlite3_step(statement.get()) != SQLITE_ROW ||
            sqlite3_column_int64(statement.get(), 0) == 0 ||
            sqlite3_column_int64(statement.get(), 1) != sqlite3_column_int64(statement.get(), 2) ||
            sqlite3_column_int64(statement.get(), 1) !=
                static_cast<std::int64_t>(header->counter)) {
            return leave();
        }
    }
    std::vector<std::pair<std::string, std::string>> wanted;
    for (const auto& [table, columns] : witness_present_tables(db)) {
        if (columns.empty()) {
            return leave();
        }
        for (auto& trigger : witness_triggers_of(table, columns)) {
            wanted.push_back(std::move(trigger));
        }
    }
    std::set<std::string> wanted_names;
    for (const auto& [name, sql] : wanted) {
        wanted_names.insert(name);
    }
    if (wanted_names != installed) {
        if (drop_witness_triggers(db, installed) != SQLITE_OK) {
            return leave();
        }
        for (const auto& [name, sql] : wanted) {
            if (const int code = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
                code != SQLITE_OK) {
                QM_LOG_WARN("{}: the witness of its rows cannot be kept: {}",
                            database_file_text(db), connection_error_message(db));
                drop_witness_triggers(db, witness_installed_triggers(db));
                return witness_keeping{};
            }
        }
    }
    // A REPLACE deletes the row it replaces: its trigger runs only so.
    {
        const statement_handle statement = prepare_statement(db, "PRAGMA recursive_triggers;");
        const bool on = statement && sqlite3_step(statement.get()) == SQLITE_ROW &&
                        sqlite3_column_int(statement.get(), 0) != 0;
        if (!on && sqlite3_exec(db, "PRAGMA recursive_triggers = ON;", nullptr, nullptr, nullptr) !=
                       SQLITE_OK) {
            return leave();
        }
    }
    keeping.kept = true;
    keeping.counter = header->counter;
    return keeping;
}

int finish_witness_keeping(sqlite3* db, const witness_keeping& keeping) {
    if (!keeping.kept) {
        return SQLITE_OK;
    }
    const statement_handle statement =
        prepare_statement(db, "UPDATE main.table_witness SET change_counter = ?1;");
    if (!statement) {
        return sqlite3_errcode(db);
    }
    // The commit moves the counter by one (it wraps at 32 bits).
    sqlite3_bind_int64(statement.get(), 1, static_cast<std::uint32_t>(keeping.counter + 1));
    const int code = sqlite3_step(statement.get());
    return code == SQLITE_DONE ? SQLITE_OK : code;
}

QuillmateResult<void> establish_table_witness(const db_handle& db, std::uint32_t checked_counter,
                                              const std::optional<table_tallies>& tallies) {
    sqlite3* connection = db.get();
    const std::string file = database_file_text(connection);
    wait_for_locks(connection);
    if (const int code = sqlite3_exec(connection, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr);
        code != SQLITE_OK) {
        return std::unexpected(sqlite_error(code, connection, "the witness cannot be made"));
    }
    const auto rollback = [&](QuillmateError error) -> QuillmateResult<void> {
        sqlite3_exec(connection, "ROLLBACK;", nullptr, nullptr, nullptr);
        return std::unexpected(std::move(error));
    };
    const auto header = read_witness_header(connection);
    if (!header || header->wal || header->counter != checked_counter) {
        return rollback(QuillmateError{
            QuillmateErrorCode::busy, "the file changed since it was checked; no witness is made"});
    }
    if (read_table_witness(db).state == witness_state::current) {
        sqlite3_exec(connection, "ROLLBACK;", nullptr, nullptr, nullptr);
        return {};
    }
    table_tallies counted;
    if (tallies) {
        counted = *tallies;
    } else {
        auto read = tally_witnessed_tables(db);
        if (!read) {
            return rollback(read.error());
        }
        counted = std::move(*read);
    }
    if (const int code =
            sqlite3_exec(connection, create_witness_table_sql, nullptr, nullptr, nullptr);
        code != SQLITE_OK) {
        return rollback(sqlite_error(code, connection, "the witness cannot be made"));
    }
    // The record checks' column too (an older program's file lacks it): in
    // this transaction, whose counter the witness takes. A column added so
    // is NULL in every row and leaves the digests as they were.
    if (auto added = ensure_record_check_column(db); !added) {
        return rollback(added.error());
    }
    if (const int code =
            sqlite3_exec(connection, "DELETE FROM main.table_witness;", nullptr, nullptr, nullptr);
        code != SQLITE_OK) {
        return rollback(sqlite_error(code, connection, "the witness cannot be made"));
    }
    const statement_handle insert =
        prepare_statement(connection,
                          "INSERT INTO main.table_witness(name, row_count, digest, change_counter) "
                          "VALUES (?1, ?2, ?3, ?4);");
    if (!insert) {
        return rollback(
            sqlite_error(sqlite3_errcode(connection), connection, "the witness cannot be made"));
    }
    for (const auto& [table, tally] : counted) {
        sqlite3_bind_text(insert.get(), 1, table.c_str(), static_cast<int>(table.size()),
                          SQLITE_TRANSIENT);
        sqlite3_bind_int64(insert.get(), 2, tally.rows);
        sqlite3_bind_int64(insert.get(), 3, tally.digest);
        sqlite3_bind_int64(insert.get(), 4, static_cast<std::uint32_t>(checked_counter + 1));
        const int code = sqlite3_step(insert.get());
        sqlite3_reset(insert.get());
        if (code != SQLITE_DONE) {
            return rollback(sqlite_error(code, connection, "the witness cannot be made"));
        }
    }
    if (const int code = sqlite3_exec(connection, "COMMIT;", nullptr, nullptr, nullptr);
        code != SQLITE_OK) {
        return rollback(sqlite_error(code, connection, "the witness cannot be made"));
    }
    QM_LOG_INFO("{}: the rows of its {} tables have a witness from now on", file, counted.size());
    return {};
}

}  // namespace quillmate::internal
