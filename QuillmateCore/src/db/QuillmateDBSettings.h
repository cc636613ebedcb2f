#pragma once
// The two tables of a database that hold no versioned records: `settings`,
// the history of the core's local settings (a key with a JSON value per row,
// the newest row of a key being its value; two keys hold the synced-directory
// lists), and `expansion_stats`, the accumulating expansion counts.
#include <cstddef>
#include <string>
#include <string_view>

#include "db/QuillmateDBConnection.h"
#include "db/QuillmateDBRowWriter.h"
#include "model/QuillmateModelDirectories.h"
#include "model/QuillmateRecords.h"

namespace quillmate {

// Appends one row per setting in one transaction; an empty list runs
// nothing and gives the connection back. Any refused row (an empty key, a
// value that is not JSON) fails the whole call.
db_handle save_settings_to_database(const QuillmateVector<QuillmateSetting>& settings,
                                    db_handle db);

// Removes every setting of every key.
db_handle delete_settings_from_database(db_handle db);

// The rows of `key`, or of every key when it is empty, oldest first.
QuillmateVector<QuillmateSetting> load_settings_from_database(const db_handle& db,
                                                              const QuillmateModel& model,
                                                              std::string_view key);

// The directories the newest values of "personal_synced_directories" and
// "team_synced_directories" list; a directory in both keeps its personal
// entry.
QuillmateUUIDMap<QuillmateDirectory> load_synced_directories_from_database(
    const db_handle& db, const QuillmateModel& model);

// Appends one row per record in one transaction; an empty list runs nothing.
db_handle save_stats_to_database(const QuillmateVector<QuillmateStats>& stats, db_handle db);

// Every statistics row.
QuillmateVector<QuillmateStats> load_stats_from_database(const db_handle& db,
                                                         const QuillmateModel& model);

namespace internal {

// "\nDELETE FROM settings;\n"
extern const std::string_view delete_settings_sql;

extern const std::string_view settings_insert_head;
extern const std::string_view stats_insert_head;

std::string make_insert_sql_statement(const QuillmateSetting& setting);
std::string make_insert_sql_statement(const QuillmateStats& stats);

// The whole INSERT of a range of records: the head, the tuples joined by
// ",\n", then ";"; the empty text for an empty range.
template <typename Iterator, typename Projection>
std::string make_insert_sql_statement(std::string_view head, Iterator first, Iterator last,
                                      Projection projection) {
    return join_insert_tuples(head, first, last, [&projection](const auto& element) {
        return make_insert_sql_statement(projection(element));
    });
}

// Every statistics row, or why the load failed.
QuillmateResult<QuillmateVector<QuillmateStats>> try_load_stats_from_database(const db_handle& db);

}  // namespace internal

}  // namespace quillmate
