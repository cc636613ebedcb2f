#include "db/QuillmateDBSettings.h"

#include <array>
#include <functional>

#include <boost/json/monotonic_resource.hpp>

#include "db/QuillmateDBLiterals.h"
#include "db/QuillmateDBRead.h"
#include "db/QuillmateDBRowReader.h"
#include "db/QuillmateDBRowWriter.h"
#include "db/QuillmateDBTransaction.h"
#include "json/QuillmateJSONSettings.h"
#include "support/DateTime.h"
#include "support/JsonParse.h"

namespace quillmate {

namespace {

constexpr std::array<std::string_view, 2> synced_directory_keys = {"personal_synced_directories",
                                                                   "team_synced_directories"};

db_handle run_one_statement(db_handle db, std::string_view statement) {
    const std::array statements{statement};
    return internal::run_transaction(std::move(db), statements);
}

QuillmateSetting setting_from_record(const db_record& record) {
    QuillmateSetting setting;
    setting.timestamp = internal::extract_time_stamp(record, "timestamp");
    setting.key = internal::extract_string(record, "key");
    setting.value = internal::extract_string(record, "value");
    return setting;
}

QuillmateStats stats_from_record(const db_record& record) {
    QuillmateStats stats;
    stats.host_uuid = internal::extract_blob_uuid(record, "host_uuid");
    stats.rule_uuid = internal::extract_blob_uuid(record, "rule_uuid");
    stats.rule_timestamp = internal::extract_time_stamp(record, "rule_timestamp");
    stats.begin_timestamp = internal::extract_time_stamp(record, "begin_timestamp");
    stats.end_timestamp = internal::extract_time_stamp(record, "end_timestamp");
    stats.expansion_count =
        internal::extract_integer<unsigned long long>(record, "expansion_count");
    return stats;
}

}  // namespace

db_handle save_settings_to_database(const QuillmateVector<QuillmateSetting>& settings,
                                    db_handle db) {
    if (settings.empty()) {
        return db;
    }
    const std::string statement = internal::make_insert_sql_statement(
        internal::settings_insert_head, settings.begin(), settings.end(), std::identity{});
    return run_one_statement(std::move(db), statement);
}

db_handle delete_settings_from_database(db_handle db) {
    return run_one_statement(std::move(db), internal::delete_settings_sql);
}

QuillmateVector<QuillmateSetting> load_settings_from_database(const db_handle& db,
                                                              const QuillmateModel& /*model*/,
                                                              std::string_view key) {
    if (!db) {
        return {};
    }
    std::string sql = "\nSELECT * FROM settings\n";
    std::string count_sql;
    if (key.empty()) {
        count_sql = internal::count_records_sql("settings");
    } else {
        sql.append(" WHERE key = ");
        sql.append(internal::sqlite_to_string_literal(key));
    }
    sql.append(" ORDER BY timestamp ASC;");
    return internal::load_records<QuillmateSetting>(db, count_sql, sql, setting_from_record);
}

QuillmateUUIDMap<QuillmateDirectory> load_synced_directories_from_database(
    const db_handle& db, const QuillmateModel& model) {
    QuillmateUUIDMap<QuillmateDirectory> directories;
    for (const std::string_view key : synced_directory_keys) {
        const auto rows = load_settings_from_database(db, model, key);
        if (rows.empty()) {
            continue;
        }
        std::array<unsigned char, internal::small_arena_first_block> first_block;
        boost::json::monotonic_resource arena(first_block.data(), first_block.size());
        const boost::json::value document =
            parse_synced_directories_json_string(rows.back().value, &arena);
        for (auto& [uuid, directory] : synced_directories_from_json_value(document, key)) {
            directories.try_emplace(uuid, std::move(directory));
        }
    }
    return directories;
}

db_handle save_stats_to_database(const QuillmateVector<QuillmateStats>& stats, db_handle db) {
    if (stats.empty()) {
        return db;
    }
    const std::string statement = internal::make_insert_sql_statement(
        internal::stats_insert_head, stats.begin(), stats.end(), std::identity{});
    return run_one_statement(std::move(db), statement);
}

QuillmateVector<QuillmateStats> load_stats_from_database(const db_handle& db,
                                                         const QuillmateModel& /*model*/) {
    auto loaded = internal::try_load_stats_from_database(db);
    return loaded ? std::move(*loaded) : QuillmateVector<QuillmateStats>{};
}

namespace internal {

const std::string_view delete_settings_sql = "\nDELETE FROM settings;\n";

const std::string_view settings_insert_head =
    "\nINSERT INTO settings(timestamp,key,value) VALUES\n";

const std::string_view stats_insert_head =
    "\nINSERT INTO expansion_stats(\nrule_uuid,rule_timestamp,host_uuid,\n"
    "begin_timestamp,end_timestamp,expansion_count) VALUES\n";

std::string make_insert_sql_statement(const QuillmateSetting& setting) {
    return literal_row{}.time(setting.timestamp).text(setting.key).text(setting.value).finish();
}

std::string make_insert_sql_statement(const QuillmateStats& stats) {
    return literal_row{}
        .uuid(stats.rule_uuid)
        .time(stats.rule_timestamp)
        .uuid(stats.host_uuid)
        .time(stats.begin_timestamp)
        .time(stats.end_timestamp)
        .integer(stats.expansion_count)
        .finish();
}

QuillmateResult<QuillmateVector<QuillmateStats>> try_load_stats_from_database(const db_handle& db) {
    if (!db) {
        return std::unexpected(read_error(db, SQLITE_MISUSE, "expansion_stats"));
    }
    return try_load_records<QuillmateStats>(db, count_records_sql("expansion_stats"),
                                            "\nSELECT\n* FROM expansion_stats\n;",
                                            stats_from_record, "expansion_stats");
}

}  // namespace internal

}  // namespace quillmate
