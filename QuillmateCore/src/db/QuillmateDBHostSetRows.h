#pragma once
// Rows of the tables `hosts` and `sets` in both directions, and what every
// record loader shares: the choice between the current version of every
// record and exactly the versions a model lacks.
//
// Writers give the parenthesised value tuple of one row as SQL literal text;
// the model save puts the tuples of all its records behind the table's
// INSERT head. Loaders read rows into records whose texts live in the string
// pool of the model they are loaded for.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/storage_ptr.hpp>
#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/url/url.hpp>

#include "db/QuillmateDBConnection.h"
#include "db/QuillmateDBRead.h"
#include "db/QuillmateDBRecord.h"
#include "db/QuillmateDBScanPastDamage.h"
#include "db/QuillmateDBVersions.h"
#include "model/QuillmateRecords.h"

namespace quillmate {

// The compact JSON text of the map: one member per entry in ascending byte
// order of the keys; "{}" for an empty map.
std::string map_to_json_string(const QuillmateStringMap<bool>& map);
std::string map_to_json_string(const QuillmateStringMap<std::string_view>& map);

// Loaders. When the model holds records of the kind, only the listed
// versions it lacks (or holds older) are read, and nothing at all when it
// lacks none; otherwise the metadata is ignored and the current version of
// every record is read. Texts go into the model's string pool. A failed load
// gives an empty list (the try_ forms below tell it apart).
QuillmateVector<QuillmateHost> load_hosts_from_database(
    const db_handle& db, const QuillmateModel& model, QuillmateVector<QuillmateMetaData> metadata);
QuillmateVector<QuillmateSet> load_sets_from_database(const db_handle& db,
                                                      const QuillmateModel& model,
                                                      QuillmateVector<QuillmateMetaData> metadata);

namespace internal {

// The value tuples "(...)" of one row, without a statement terminator.
std::string make_insert_sql_statement(const QuillmateHost& host);
std::string make_insert_sql_statement(const QuillmateSet& set);

// INSERT heads; the model save appends the tuples, joined by ",\n", and ";".
extern const std::string_view hosts_insert_head;
extern const std::string_view sets_insert_head;

// The loaders with a failed load reported with its reason, interning into
// `pool` (the pool of the model the records are meant for).
QuillmateResult<QuillmateVector<QuillmateHost>> try_load_hosts_from_database(
    const db_handle& db, const QuillmateModel& model, string_pool& pool,
    QuillmateVector<QuillmateMetaData> metadata);
// Reads every set row of the file through the table itself; the number
// whose fields no longer give their check, or which rows.
std::size_t count_damaged_set_records(const db_handle& db, string_pool& pool);
std::vector<damaged_row> damaged_set_rows(const db_handle& db, string_pool& pool);

// Every stored set row read through the table past damaged pages as the
// load reads it, each handed with whether it passes its record check.
table_scan_outcome scan_checked_set_rows(const db_handle& db, string_pool& pool,
                                         const checked_row_sink& sink);

// "SELECT rowid AS damaged_row_id, * FROM ": the head of a read of a whole
// table that names each row it finds damaged.
inline constexpr std::string_view damaged_rows_select_head =
    "SELECT rowid AS damaged_row_id, * FROM ";
damaged_row damaged_row_of(const db_record& record);
QuillmateResult<QuillmateVector<QuillmateSet>> try_load_sets_from_database(
    const db_handle& db, const QuillmateModel& model, string_pool& pool,
    QuillmateVector<QuillmateMetaData> metadata);

// Reads an `applications` column text: an object of booleans, a list of
// names (each active), or anything else the default {"*": true}.
QuillmateStringMap<bool> applications_from_column_text(std::string_view text);

// The two statements a record loader runs; an empty count text skips the
// count.
struct record_rows_query {
    std::string count_sql;
    std::string select_sql;
};

// The rows a loader of `table` reads, given the model's map of that kind:
// with records, the metadata entries the map does not cover (no value when
// none is left, so nothing is read); without, every row of the table read
// through the table itself, never through an index (a damaged index would
// hide rows), of which keep_current_versions then keeps the current
// version of each record. `select_head` is the table's SELECT up to its
// WHERE clause.
template <typename RecordMap>
std::optional<record_rows_query> choose_record_rows(std::string_view table,
                                                    std::string_view select_head,
                                                    const RecordMap& records,
                                                    QuillmateVector<QuillmateMetaData>& metadata) {
    if (!records.empty()) {
        remove_outdated_meta_data(metadata, records);
        if (metadata.empty()) {
            return std::nullopt;
        }
        std::string select{select_head};
        select.append(to_uuid_timestamp_list(metadata));
        return record_rows_query{std::string{}, std::move(select)};
    }
    std::string select{select_head};
    select.append(" NOT INDEXED;");
    return record_rows_query{capacity_by_rowid_sql(table), std::move(select)};
}

// Keeps the current version of each record (the greatest timestamp; of
// equal ones the first read), in the order read.
template <typename Record>
void keep_current_versions(QuillmateVector<Record>& records) {
    boost::unordered_flat_map<QuillmateUUID, std::size_t, boost::hash<QuillmateUUID>> newest;
    newest.reserve(records.size());
    bool superseded = false;
    std::vector<bool> kept(records.size(), true);
    for (std::size_t i = 0; i < records.size(); ++i) {
        const auto [found, inserted] = newest.try_emplace(records[i].uuid, i);
        if (inserted) {
            continue;
        }
        superseded = true;
        if (records[i].timestamp > records[found->second].timestamp) {
            kept[found->second] = false;
            found->second = i;
        } else {
            kept[i] = false;
        }
    }
    if (!superseded) {
        return;
    }
    std::size_t out = 0;
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (kept[i]) {
            if (out != i) {
                records[out] = std::move(records[i]);
            }
            ++out;
        }
    }
    records.erase(records.begin() + static_cast<std::ptrdiff_t>(out), records.end());
}

// Loads the rows choose_record_rows names, converting each with `convert`.
// With `past_damage`, a read of every stored version passes over damaged
// pages instead of failing as a whole (QuillmateDBScanPastDamage.h).
template <typename Record, typename RecordMap, typename Convert>
QuillmateResult<QuillmateVector<Record>> try_load_record_kind(
    const db_handle& db, std::string_view table, std::string_view select_head,
    const RecordMap& records, QuillmateVector<QuillmateMetaData>& metadata, Convert convert,
    bool past_damage = false) {
    if (!db) {
        return std::unexpected(read_error(db, SQLITE_MISUSE, table));
    }
    const bool every_record = records.empty();
    QuillmateResult<QuillmateVector<Record>> loaded;
    if (every_record && past_damage) {
        loaded = try_load_table_past_damage<Record>(db, table, std::move(convert));
    } else {
        const auto query = choose_record_rows(table, select_head, records, metadata);
        if (!query) {
            return QuillmateVector<Record>{};
        }
        loaded = try_load_records<Record>(db, query->count_sql, query->select_sql,
                                          std::move(convert), table);
    }
    if (loaded && every_record) {
        keep_current_versions(*loaded);
    }
    return loaded;
}

}  // namespace internal

}  // namespace quillmate
