#include "import/QuillmateImportExportQset.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <exception>
#include <fstream>
#include <limits>
#include <optional>

#include <fmt/format.h>
#include <boost/json/monotonic_resource.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "db/QuillmateDBBlobsRead.h"
#include "import/QuillmateImportFramework.h"
#include "import/QuillmateQsetFile.h"
#include "json/QuillmateJSONWriteModel.h"
#include "model/QuillmateModelConstruction.h"
#include "model/QuillmateModelFilters.h"
#include "model/QuillmateUUIDs.h"
#include "support/DateTime.h"
#include "support/JsonParse.h"
#include "support/QuillmateLog.h"
#include "support/Utf.h"

namespace quillmate {

namespace fs = std::filesystem;

namespace {

std::unexpected<QuillmateError> export_error(QuillmateErrorCode code, std::string message) {
    QM_LOG_ERROR("{}", message);
    return make_error(code, std::move(message));
}

// Foreign and caller text is read strictly: no comments, no trailing commas.
std::optional<boost::json::value> parse_strict(std::string_view text,
                                               const boost::json::storage_ptr& storage) {
    boost::json::parse_options options;
    options.max_depth = 32;
    boost::system::error_code error;
    auto value = boost::json::parse(text, error, storage, options);
    if (error || internal::contains_non_finite_number(value)) {
        return std::nullopt;
    }
    return value;
}

// A JSON number as signed 64-bit: unsigned bit for bit, doubles truncated
// toward zero and held inside the range.
std::int64_t number_as_int64(const boost::json::value& value) {
    if (value.is_int64())
        return value.get_int64();
    if (value.is_uint64())
        return static_cast<std::int64_t>(value.get_uint64());
    const double number = std::trunc(value.get_double());
    if (!(number > -9223372036854775808.0))
        return std::numeric_limits<std::int64_t>::min();
    if (number >= 9223372036854775808.0)
        return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(number);
}

bool path_is_within(const fs::path& path, const fs::path& folder) {
    auto folder_it = folder.begin();
    auto path_it = path.begin();
    for (; folder_it != folder.end(); ++folder_it, ++path_it) {
        if (folder_it->empty())
            continue;  // the trailing separator of "dir/"
        if (path_it == path.end() || *path_it != *folder_it)
            return false;
    }
    return true;
}

// Writes the bytes to a temporary file beside `target`, flushes them to the
// disk and renames the file over the target: readers see the old file or
// the complete new one, never a partial one.
QuillmateResult<void> write_file_atomically(const fs::path& target, std::string_view bytes) {
    std::string temporary = target.string() + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        return export_error(
            QuillmateErrorCode::io,
            fmt::format("qset export failed, can't create file {}", target.string()));
    }
    bool ok = ::fchmod(fd, 0644) == 0;
    for (std::size_t written = 0; ok && written < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
            written += static_cast<std::size_t>(n);
    }
    ok = ok && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    ok = ok && ::rename(temporary.c_str(), target.c_str()) == 0;
    if (!ok) {
        ::unlink(temporary.c_str());
        return export_error(
            QuillmateErrorCode::io,
            fmt::format("qset export failed, writing to {} failed", target.string()));
    }
    return {};
}

}  // namespace

std::string json_string_field(const boost::json::object& object, std::string_view key) {
    const auto* value = object.if_contains(key);
    return value != nullptr && value->is_string() ? std::string(value->get_string())
                                                  : std::string();
}

bool json_flag_is_set(const boost::json::object& object, std::string_view key) {
    const auto* value = object.if_contains(key);
    return value != nullptr && value->is_bool() && value->get_bool();
}

fs::path path_from_utf8(std::string_view text) {
    return fs::path(std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

std::string truncate_code_points(std::string_view text, std::size_t max) {
    const auto code_points = internal::utf8_to_utf32(text);
    if (!code_points || code_points->size() <= max) {
        return std::string(text);
    }
    return internal::utf32_to_utf8(std::u32string_view(*code_points).substr(0, max))
        .value_or(std::string());
}

std::int64_t sanitize_exported_set(boost::json::object& set) {
    for (const std::string_view key :
         {"publication_file_path", "publication_script_path", "publication_url",
          "publication_recommended_interval_secs", "publication_timestamp", "host_uuid"}) {
        set.erase(key);
    }
    std::int64_t live = 0;
    std::int64_t deleted = 0;
    if (auto* rules = set.if_contains("rules"); rules != nullptr && rules->is_array()) {
        for (auto& element : rules->get_array()) {
            if (!element.is_object())
                continue;
            auto& rule = element.get_object();
            if (json_flag_is_set(rule, "deleted")) {
                boost::json::object stub(rule.storage());
                for (const std::string_view key :
                     {"uuid", "set_uuid", "timestamp", "base_timestamp"}) {
                    if (const auto* value = rule.if_contains(key))
                        stub[key] = *value;
                }
                stub["deleted"] = true;
                rule = std::move(stub);
                ++deleted;
            } else {
                rule.erase("host_uuid");
                ++live;
            }
        }
    }
    set["rules_count"] = live;
    set["deleted_rules_count"] = deleted;
    return live;
}

QuillmateResult<std::string> export_qset(const QuillmateModel& model,
                                         QuillmateExpansionCacheViews caches,
                                         std::span<const fs::path> core_folders,
                                         std::string_view set_uuids_json,
                                         std::string_view options_json, std::string_view path) {
    using Code = QuillmateErrorCode;
    if (!internal::is_valid_utf8(set_uuids_json))
        return export_error(Code::invalid_argument,
                            "invalid set UUIDs JSON: invalid UTF8 input encoding");
    if (!internal::is_valid_utf8(options_json))
        return export_error(Code::invalid_argument,
                            "invalid export options JSON: invalid UTF8 input encoding");
    if (!internal::is_valid_utf8(path))
        return export_error(Code::invalid_argument,
                            "invalid export file path: invalid UTF8 input encoding");
    if (path.empty())
        return export_error(Code::invalid_argument, "no export file path given");

    boost::json::monotonic_resource arena(internal::small_arena_first_block);
    const boost::json::storage_ptr storage(&arena);

    const auto uuids_value = parse_strict(set_uuids_json, storage);
    if (!uuids_value || !uuids_value->is_array())
        return export_error(Code::invalid_argument,
                            "invalid set UUIDs JSON: expected an array of UUID strings");
    QuillmateUUIDSet uuids;
    for (const auto& element : uuids_value->get_array()) {
        if (!element.is_string())
            return export_error(Code::invalid_argument,
                                "invalid set UUIDs JSON: array must contain UUID strings");
        const auto uuid = parse_record_uuid("set", element.get_string());
        if (!uuid)
            return export_error(uuid.error().code, uuid.error().message);
        uuids.insert(*uuid);
    }
    if (uuids.empty())
        return export_error(Code::invalid_argument, "no sets selected for export");

    QsetHeader header;
    if (!options_json.empty()) {
        const auto options = parse_strict(options_json, storage);
        if (!options || !options->is_object())
            return export_error(Code::invalid_argument,
                                "invalid export options JSON: expected an object");
        const auto& object = options->get_object();
        header.generator = json_string_field(object, "generator");
        if (std::string url = json_string_field(object, "redirect_url"); !url.empty())
            header.redirect_url = std::move(url);
        // Fractions are cut rather than refused, as every reader of the
        // header does.
        if (const auto* interval = object.if_contains("check_interval");
            interval && interval->is_number())
            header.check_interval = static_cast<std::uint32_t>(number_as_int64(*interval));
    }

    // The target is settled before any work: the core's own files are never
    // overwritten, and only a regular file is replaced.
    std::error_code error;
    const fs::path target = fs::absolute(path_from_utf8(path), error);
    if (error)
        return export_error(Code::io,
                            fmt::format("qset export failed, can't create file {}", path));
    const auto status = fs::symlink_status(target, error);
    if (fs::exists(status) && !fs::is_regular_file(status))
        return export_error(
            Code::invalid_argument,
            fmt::format("qset export failed, {} is not a regular file", target.string()));
    const fs::path canonical_target = fs::weakly_canonical(target, error);
    for (const auto& folder : core_folders) {
        std::error_code folder_error;
        const fs::path canonical_folder = fs::weakly_canonical(fs::absolute(folder), folder_error);
        if (!folder.empty() && !folder_error && !error &&
            path_is_within(canonical_target, canonical_folder)) {
            return export_error(
                Code::invalid_argument,
                fmt::format("qset export failed, {} lies in the application's own data folders",
                            target.string()));
        }
    }

    try {
        QuillmateModel filtered = model_filter_by_uuid(model, uuids);
        if (filtered.sets.empty())
            return export_error(Code::not_found, "none of the selected sets exist");
        for (const auto& [uuid, rule] : filtered.rules) {
            if (rule_is_deleted(filtered, rule) || filtered.expansions.contains(rule.expansion_sha))
                continue;
            if (auto data = load_compressed_expansion_data_from_database(rule, model)) {
                filtered.expansions.emplace(rule.expansion_sha,
                                            QuillmateExpansion{std::move(*data)});
            } else {
                QM_LOG_WARN(
                    "qset export: expansion data for rule {} {} is unavailable, exporting "
                    "reference only",
                    uuid_to_string(rule.uuid), rule.abbreviation);
            }
        }
        boost::json::value model_json = model_to_json_value(filtered, caches, storage);
        auto* sets = model_json.is_object() ? model_json.get_object().if_contains("sets") : nullptr;
        if (sets == nullptr || !sets->is_array())
            return export_error(Code::internal, "qset export failed, model produced no sets array");

        boost::json::array payload_sets(storage);
        std::int64_t rule_count = 0;
        for (auto& element : sets->get_array()) {
            if (!element.is_object() || json_flag_is_set(element.get_object(), "deleted"))
                continue;
            auto& set = element.get_object();
            const std::int64_t live = sanitize_exported_set(set);
            rule_count += live;
            header.sets.push_back(QsetManifestEntry{
                .uuid = json_string_field(set, "uuid"),
                .name = truncate_code_points(json_string_field(set, "name"), 256),
                .description = truncate_code_points(json_string_field(set, "description"), 512),
                .timestamp = json_string_field(set, "timestamp"),
                .rule_count = live,
            });
            payload_sets.emplace_back(std::move(set));
        }
        if (payload_sets.empty())
            return export_error(Code::not_found,
                                "all selected sets are deleted, nothing to export");

        boost::json::object payload(storage);
        payload["format_version"] = 1;
        payload["sets"] = std::move(payload_sets);
        header.publication_date = to_utc_iso_time_stamp_str_millis(current_time_stamp());
        const std::string file_bytes = encode_qset(boost::json::serialize(payload), header);

        if (auto written = write_file_atomically(target, file_bytes); !written)
            return std::unexpected(written.error());

        QM_LOG_INFO("qset export done: {} set(s), {} rule(s) -> {}", header.sets.size(), rule_count,
                    target.string());
        boost::json::object result(storage);
        result["path"] = target.string();
        result["set_count"] = header.sets.size();
        result["rule_count"] = rule_count;
        result["payload_hash"] = header.payload_hash;
        result["publication_date"] = header.publication_date;
        return boost::json::serialize(result);
    } catch (const std::exception& exception) {
        return export_error(Code::internal,
                            fmt::format("qset export failed, {}", exception.what()));
    }
}

}  // namespace quillmate

#include "db/QuillmateDBConnection.h"
#include "db/QuillmateDBModel.h"
#include "json/QuillmateJSONReadModel.h"
#include "model/QuillmateModelFingerPrints.h"
#include "model/QuillmateModelMerge.h"

namespace quillmate {

namespace {

std::unexpected<QuillmateError> import_error(QuillmateErrorCode code, std::string message) {
    QM_LOG_ERROR("{}", message);
    return make_error(code, std::move(message));
}

// What export strips must not come in either: publication paths name
// scripts and files of the sender's machine, the host UUID names the
// sender's machine.
void strip_foreign_keys(boost::json::object& set) {
    for (const std::string_view key :
         {"publication_file_path", "publication_script_path", "publication_url",
          "publication_recommended_interval_secs", "publication_timestamp", "host_uuid"}) {
        set.erase(key);
    }
    if (auto* rules = set.if_contains("rules"); rules != nullptr && rules->is_array()) {
        for (auto& rule : rules->get_array()) {
            if (rule.is_object())
                rule.get_object().erase("host_uuid");
        }
    }
}

// A record the file carries without a UUID of the canonical form loses the
// key: the model reader then gives it the UUID of the local record with the
// same finger print (the rule or set a former import of the file made), or
// a new one. A malformed UUID read as a fresh random one each time would add
// the same rules again with every import.
void drop_malformed_uuids(boost::json::object& set) {
    const auto drop = [](boost::json::object& record) {
        const auto* uuid = record.if_contains("uuid");
        if (uuid != nullptr && (!uuid->is_string() || !string_is_uuid(uuid->get_string())))
            record.erase("uuid");
    };
    drop(set);
    if (auto* rules = set.if_contains("rules"); rules != nullptr && rules->is_array()) {
        for (auto& rule : rules->get_array()) {
            if (rule.is_object())
                drop(rule.get_object());
        }
    }
}

// Whether a rule of the file says nothing the local rule does not already
// say: only its time stamps and host may differ.
bool same_rule_content(const QuillmateRule& file, const QuillmateRule& local) {
    return file.abbreviation == local.abbreviation && file.expansion_sha == local.expansion_sha &&
           file.rank == local.rank && file.expand_option == local.expand_option &&
           file.case_option == local.case_option && file.chain_option == local.chain_option &&
           file.enabled == local.enabled && file.deleted == local.deleted &&
           file.abbreviation_is_regex == local.abbreviation_is_regex &&
           file.expansion_type == local.expansion_type && file.set_uuid() == local.set_uuid() &&
           file.extras.description() == local.extras.description() &&
           file.extras.external_id() == local.extras.external_id();
}

bool same_set_content(const QuillmateSet& file, const QuillmateSet& local) {
    return file.name == local.name && file.description == local.description &&
           file.external_id == local.external_id && file.rule_type == local.rule_type &&
           file.purpose == local.purpose && file.common_prefix == local.common_prefix &&
           file.common_suffix == local.common_suffix &&
           file.feedback_sound == local.feedback_sound && file.rank == local.rank &&
           file.expand_option == local.expand_option && file.case_option == local.case_option &&
           file.chain_option == local.chain_option && file.access_option == local.access_option &&
           file.permission_option == local.permission_option &&
           file.quicksearch_inclusion_option == local.quicksearch_inclusion_option &&
           file.enabled == local.enabled && file.deleted == local.deleted &&
           file.keywords == local.keywords && file.applications == local.applications &&
           file.macros == local.macros;
}

}  // namespace

std::optional<qset_conflict_policy> qset_conflict_policy_from_string(std::string_view text) {
    if (text == "skip-existing")
        return qset_conflict_policy::skip_existing;
    if (text == "overwrite-older")
        return qset_conflict_policy::overwrite_older;
    if (text == "overwrite-always")
        return qset_conflict_policy::overwrite_always;
    if (text == "always-new")
        return qset_conflict_policy::always_new;
    return std::nullopt;
}

QuillmateResult<QuillmateImportResult> import_qset_into(QuillmateImportTarget& target,
                                                        std::string_view path,
                                                        std::string_view options_json) {
    using Code = QuillmateErrorCode;
    if (!internal::is_valid_utf8(path))
        return import_error(Code::invalid_argument,
                            "invalid .qset file path: invalid UTF8 input encoding");
    if (!internal::is_valid_utf8(options_json))
        return import_error(Code::invalid_argument,
                            "invalid import options JSON: invalid UTF8 input encoding");
    if (path.empty())
        return import_error(Code::invalid_argument, "no .qset file path given");

    boost::json::monotonic_resource arena(internal::small_arena_first_block);
    const boost::json::storage_ptr storage(&arena);

    std::optional<QuillmateUUIDSet> filter;
    auto policy = qset_conflict_policy::overwrite_older;
    if (!options_json.empty()) {
        const auto options = parse_strict(options_json, storage);
        if (!options || !options->is_object())
            return import_error(Code::invalid_argument,
                                "invalid import options JSON: expected an object");
        const auto& object = options->get_object();
        if (const auto* uuids = object.if_contains("set_uuids")) {
            if (!uuids->is_array())
                return import_error(
                    Code::invalid_argument,
                    "invalid import options JSON: set_uuids must be an array of UUID strings");
            filter.emplace();
            for (const auto& element : uuids->get_array()) {
                if (!element.is_string())
                    return import_error(
                        Code::invalid_argument,
                        "invalid import options JSON: set_uuids must contain UUID strings");
                const auto uuid = parse_record_uuid("set", element.get_string());
                if (!uuid)
                    return import_error(uuid.error().code, uuid.error().message);
                filter->insert(*uuid);
            }
        }
        if (const std::string name = json_string_field(object, "conflict_policy"); !name.empty()) {
            const auto parsed = qset_conflict_policy_from_string(name);
            if (!parsed)
                return import_error(Code::invalid_argument,
                                    fmt::format("unknown conflict policy {}", name));
            policy = *parsed;
        }
    }

    std::error_code error;
    const fs::path file = fs::absolute(path_from_utf8(path), error);
    if (error || !fs::is_regular_file(file, error))
        return import_error(Code::not_found,
                            fmt::format("can't import, {} doesn't exist", file.string()));
    // Whatever the flags claim, no valid file is larger than its header
    // limit plus the payload limit.
    const std::uint64_t size = fs::file_size(file, error);
    if (error ||
        size > qset_import_max_header_size + qset_preamble_size + qset_import_max_payload_size)
        return import_error(Code::too_large, fmt::format("can't import .qset file, {}",
                                                         to_string(qset_error::payload_too_large)));
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return import_error(Code::io, fmt::format("can't read .qset file {}", file.string()));
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    try {
        const auto decoded = decode_qset(bytes, {.max_header_size = qset_import_max_header_size,
                                                 .max_payload_size = qset_import_max_payload_size});
        if (!decoded)
            return import_error(Code::corrupt, fmt::format("can't import .qset file, {}",
                                                           to_string(decoded.error())));
        auto payload = parse_strict(decoded->payload, storage);
        if (!payload || !payload->is_object())
            return import_error(Code::corrupt, "can't import .qset file, malformed payload");
        auto& root = payload->get_object();
        const auto* version = root.if_contains("format_version");
        if (version == nullptr || !version->is_number())
            return import_error(Code::corrupt,
                                "can't import .qset file, missing payload format version");
        if (const std::int64_t number = number_as_int64(*version); number >= 2)
            return import_error(
                Code::unsupported,
                fmt::format("can't import .qset file, unsupported payload format version {}",
                            number));
        auto* sets = root.if_contains("sets");
        if (sets == nullptr || !sets->is_array())
            return import_error(Code::corrupt, "can't import .qset file, payload has no sets");

        const TimeStamp now = current_time_stamp();
        boost::json::array chosen(storage);
        for (auto& element : sets->get_array()) {
            if (!element.is_object())
                continue;
            if (filter) {
                const std::string uuid = json_string_field(element.get_object(), "uuid");
                if (!string_is_uuid(uuid) || !filter->contains(uuid_from_string(uuid)))
                    continue;
            }
            strip_foreign_keys(element.get_object());
            drop_malformed_uuids(element.get_object());
            chosen.push_back(std::move(element));
        }
        if (chosen.empty())
            return import_error(Code::not_found, "no matching sets to import");

        boost::json::object document(storage);
        document["timestamp"] = to_utc_iso_time_stamp_str_millis(now);
        document["host_uuid"] = uuid_to_string(target.model.host_uuid);
        document["sets"] = std::move(chosen);
        QuillmateFingerPrintMap finger_prints = make_sync_finger_print_map(target.model);
        auto file_model = model_from_json_value(document, target.model.string_pool, finger_prints);
        if (!file_model)
            return import_error(Code::corrupt,
                                "can't import .qset file, the sets it holds are not valid");

        QuillmateModel working = target.model;
        // What the database receives: exactly the records this run stores.
        QuillmateModel changes = make_empty_model(working.host_uuid, working.string_pool);
        QuillmateImportResult result;
        result.uuid = generate_uuid();
        result.timestamp = now;

        boost::unordered_flat_map<QuillmateUUID, std::vector<QuillmateRule>,
                                  boost::hash<QuillmateUUID>>
            rules_by_set;
        for (const auto& [uuid, rule] : file_model->rules)
            rules_by_set[rule.set_uuid()].push_back(rule);

        for (auto [set_uuid, set] : file_model->sets) {
            std::vector<QuillmateRule> rules = std::move(rules_by_set[set_uuid]);
            QuillmateImportSetResult entry;
            entry.set_uuid = set.uuid;
            entry.set_name = set.name;
            // A time stamp from the future would win every later merge. It
            // is taken as the time of the import; an import of the same file
            // later then finds the file's records newer than what the first
            // one stored, so unchanged records are told by their content.
            const bool set_from_future = set.timestamp > now;
            set.timestamp = std::min(set.timestamp, now);
            set.base_timestamp = std::min(set.base_timestamp, now);

            const auto local_set = working.sets.find(set.uuid);
            const bool set_exists = local_set != working.sets.end();
            if (set_exists && !local_set->second.deleted &&
                policy == qset_conflict_policy::skip_existing) {
                entry.skipped_count = static_cast<std::int32_t>(rules.size());
                for (const QuillmateRule& rule : rules) {
                    if (entry.skipped_rules.size() >= kNamedAlreadyPresentRules)
                        break;
                    if (!rule.deleted)
                        entry.skipped_rules.push_back({rule.abbreviation, "the set is there already"});
                }
                result.total_skipped_count += entry.skipped_count;
                result.imported_sets.push_back(std::move(entry));
                continue;
            }
            if (set_exists && local_set->second.deleted)
                set.timestamp = now;
            if (policy == qset_conflict_policy::always_new) {
                set.uuid = generate_uuid();
                entry.set_uuid = set.uuid;
            }
            const auto owner = working.sets.find(set.uuid);
            set.host_uuid = owner != working.sets.end() && !owner->second.deleted
                                ? owner->second.host_uuid
                                : working.host_uuid;

            std::int32_t live_count = 0;
            std::int32_t deleted_count = 0;
            for (auto& rule : rules) {
                (rule.deleted ? deleted_count : live_count) += 1;
                const bool rule_from_future = rule.timestamp > now;
                rule.timestamp = std::min(rule.timestamp, now);
                rule.base_timestamp = std::min(rule.base_timestamp, now);
                rule.extras.set_set_uuid(set.uuid);
                if (policy == qset_conflict_policy::always_new)
                    rule.uuid = generate_uuid();
                auto local = working.rules.find(rule.uuid);
                // A UUID only names the same rule inside the same set: a
                // file must not move or overwrite a rule of another set.
                if (local != working.rules.end() && local->second.set_uuid() != set.uuid) {
                    rule.uuid = generate_uuid();
                    local = working.rules.end();
                }
                const bool exists = local != working.rules.end();
                const bool live = exists && !rule_is_deleted(working, local->second);
                if (rule.deleted && !live) {
                    ++entry.skipped_count;
                    continue;
                }
                if (exists && !live && !rule.deleted)
                    rule.timestamp = now;
                if (policy == qset_conflict_policy::overwrite_older && live &&
                    (rule.timestamp <= local->second.timestamp ||
                     (rule_from_future && same_rule_content(rule, local->second)))) {
                    ++entry.skipped_count;
                    if (entry.skipped_rules.size() < kNamedAlreadyPresentRules)
                        entry.skipped_rules.push_back(
                            {rule.abbreviation, "the set holds this rule already, as new or newer"});
                    continue;
                }
                // The database keeps the newest version of a record, so a
                // replacement that is not newer than what it replaces takes
                // the time of the import.
                if (live && rule.timestamp <= local->second.timestamp)
                    rule.timestamp = now;
                if (!working.expansions.contains(rule.expansion_sha)) {
                    if (const auto data = file_model->expansions.find(rule.expansion_sha);
                        data != file_model->expansions.end())
                        working.expansions.emplace(data->first, data->second);
                }
                if (!rule.deleted && !working.expansions.contains(rule.expansion_sha)) {
                    QM_LOG_WARN(
                        "qset import: expansion data for rule {} {} is unavailable, skipping",
                        uuid_to_string(rule.uuid), rule.abbreviation);
                    ++entry.skipped_count;
                    continue;
                }
                rule.extras.set_host_uuid(live ? local->second.host_uuid() : working.host_uuid);
                if (const auto data = working.expansions.find(rule.expansion_sha);
                    data != working.expansions.end())
                    changes.expansions.insert_or_assign(data->first, data->second);
                changes.rules.insert_or_assign(rule.uuid, rule);
                working.rules.insert_or_assign(rule.uuid, std::move(rule));
                ++entry.imported_count;
            }
            set.rules_count = live_count;
            set.deleted_rules_count = deleted_count;

            const auto present = working.sets.find(set.uuid);
            bool store = true;
            if (policy == qset_conflict_policy::overwrite_older && present != working.sets.end() &&
                !present->second.deleted)
                store = set.timestamp > present->second.timestamp &&
                        !(set_from_future && same_set_content(set, present->second));
            else if (present != working.sets.end() && !present->second.deleted &&
                     set.timestamp <= present->second.timestamp)
                set.timestamp = now;
            if (store) {
                changes.sets.insert_or_assign(set.uuid, set);
                working.sets.insert_or_assign(set.uuid, set);
            }
            result.total_imported_count += entry.imported_count;
            result.total_skipped_count += entry.skipped_count;
            result.imported_sets.push_back(std::move(entry));
        }

        if (!target.database_dir.empty() && (!changes.sets.empty() || !changes.rules.empty())) {
            db_handle db = open_database(target.database_dir, false);
            if (db)
                db = save_model_update_to_database(changes, std::move(db));
            if (!db)
                return import_error(Code::database,
                                    fmt::format("qset import failed, the host database in {} could "
                                                "not be written",
                                                target.database_dir.string()));
        }
        working.rules_by_group_cache.invalidate();
        target.model = std::move(working);
        QM_LOG_INFO("qset import done: {} imported, {} skipped across {} set(s)",
                    result.total_imported_count, result.total_skipped_count,
                    result.imported_sets.size());
        return result;
    } catch (const std::exception& exception) {
        return import_error(Code::internal,
                            fmt::format("qset import failed, {}", exception.what()));
    }
}

}  // namespace quillmate
