#include "import/QuillmateImportExportQset.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <exception>
#include <limits>
#include <optional>

#include <fmt/format.h>
#include <boost/json/monotonic_resource.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "db/QuillmateDBBlobsRead.h"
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
        const std::string_view text = element.get_string();
        if (!string_is_uuid(text))
            return export_error(Code::invalid_argument,
                                fmt::format("set UUID {} is malformed", text));
        uuids.insert(uuid_from_string(text));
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
