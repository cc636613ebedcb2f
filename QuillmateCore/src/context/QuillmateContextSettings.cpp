#include "context/QuillmateContextSettings.h"

#include <mutex>

#include <boost/json/monotonic_resource.hpp>
#include <boost/json/serialize.hpp>

#include "context/QuillmateContext.h"
#include "context/QuillmateContextLoad.h"
#include "context/QuillmateContextLocalWrite.h"
#include "context/QuillmateContextPaths.h"
#include "db/QuillmateDBSettings.h"
#include "json/QuillmateJSONSettings.h"
#include "support/JsonParse.h"
#include "support/QuillmateError.h"
#include "support/QuillmateLog.h"
#include "support/Substrings.h"
#include "support/Utf.h"

namespace quillmate {

namespace {

std::filesystem::path settings_folder(const internal::QuillmateContext& context) {
    return internal::quillmate_host_path(context.local_directory, context.host_uuid);
}

// The current settings of `key` (all keys for the empty key) as one object.
boost::json::object read_settings(const internal::QuillmateContext& context, std::string_view key,
                                  boost::json::storage_ptr storage) {
    const auto folder = settings_folder(context);
    if (folder.empty()) {
        return boost::json::object(storage);
    }
    const db_handle db = open_database(folder, true);
    if (!db) {
        return boost::json::object(storage);
    }
    const auto rows = load_settings_from_database(db, context.model, key);
    return settings_to_json_value(std::span<const QuillmateSetting>(rows.data(), rows.size()),
                                  storage);
}

// Settings live in the local database but are no part of the model: the
// stored versions read before (by the start's check, or the last save) still
// hold, and the file state moves on with our own write.
void remember_own_settings_write(internal::QuillmateContext& context,
                                 const std::filesystem::path& folder, const db_handle& db,
                                 const std::optional<database_file_state>& before) {
    internal::remember_own_write_beside_the_records(context, folder, get_database_path(db).string(),
                                                    before, get_database_file_state(db));
}

}  // namespace

std::string get_local_setting(std::string_view key) {
    auto& context = internal::current_context();
    if (!context.initialized) {
        QM_LOG_ERROR("{}", not_initialized_message);
        return std::string{not_initialized_message};
    }
    const std::lock_guard lock(context.mutex);
    boost::json::monotonic_resource arena(internal::small_arena_first_block);
    boost::json::object settings = read_settings(context, key, &arena);
    if (const auto* value = settings.if_contains(key)) {
        return boost::json::serialize(*value);
    }
    return "null";
}

std::string get_all_local_settings() {
    auto& context = internal::current_context();
    if (!context.initialized) {
        QM_LOG_ERROR("{}", not_initialized_message);
        return std::string{not_initialized_message};
    }
    const std::lock_guard lock(context.mutex);
    boost::json::monotonic_resource arena(internal::small_arena_first_block);
    return boost::json::serialize(read_settings(context, {}, &arena));
}

int update_local_settings(std::string_view json) {
    auto& context = internal::current_context();
    if (!context.initialized) {
        QM_LOG_ERROR("{}", not_initialized_message);
        return -1;
    }
    if (!internal::is_valid_utf8(json)) {
        QM_LOG_ERROR("invalid settings input JSON: invalid UTF8 input encoding");
        return -1;
    }
    if (json.starts_with("\xEF\xBB\xBF")) {
        QM_LOG_ERROR("invalid settings input JSON: UTF8 begins with BOM");
        return -1;
    }
    internal::wait_for_local_start_check(context);
    const std::lock_guard lock(context.mutex);
    const auto folder = settings_folder(context);
    if (folder.empty()) {
        return 0;
    }
    const QuillmateVector<QuillmateSetting> rows = settings_from_json_string(json);
    if (rows.empty()) {
        return 0;
    }
    auto [db, before, refusal] = internal::take_local_write_connection(context, folder);
    if (!db) {
        return -1;  // nothing was stored, so no count may be answered
    }
    db = save_settings_to_database(rows, std::move(db));
    if (!db) {
        QM_LOG_WARN("saving settings to database {} failed", get_database_path(folder).string());
        return -1;
    }
    remember_own_settings_write(context, folder, db, before);
    internal::return_local_write_connection(context, folder, std::move(db), before);
    return static_cast<int>(rows.size());
}

bool delete_all_local_settings() {
    auto& context = internal::current_context();
    if (!context.initialized) {
        QM_LOG_ERROR("{}", not_initialized_message);
        return false;
    }
    internal::wait_for_local_start_check(context);
    const std::lock_guard lock(context.mutex);
    const auto folder = settings_folder(context);
    if (folder.empty()) {
        return false;
    }
    auto [db, before, refusal] = internal::take_local_write_connection(context, folder);
    if (!db) {
        return false;  // nothing was deleted
    }
    db = delete_settings_from_database(std::move(db));
    if (!db) {
        QM_LOG_WARN("deleted settings from database {} failed", get_database_path(folder).string());
        return false;
    }
    remember_own_settings_write(context, folder, db, before);
    internal::return_local_write_connection(context, folder, std::move(db), before);
    return true;
}

}  // namespace quillmate
