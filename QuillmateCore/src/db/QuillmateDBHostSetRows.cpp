#include "db/QuillmateDBHostSetRows.h"

#include <array>
#include <cmath>
#include <limits>
#include <stdexcept>

#include <fmt/format.h>
#include <boost/json/monotonic_resource.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include "db/QuillmateDBLiterals.h"
#include "db/QuillmateDBRecordChecks.h"
#include "db/QuillmateDBRowCheck.h"
#include "db/QuillmateDBRowReader.h"
#include "db/QuillmateDBRowWriter.h"
#include "json/QuillmateJSONStringLists.h"
#include "model/QuillmateInterning.h"
#include "model/QuillmateUUIDs.h"
#include "support/DateTime.h"
#include "support/JsonParse.h"
#include "support/QuillmateLog.h"
#include "support/Urls.h"

namespace quillmate {

namespace json = boost::json;

namespace {

template <typename Map>
std::string map_to_json_text(const Map& map) {
    std::array<unsigned char, internal::small_arena_first_block> first_block;
    json::monotonic_resource arena(first_block.data(), first_block.size());
    return json::serialize(map_to_json_object(map, &arena));
}

// Named after what the messages report as their origin.
QuillmateStringMap<bool> map_from_json_object(const json::object& object) {
    QuillmateStringMap<bool> map;
    map.reserve(object.size());
    for (const auto& member : object) {
        const std::string_view key{member.key().data(), member.key().size()};
        if (!member.value().is_bool()) {
            QM_LOG_WARN("skipping value for key '{}' in map JSON: {}", key,
                        json::make_error_code(json::error::not_bool).message());
            continue;
        }
        map.emplace(std::string{key}, member.value().get_bool());
    }
    return map;
}

QuillmateStringMap<bool> map_from_json_string(std::string_view text) {
    std::array<unsigned char, internal::small_arena_first_block> first_block;
    json::monotonic_resource arena(first_block.data(), first_block.size());
    auto parsed = internal::parse_json_text(text, &arena);
    if (!parsed) {
        QM_LOG_ERROR("parsing string map from JSON failed with error: {}", parsed.error().message);
        return {};
    }
    if (!parsed->is_object()) {
        // Only reached for text in braces that parses to something else,
        // which JSON does not allow; treated like a failed parse.
        return {};
    }
    return map_from_json_object(parsed->get_object());
}

QuillmateHost host_from_record(const db_record& record, string_pool& pool) {
    QuillmateHost host;
    host.uuid = internal::extract_blob_uuid(record, "uuid");
    host.timestamp = internal::extract_time_stamp(record, "timestamp");
    host.base_timestamp = internal::extract_time_stamp(record, "base_timestamp", host.timestamp);
    host.name = internal::extract_packed_text(record, pool, "name");
    host.user_name = internal::extract_packed_text(record, pool, "user_name");
    host.location = internal::extract_packed_text(record, pool, "location");
    host.user_id = internal::extract_packed_text(record, pool, "user_id");
    host.enabled = internal::extract_flag(record, "enabled");
    host.deleted = internal::extract_flag(record, "deleted");
    return host;
}

QuillmateSet set_from_record(const db_record& record, string_pool& pool) {
    QuillmateSet set;
    set.uuid = internal::extract_blob_uuid(record, "uuid");
    set.timestamp = internal::extract_time_stamp(record, "timestamp");
    set.base_timestamp = internal::extract_time_stamp(record, "base_timestamp", set.timestamp);
    set.external_id = internal::extract_string_view(record, pool, "external_id");
    set.host_uuid = internal::extract_blob_uuid(record, "host_uuid");
    set.owner_id = internal::extract_packed_text(record, pool, "owner_id");
    set.name = internal::extract_packed_text(record, pool, "name");
    set.rank = internal::extract_floating_point<double>(record, "rank");
    set.rule_type = internal::extract_string_view(record, pool, "rule_type");
    set.purpose = internal::extract_string_view(record, pool, "purpose");
    set.common_prefix = internal::extract_string_view(record, pool, "common_prefix");
    set.common_suffix = internal::extract_string_view(record, pool, "common_suffix");
    set.feedback_sound = internal::extract_string_view(record, pool, "feedback_sound");
    set.description = internal::extract_packed_text(record, pool, "description");
    set.import_timestamp = internal::extract_time_stamp(record, "import_timestamp");
    set.publication_timestamp = internal::extract_time_stamp(record, "publication_timestamp");
    set.publication_recommended_interval_secs =
        internal::extract_integer<unsigned int>(record, "publication_recommended_interval_secs");
    set.publication_file_path =
        internal::extract_string_view(record, pool, "publication_file_path");
    set.publication_script_path =
        internal::extract_string_view(record, pool, "publication_script_path");
    set.publication_url =
        internal::read_url_column(record, "publication_url", "QuillmateSet", set.uuid);
    set.keywords = internal::extract_string_view_vector(record, pool, "keywords");
    set.applications = QuillmateStringMap<bool>{{"*", true}};
    if (const auto* applications = record.find("applications")) {
        set.applications = internal::applications_from_column_text(applications->second.bytes);
    }
    set.macros = internal::extract_string_view_map(record, pool, "macros");
    init_options(set, internal::extract_string_view_vector(record, pool, "options"));
    set.enabled = internal::extract_flag(record, "enabled");
    set.deleted = internal::extract_flag(record, "deleted");
    return set;
}

// A row whose fields do not give the check written with it is not read (the
// reader skips a row whose conversion throws, and says why); rows written
// before sets carried their check are read as they are.
void verify_set_check(const db_record& record, const QuillmateSet& set,
                      const std::filesystem::path& file, std::size_t& damaged) {
    static constexpr std::array<std::string_view, 2> identities = {"uuid", "host_uuid"};
    if (internal::stored_row_sound(record, identities, internal::set_row_columns,
                                   internal::row_check_reals::millionths,
                                   [&] { return internal::set_record_check(set); })) {
        return;
    }
    ++damaged;
    internal::note_damaged_version(file, "sets", set.uuid, set.timestamp);
    internal::note_damaged_records(
        file, "sets", damaged,
        fmt::format("{}\tthe set's record is damaged and was not read", uuid_to_string(set.uuid)));
    throw std::runtime_error(fmt::format(
        "a damaged set record is not read (its fields do not match their check; stored as {})",
        uuid_to_string(set.uuid)));
}

constexpr std::string_view hosts_select_head =
    "\nSELECT\ntimestamp, base_timestamp, enabled, deleted,\nuuid, name, user_name, location, "
    "user_id\nFROM hosts\n";
constexpr std::string_view sets_select_head = "\nSELECT\n* FROM sets\n";

}  // namespace

std::string map_to_json_string(const QuillmateStringMap<bool>& map) {
    return map_to_json_text(map);
}

std::string map_to_json_string(const QuillmateStringMap<std::string_view>& map) {
    return map_to_json_text(map);
}

QuillmateVector<QuillmateHost> load_hosts_from_database(
    const db_handle& db, const QuillmateModel& model, QuillmateVector<QuillmateMetaData> metadata) {
    auto loaded =
        internal::try_load_hosts_from_database(db, model, *model.string_pool, std::move(metadata));
    return loaded ? std::move(*loaded) : QuillmateVector<QuillmateHost>{};
}

QuillmateVector<QuillmateSet> load_sets_from_database(const db_handle& db,
                                                      const QuillmateModel& model,
                                                      QuillmateVector<QuillmateMetaData> metadata) {
    auto loaded =
        internal::try_load_sets_from_database(db, model, *model.string_pool, std::move(metadata));
    return loaded ? std::move(*loaded) : QuillmateVector<QuillmateSet>{};
}

namespace internal {

const std::string_view hosts_insert_head =
    "\nINSERT INTO hosts(uuid,timestamp,base_timestamp,name,user_name,\n"
    "location,user_id,enabled,deleted) VALUES\n";

const std::string_view sets_insert_head =
    "\nINSERT INTO sets(\n"
    "uuid,timestamp,base_timestamp,external_id,host_uuid,owner_id,\n"
    "name,rule_type,purpose,common_prefix,common_suffix,\n"
    "feedback_sound,description,import_timestamp,\n"
    "publication_timestamp,publication_recommended_interval_secs,publication_file_path,\n"
    "publication_script_path,publication_url,keywords,applications,macros,\n"
    "rank,options,enabled,deleted,record_check) VALUES\n";

std::string make_insert_sql_statement(const QuillmateHost& host) {
    return literal_row{}
        .uuid(host.uuid)
        .time(host.timestamp)
        .time(host.base_timestamp)
        .packed(host.name)
        .packed(host.user_name)
        .packed(host.location)
        .packed(host.user_id)
        .flag(host.enabled)
        .flag(host.deleted)
        .finish();
}

std::string make_insert_sql_statement(const QuillmateSet& set) {
    row_check_builder check{row_check_reals::millionths};
    return literal_row{&check}
        .uuid(set.uuid)
        .time(set.timestamp)
        .time(set.base_timestamp)
        .text(set.external_id)
        .uuid(set.host_uuid)
        .packed(set.owner_id)
        .packed(set.name)
        .text(set.rule_type)
        .text(set.purpose)
        .text(set.common_prefix)
        .text(set.common_suffix)
        .text(set.feedback_sound)
        .packed(set.description)
        .time(set.import_timestamp)
        .time(set.publication_timestamp)
        .count(set.publication_recommended_interval_secs)
        .text(set.publication_file_path)
        .text(set.publication_script_path)
        .url(set.publication_url)
        .string_list(set.keywords)
        .string_map(set.applications)
        .string_map(set.macros)
        .rank(set.rank, "QuillmateSet", set.uuid)
        .string_list(get_options(set))
        .flag(set.enabled)
        .flag(set.deleted)
        .row_check()
        .finish();
}

QuillmateResult<QuillmateVector<QuillmateHost>> try_load_hosts_from_database(
    const db_handle& db, const QuillmateModel& model, string_pool& pool,
    QuillmateVector<QuillmateMetaData> metadata) {
    return try_load_record_kind<QuillmateHost>(
        db, "hosts", hosts_select_head, model.hosts, metadata,
        [&pool](const db_record& record) { return host_from_record(record, pool); });
}

QuillmateResult<QuillmateVector<QuillmateSet>> try_load_sets_from_database(
    const db_handle& db, const QuillmateModel& model, string_pool& pool,
    QuillmateVector<QuillmateMetaData> metadata) {
    const std::filesystem::path file = get_database_path(db);
    std::size_t damaged = 0;
    return try_load_record_kind<QuillmateSet>(
        db, "sets", sets_select_head, model.sets, metadata,
        [&pool, &file, &damaged](const db_record& record) {
            QuillmateSet set = set_from_record(record, pool);
            verify_set_check(record, set, file, damaged);
            return set;
        },
        true);
}

damaged_row damaged_row_of(const db_record& record) {
    damaged_row row;
    const auto* entry = record.find("damaged_row_id");
    const std::int64_t* rowid =
        entry != nullptr ? std::get_if<std::int64_t>(&entry->second.number) : nullptr;
    row.rowid = rowid != nullptr ? *rowid : -1;
    if (const auto* uuid = record.find("uuid"); uuid != nullptr) {
        row.uuid = std::string{uuid->second.bytes};
    }
    return row;
}

std::vector<damaged_row> damaged_set_rows(const db_handle& db, string_pool& pool) {
    const std::filesystem::path file = get_database_path(db);
    std::size_t damaged = 0;
    std::vector<damaged_row> rows;
    const auto loaded = try_load_records<QuillmateSet>(
        db, {}, std::string{damaged_rows_select_head} + "sets NOT INDEXED;",
        [&pool, &file, &damaged, &rows](const db_record& record) {
            QuillmateSet set = set_from_record(record, pool);
            try {
                verify_set_check(record, set, file, damaged);
            } catch (const std::runtime_error&) {
                rows.push_back(damaged_row_of(record));
                throw;
            }
            return set;
        },
        "sets");
    return rows;
}

table_scan_outcome scan_checked_set_rows(const db_handle& db, string_pool& pool,
                                         const checked_row_sink& sink) {
    const std::filesystem::path file = get_database_path(db);
    std::size_t damaged = 0;
    return scan_checked_records_past_damage(
        db, "sets",
        [&](const db_record& record) {
            verify_set_check(record, set_from_record(record, pool), file, damaged);
        },
        sink);
}

std::size_t count_damaged_set_records(const db_handle& db, string_pool& pool) {
    return damaged_set_rows(db, pool).size();
}

QuillmateStringMap<bool> applications_from_column_text(std::string_view text) {
    if (text.empty()) {
        return QuillmateStringMap<bool>{{"*", true}};
    }
    if (text.front() == '{' && text.back() == '}') {
        return map_from_json_string(text);
    }
    if (text.front() == '[' && text.back() == ']') {
        string_pool names;
        QuillmateStringMap<bool> map;
        for (const std::string_view name : vector_from_json_string(text, names)) {
            map.emplace(std::string{name}, true);
        }
        return map;
    }
    return QuillmateStringMap<bool>{{"*", true}};
}

}  // namespace internal

}  // namespace quillmate
