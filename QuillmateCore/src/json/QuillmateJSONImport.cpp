#include "json/QuillmateJSONImport.h"

#include <fmt/format.h>

#include <stdexcept>

#include "json/QuillmateJSONPayloadSupport.h"
#include "json/QuillmateJSONPropertyChecks.h"
#include "model/QuillmateUUIDs.h"
#include "support/DateTime.h"
#include "support/JsonParse.h"
#include "support/QuillmateLog.h"
#include "support/Utf.h"

namespace quillmate {

namespace json = boost::json;
using namespace internal;

namespace {

bool is_integer(const json::value& value) {
    return value.is_int64() || value.is_uint64();
}

std::string verify_skipped_lines(const json::object& set, std::string_view set_path) {
    const std::string path = fmt::format("{}/skipped_lines", set_path);
    const json::value* lines = set.if_contains("skipped_lines");
    if (lines == nullptr) {
        return fmt::format("{} integer array expected\n", path);
    }
    if (!lines->is_array()) {
        return fmt::format("{} integer array expected but is: {}\n", path, kind_name(*lines));
    }
    std::string errors;
    const json::array& array = lines->get_array();
    for (std::size_t index = 0; index < array.size(); ++index) {
        if (!is_integer(array[index])) {
            errors += fmt::format("{}/{} integer expected but is: {}\n", path, index,
                                  kind_name(array[index]));
        }
    }
    return errors;
}

// The lists of named rules: "skipped_rules" (required) and "disabled_rules"
// (optional, written only by importers that leave rules disabled).
std::string verify_named_rules(const json::object& set, std::string_view set_path,
                               std::string_view key, bool required) {
    const std::string path = fmt::format("{}/{}", set_path, key);
    const json::value* rules = set.if_contains(key);
    if (rules == nullptr) {
        return required ? fmt::format("{} array expected\n", path) : std::string{};
    }
    if (!rules->is_array()) {
        return fmt::format("{} array expected but is: {}\n", path, kind_name(*rules));
    }
    std::string errors;
    const json::array& array = rules->get_array();
    for (std::size_t index = 0; index < array.size(); ++index) {
        const std::string rule_path = fmt::format("{}/{}", path, index);
        if (array[index].is_object()) {
            errors += expect_string_properties(array[index].get_object(), rule_path,
                                               {"abbreviation", "reason"});
        } else {
            errors += fmt::format("{} is not an object\n", rule_path);
        }
    }
    return errors;
}

std::string verify_imported_set(const json::value& element, std::string_view path) {
    if (!element.is_object()) {
        return fmt::format("{} is not an object\n", path);
    }
    const json::object& set = element.get_object();
    std::string errors = expect_uuid_properties(set, path, {"set_uuid"});
    errors += expect_string_properties(set, path, {"set_name"});
    errors += expect_integer_properties(set, path, {"imported_count", "skipped_count"});
    errors += verify_skipped_lines(set, path);
    errors += verify_named_rules(set, path, "skipped_rules", true);
    errors += verify_named_rules(set, path, "disabled_rules", false);
    return errors;
}

json::array named_rules_to_json_value(const QuillmateVector<QuillmateImportSkippedRule>& rules,
                                      const json::storage_ptr& storage) {
    json::array array(storage);
    array.reserve(rules.size());
    for (const QuillmateImportSkippedRule& rule : rules) {
        json::object named(storage);
        named.reserve(2);
        named.emplace("abbreviation", as_json_view(rule.abbreviation));
        named.emplace("reason", as_json_view(rule.reason));
        array.emplace_back(std::move(named));
    }
    return array;
}

json::object imported_set_to_json_value(const QuillmateImportSetResult& set,
                                        const json::storage_ptr& storage) {
    json::array skipped_lines(storage);
    skipped_lines.reserve(set.skipped_lines.size());
    for (const std::int32_t line : set.skipped_lines) {
        skipped_lines.emplace_back(line);
    }
    json::object object(storage);
    object.reserve(7);
    object.emplace("set_uuid", as_json_view(uuid_to_string(set.set_uuid)));
    object.emplace("set_name", as_json_view(set.set_name));
    object.emplace("imported_count", set.imported_count);
    object.emplace("skipped_count", set.skipped_count);
    object.emplace("skipped_lines", std::move(skipped_lines));
    object.emplace("skipped_rules", named_rules_to_json_value(set.skipped_rules, storage));
    // Only importers that leave rules disabled write the key, so results
    // of the others keep their documented shape.
    if (!set.disabled_rules.empty()) {
        object.emplace("disabled_rules", named_rules_to_json_value(set.disabled_rules, storage));
    }
    return object;
}

}  // namespace

// ------------------------------------------------------ CSV import options

json::value parse_import_options_json_string(std::string_view text, json::storage_ptr storage) {
    auto parsed = parse_json_text(text, storage);
    if (!parsed) {
        QM_LOG_ERROR("parsing CSVFormat from JSON failed with error: {}", parsed.error().message);
        return failed_parse_value(parsed.error().message, std::move(storage));
    }
    return std::move(*parsed);
}

std::string verify_import_options_json_string(std::string_view text) {
    return verify_json_text(text, parse_import_options_json_string,
                            verify_import_options_json_value);
}

std::string verify_import_options_json_value(const json::value& document) {
    if (!document.is_object()) {
        return "/ is not an object\n";
    }
    const json::object& object = document.get_object();
    std::string errors = expect_string_property_with_values(object, "", "value_separator",
                                                            {"comma", "semicolon"}, false);
    errors += expect_optional_boolean_properties(object, "", {"has_header"});
    return errors;
}

std::optional<CsvFormat> import_options_from_json_value(const json::value& document) {
    try {
        const json::object& object = document.as_object();
        CsvFormat format = guessing_csv_format();
        // Named columns mean that no row is a header.
        format.column_names = {"abbreviation", "expansion"};
        format.header_row = kCsvNoHeaderRow;
        format.case_insensitive_names = true;
        if (const json::value* separator = object.if_contains("value_separator")) {
            const std::string_view text = as_view(separator->as_string());
            if (text == "comma") {
                format.delimiters = {','};
            } else if (text == "semicolon") {
                format.delimiters = {';'};
            }
        }
        if (const json::value* has_header = object.if_contains("has_header")) {
            format.header_row = has_header->as_bool() ? 0 : kCsvNoHeaderRow;
            format.column_names.clear();
        }
        return format;
    } catch (const std::exception& error) {
        QM_LOG_ERROR("converting CSVFormat from JSON failed with error: {}", error.what());
        return std::nullopt;
    }
}

// --------------------------------------------- options of other importers

std::string verify_ignored_import_options_json(std::string_view options_json,
                                               std::string_view importer_name) {
    if (options_json.empty()) {
        return {};
    }
    if (!internal::is_valid_utf8(options_json)) {
        return fmt::format("invalid {} import options JSON: invalid UTF8 input encoding",
                           importer_name);
    }
    if (options_json.starts_with("\xEF\xBB\xBF")) {
        return fmt::format("invalid {} import options JSON: UTF8 begins with BOM", importer_name);
    }
    TransientArena arena;
    const auto parsed = parse_json_text(options_json, arena.storage());
    if (!parsed) {
        return fmt::format("invalid {} import options JSON: {}", importer_name,
                           parsed.error().message);
    }
    if (!parsed->is_object()) {
        return fmt::format("invalid {} import options JSON: expected a JSON object", importer_name);
    }
    const json::object& object = parsed->get_object();
    if (!object.empty()) {
        std::string keys;
        for (const auto& member : object) {
            if (!keys.empty()) {
                keys += ", ";
            }
            keys += as_view(member.key());
        }
        QM_LOG_WARN("{} import ignores unsupported import options: {}", importer_name, keys);
    }
    return {};
}

// ----------------------------------------------------------- import result

json::value parse_import_result_json_string(std::string_view text, json::storage_ptr storage) {
    auto parsed = parse_json_text(text, storage);
    if (!parsed) {
        QM_LOG_ERROR("parsing QuillmateCSVImportResult from JSON failed with error: {}",
                     parsed.error().message);
        return failed_parse_value(parsed.error().message, std::move(storage));
    }
    return std::move(*parsed);
}

std::string verify_import_result_json_string(std::string_view text) {
    return verify_json_text(text, parse_import_result_json_string, verify_import_result_json_value);
}

std::string verify_import_result_json_value(const json::value& document) {
    if (!document.is_object()) {
        return "/ is not an object\n";
    }
    const json::object& object = document.get_object();
    std::string errors = expect_uuid_properties(object, "", {"uuid"});
    errors += expect_timestamp_properties(object, "", {"timestamp"});
    errors +=
        expect_integer_properties(object, "", {"total_imported_count", "total_skipped_count"});

    const json::value* sets = object.if_contains("imported_sets");
    if (sets == nullptr) {
        return errors + "/imported_sets array expected\n";
    }
    if (!sets->is_array()) {
        return errors + fmt::format("/imported_sets array expected but is: {}\n", kind_name(*sets));
    }
    const json::array& array = sets->get_array();
    for (std::size_t index = 0; index < array.size(); ++index) {
        errors += verify_imported_set(array[index], fmt::format("/imported_sets/{}", index));
    }
    return errors;
}

json::object import_result_to_json_value(const QuillmateImportResult& result,
                                         json::storage_ptr storage) {
    json::array sets(storage);
    sets.reserve(result.imported_sets.size());
    for (const QuillmateImportSetResult& set : result.imported_sets) {
        sets.emplace_back(imported_set_to_json_value(set, storage));
    }
    json::object object(storage);
    object.reserve(5);
    object.emplace("uuid", as_json_view(uuid_to_string(result.uuid)));
    object.emplace("timestamp", as_json_view(to_utc_iso_time_stamp_str_millis(result.timestamp)));
    object.emplace("total_imported_count", result.total_imported_count);
    object.emplace("total_skipped_count", result.total_skipped_count);
    object.emplace("imported_sets", std::move(sets));
    return object;
}

std::string import_result_to_json_string(const QuillmateImportResult& result) {
    TransientArena arena;
    return json::serialize(import_result_to_json_value(result, arena.storage()));
}

}  // namespace quillmate
