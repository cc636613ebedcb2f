#include "json/QuillmateJSONSettings.h"

#include <fmt/format.h>
#include <boost/json/serialize.hpp>

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "json/QuillmateJSONPayloadSupport.h"
#include "json/QuillmateJSONPropertyChecks.h"
#include "model/QuillmateInterning.h"
#include "model/QuillmateUUIDs.h"
#include "support/DateTime.h"
#include "support/JsonParse.h"
#include "support/QuillmateLog.h"

namespace quillmate {

namespace json = boost::json;
using namespace internal;

namespace {

constexpr QuillmateDirectoryKind synced_kinds[] = {
    QuillmateDirectoryKind::personal_synced_directories,
    QuillmateDirectoryKind::team_synced_directories,
};

std::string verify_directory_sets(const json::value& sets, std::string_view path) {
    if (!sets.is_array()) {
        return fmt::format("{}/sets is not an array\n", path);
    }
    std::string errors;
    const json::array& array = sets.get_array();
    for (std::size_t index = 0; index < array.size(); ++index) {
        const json::value& element = array[index];
        if (!element.is_string()) {
            errors += fmt::format("{}/sets/{} string expected but is: {}\n", path, index,
                                  kind_name(element));
        } else if (!string_is_uuid(as_view(element.get_string()))) {
            errors += fmt::format("{}/sets/{} valid UUID expected but is: {}\n", path, index,
                                  as_view(element.get_string()));
        }
    }
    return errors;
}

std::string verify_directory(const json::value& element, std::string_view path) {
    if (!element.is_object()) {
        return fmt::format("{} object expected but is: {}\n", path, kind_name(element));
    }
    const json::object& object = element.get_object();
    std::string errors = expect_uuid_properties(object, path, {"uuid"});
    errors += expect_timestamp_properties(object, path, {"timestamp"});
    errors += expect_string_properties(object, path, {"synced_dir", "label"});
    if (object.contains("synced_dir_mode")) {
        errors +=
            expect_string_property_with_values(object, path, "synced_dir_mode", {"r", "rw"}, true);
    }
    if (const json::value* sets = object.if_contains("sets")) {
        errors += verify_directory_sets(*sets, path);
    }
    return errors;
}

std::string string_member(const json::object& object, std::string_view key) {
    return std::string(as_view(object.at(as_json_view(key)).as_string()));
}

QuillmateDirectory directory_from_json_object(const json::object& object,
                                              QuillmateDirectoryKind kind) {
    QuillmateDirectory directory;
    directory.uuid = uuid_from_string(as_view(object.at("uuid").as_string()));
    directory.timestamp = from_utc_iso_time_stamp(as_view(object.at("timestamp").as_string()));
    directory.label = string_member(object, "label");
    directory.synced_dir = string_member(object, "synced_dir");
    directory.kind = kind;
    directory.synced_dir_mode = QuillmateDirectoryOption::rw;
    if (const json::value* mode = object.if_contains("synced_dir_mode")) {
        directory.synced_dir_mode = directory_option_from_string(as_view(mode->as_string()));
    }
    if (const json::value* sets = object.if_contains("sets")) {
        for (const json::value& set : sets->as_array()) {
            directory.sets.insert(uuid_from_string(as_view(set.as_string())));
        }
    }
    return directory;
}

// Hash containers iterate in an order that changes from run to run; sorted
// by UUID, the same directories always give the same stored text.
std::vector<QuillmateUUID> sorted_uuids(const QuillmateUUIDSet& uuids) {
    std::vector<QuillmateUUID> sorted(uuids.begin(), uuids.end());
    std::sort(sorted.begin(), sorted.end());
    return sorted;
}

json::object directory_to_json_object(const QuillmateDirectory& directory,
                                      const json::storage_ptr& storage) {
    json::array sets(storage);
    sets.reserve(directory.sets.size());
    for (const QuillmateUUID& set : sorted_uuids(directory.sets)) {
        sets.emplace_back(as_json_view(uuid_to_string(set)));
    }
    json::object object(storage);
    object.reserve(6);
    object.emplace("uuid", as_json_view(uuid_to_string(directory.uuid)));
    object.emplace("timestamp",
                   as_json_view(to_utc_iso_time_stamp_str_millis(directory.timestamp)));
    object.emplace("label", as_json_view(directory.label));
    object.emplace("synced_dir", as_json_view(directory.synced_dir));
    if (directory_is_team_synced_readonly(directory) ||
        directory_is_team_synced_readwrite(directory)) {
        object.emplace("synced_dir_mode", as_json_view(to_string(directory.synced_dir_mode)));
    }
    object.emplace("sets", std::move(sets));
    return object;
}

}  // namespace

// ----------------------------------------------- synced-directory lists

json::value parse_synced_directories_json_string(std::string_view text, json::storage_ptr storage) {
    auto parsed = parse_json_text(text, storage);
    if (!parsed) {
        QM_LOG_ERROR("parsing QuillmateSyncedDirectory from JSON failed with error: {}",
                     parsed.error().message);
        return failed_parse_value(parsed.error().message, std::move(storage));
    }
    return std::move(*parsed);
}

std::string verify_synced_directories_json_string(std::string_view text) {
    return verify_json_text(text, parse_synced_directories_json_string,
                            verify_synced_directories_json_value);
}

std::string verify_synced_directories_json_value(const json::value& document) {
    if (!document.is_array()) {
        return "/ is not an array\n";
    }
    std::string errors;
    const json::array& array = document.get_array();
    for (std::size_t index = 0; index < array.size(); ++index) {
        errors += verify_directory(array[index], fmt::format("/{}", index));
    }
    return errors;
}

QuillmateUUIDMap<QuillmateDirectory> synced_directories_from_json_value(
    const json::value& document, std::string_view kind_text) {
    QuillmateUUIDMap<QuillmateDirectory> directories;
    if (!document.is_array()) {
        return directories;
    }
    const QuillmateDirectoryKind kind = directory_kind_from_string(kind_text);
    try {
        for (const json::value& element : document.get_array()) {
            if (!element.is_object()) {
                continue;
            }
            QuillmateDirectory directory = directory_from_json_object(element.get_object(), kind);
            const QuillmateUUID uuid = directory.uuid;
            directories.try_emplace(uuid, std::move(directory));
        }
    } catch (const std::exception& error) {
        QM_LOG_ERROR("converting QuillmateSyncedDirectory from JSON failed with error: {}",
                     error.what());
        directories.clear();
    }
    return directories;
}

json::value synced_directories_to_json_value(
    const QuillmateUUIDMap<QuillmateDirectory>& directories, json::storage_ptr storage) {
    std::vector<const QuillmateDirectory*> sorted;
    sorted.reserve(directories.size());
    for (const auto& entry : directories) {
        sorted.push_back(&entry.second);
    }
    std::sort(
        sorted.begin(), sorted.end(),
        [](const QuillmateDirectory* a, const QuillmateDirectory* b) { return a->uuid < b->uuid; });
    json::array array(storage);
    array.reserve(sorted.size());
    for (const QuillmateDirectory* directory : sorted) {
        array.emplace_back(directory_to_json_object(*directory, storage));
    }
    return json::value(std::move(array));
}

std::string synced_directories_to_json_string(
    const QuillmateUUIDMap<QuillmateDirectory>& directories) {
    TransientArena arena;
    return json::serialize(synced_directories_to_json_value(directories, arena.storage()));
}

// --------------------------------------------------------------- settings

QuillmateVector<QuillmateSetting> settings_from_json_string(std::string_view text) {
    TransientArena arena;
    auto parsed = parse_json_text(text, arena.storage());
    if (!parsed) {
        QM_LOG_ERROR("parsing QuillmateSetting from JSON failed with error: {}",
                     parsed.error().message);
        return {};
    }
    return settings_from_json_value(*parsed);
}

QuillmateVector<QuillmateSetting> settings_from_json_value(const json::value& document) {
    if (!document.is_object()) {
        return {};
    }
    const json::object& object = document.get_object();
    try {
        const TimeStamp now = current_time_stamp();
        QuillmateVector<QuillmateSetting> settings;
        settings.reserve(object.size());
        for (const auto& member : object) {
            if (member.key().empty()) {
                QM_LOG_WARN("skipping empty settings key");
                continue;
            }
            // Parsed text never holds one, but a value built in memory could,
            // and the serializer would store it as a bare word that no reader
            // takes back.
            if (contains_non_finite_number(member.value())) {
                throw std::invalid_argument(fmt::format(
                    "value of key '{}' holds a number that is not finite", as_view(member.key())));
            }
            settings.push_back(QuillmateSetting{now, std::string(as_view(member.key())),
                                                json::serialize(member.value())});
        }
        return settings;
    } catch (const std::exception& error) {
        QM_LOG_ERROR("converting QuillmateSetting from JSON failed with error: {}", error.what());
        return {};
    }
}

json::object setting_to_json_value(const QuillmateSetting& setting, json::storage_ptr storage) {
    json::object object(storage);
    auto parsed = parse_json_text(setting.value, storage);
    if (parsed) {
        object.emplace(as_json_view(setting.key), std::move(*parsed));
    } else {
        QM_LOG_ERROR("parsing QuillmateSettings value from JSON failed with error: {}",
                     parsed.error().message);
        object.emplace(as_json_view(setting.key), as_json_view(setting.value));
    }
    return object;
}

json::object settings_to_json_value(std::span<const QuillmateSetting> settings,
                                    json::storage_ptr storage) {
    json::object merged(storage);
    merged.reserve(settings.size());
    for (const QuillmateSetting& setting : settings) {
        for (auto& member : setting_to_json_value(setting, storage)) {
            merged.insert_or_assign(member.key(), std::move(member.value()));
        }
    }
    for (auto member = merged.begin(); member != merged.end();) {
        if (member->value().is_null()) {
            member = merged.erase(member);
        } else {
            ++member;
        }
    }
    return merged;
}

// ----------------------------------- directories as settings and back

QuillmateVector<QuillmateSetting> settings_from_synced_directories(
    const QuillmateUUIDMap<QuillmateDirectory>& directories) {
    const TimeStamp now = current_time_stamp();
    QuillmateVector<QuillmateSetting> settings;
    for (const QuillmateDirectoryKind kind : synced_kinds) {
        QuillmateUUIDMap<QuillmateDirectory> of_kind;
        for (const auto& [uuid, directory] : directories) {
            if (directory.kind == kind) {
                of_kind.emplace(uuid, directory);
            }
        }
        settings.push_back(QuillmateSetting{now, std::string(to_string(kind)),
                                            synced_directories_to_json_string(of_kind)});
    }
    return settings;
}

QuillmateResult<QuillmateDirectoryUpdate> synced_directories_from_settings(
    const QuillmateVector<QuillmateSetting>& settings) {
    QuillmateDirectoryUpdate update;
    for (const QuillmateDirectoryKind kind : synced_kinds) {
        const std::string_view key = to_string(kind);
        const QuillmateSetting* setting = nullptr;
        for (const QuillmateSetting& candidate : settings) {
            if (candidate.key == key) {
                setting = &candidate;
                break;
            }
        }
        if (setting == nullptr || setting->value.empty()) {
            continue;
        }
        TransientArena arena;
        const json::value document =
            parse_synced_directories_json_string(setting->value, arena.storage());
        if (document.is_null()) {
            continue;
        }
        const std::string errors = verify_synced_directories_json_value(document);
        if (!errors.empty()) {
            std::string message = fmt::format("{} JSON verification failed:\n{}", key, errors);
            QM_LOG_ERROR("{}", message);
            return make_error(QuillmateErrorCode::invalid_argument, std::move(message));
        }
        update.emplace(std::string(key), synced_directories_from_json_value(document, key));
    }
    return update;
}

}  // namespace quillmate
