#include "json/QuillmateJSONEvaluationContext.h"

#include <chrono>
#include <cstdint>
#include <exception>
#include <limits>
#include <stdexcept>

#include <fmt/format.h>
#include <boost/json/array.hpp>

#include "json/QuillmateJSONPropertyChecks.h"
#include "model/QuillmateUUIDs.h"
#include "support/DateTime.h"
#include "support/JsonParse.h"
#include "support/QuillmateLog.h"

namespace quillmate {

namespace {

namespace json = boost::json;

std::string_view context_text_view(const json::string& text) noexcept {
    return {text.data(), text.size()};
}

std::string verify_variables(const json::object& object, std::string_view path,
                             std::string_view key) {
    const json::value* variables = object.if_contains(key);
    if (variables == nullptr)
        return {};
    if (!variables->is_object())
        return fmt::format("{}/{} is not an object\n", path, key);
    std::string errors;
    for (const auto& scope : variables->get_object()) {
        errors += verify_variable_scope_json_value(
            scope.value(), fmt::format("{}/{}/{}", path, key, context_text_view(scope.key())));
    }
    return errors;
}

std::string verify_positions(const json::object& object, std::string_view path,
                             std::string_view key) {
    const json::value* positions = object.if_contains(key);
    if (positions == nullptr)
        return {};
    if (!positions->is_array())
        return fmt::format("{}/{} is not an array\n", path, key);
    std::string errors;
    const json::array& array = positions->get_array();
    for (std::size_t index = 0; index < array.size(); ++index) {
        const std::string element_path = fmt::format("{}/{}/{}", path, key, index);
        if (!array[index].is_array())
            errors += fmt::format("{} is not an array\n", element_path);
        else
            errors +=
                internal::expect_integer_array_of_size(array[index].get_array(), element_path, 2);
    }
    return errors;
}

// Throws on anything but a string.
std::string_view required_string(const json::object& object, std::string_view key) {
    return context_text_view(object.at(key).as_string());
}

TimeStamp whole_second(TimeStamp time) {
    return std::chrono::floor<std::chrono::seconds>(time);
}

void read_variables(const json::object& object, std::string_view key,
                    QuillmateLangVariables& variables) {
    const json::value* value = object.if_contains(key);
    if (value == nullptr)
        return;
    for (const auto& scope : value->as_object()) {
        for (const auto& variable : scope.value().as_object()) {
            variables.insert_or_assign(
                QuillmateVariableIdentifier{context_text_view(scope.key()),
                                            context_text_view(variable.key())},
                std::string(context_text_view(variable.value().as_string())));
        }
    }
}

// Exact conversions: a negative number or one with a fraction throws.
void read_positions(const json::object& object, std::string_view key, QuillmateLangRanges& ranges) {
    const json::value* value = object.if_contains(key);
    if (value == nullptr)
        return;
    const json::array& array = value->as_array();
    ranges.reserve(array.size());
    for (const auto& element : array) {
        const json::array& range = element.as_array();
        ranges.emplace_back(range.at(0).to_number<std::uint64_t>(),
                            range.at(1).to_number<std::uint64_t>());
    }
}

void write_variables(const QuillmateLangVariables& variables, json::object& target) {
    for (const auto& [identifier, value] : variables) {
        json::value& scope = target[identifier.scope];
        if (!scope.is_object())
            scope.emplace_object();
        scope.get_object()[identifier.name] = value;
    }
}

void write_positions(const QuillmateLangRanges& ranges, json::array& target) {
    target.reserve(ranges.size());
    for (const auto& [start, end] : ranges) {
        json::array range(target.storage());
        range.reserve(2);
        range.emplace_back(start);
        range.emplace_back(end);
        target.emplace_back(std::move(range));
    }
}

}  // namespace

json::value parse_evaluation_context_json_string(std::string_view text, json::storage_ptr storage) {
    return internal::parse_json_text_logged(text, std::move(storage),
                                            "QuillmateLangEvaluationContext");
}

std::string verify_variable_scope_json_value(const json::value& scope, std::string_view path) {
    if (!scope.is_object())
        return fmt::format("{} is not an object\n", path);
    std::string errors;
    const json::object& object = scope.get_object();
    for (const auto& member : object)
        errors +=
            internal::expect_string_properties(object, path, {context_text_view(member.key())});
    return errors;
}

std::string verify_evaluation_context_json_value(const json::value& document,
                                                 std::string_view path) {
    if (!document.is_object())
        return fmt::format("{} is not an object\n", path);
    const json::object& object = document.get_object();
    std::string errors;
    errors += internal::expect_uuid_properties(object, path, {"uuid"});
    errors += internal::expect_optional_uuid_properties(object, path, {"host_uuid", "rule_uuid"});
    errors +=
        internal::expect_timestamp_properties(object, path, {"timestamp", "reference_date_time"});
    errors +=
        internal::expect_string_properties(object, path, {"reference_time_zone", "application_id"});
    errors += internal::expect_optional_integer_properties(object, path,
                                                           {"unevaluated_interactive_count"});
    if (const json::value* zone = object.if_contains("reference_time_zone");
        zone != nullptr && zone->is_string()) {
        const std::string_view name = context_text_view(zone->get_string());
        if (lookup_time_zone(name).name() != name)
            errors +=
                fmt::format("{}/reference_time_zone contains invalid time zone '{}'\n", path, name);
    }
    errors += verify_variables(object, path, "initial_variables");
    errors += verify_variables(object, path, "updated_variables");
    errors += verify_positions(object, path, "unevaluated_positions");
    errors += verify_positions(object, path, "unevaluated_grapheme_positions");
    return errors;
}

std::optional<QuillmateLangEvaluationContext> evaluation_context_from_json_value(
    const json::value& document, string_pool& /*pool*/) {
    try {
        const json::object& object = document.as_object();
        QuillmateLangEvaluationContext context;
        context.uuid = uuid_from_string(required_string(object, "uuid"));
        context.timestamp = from_utc_iso_time_stamp(required_string(object, "timestamp"));
        if (object.contains("host_uuid"))
            context.host_uuid = uuid_from_string(required_string(object, "host_uuid"));
        if (object.contains("rule_uuid"))
            context.rule_uuid = uuid_from_string(required_string(object, "rule_uuid"));
        if (object.contains("application_id"))
            context.application_id = std::string(required_string(object, "application_id"));
        if (object.contains("reference_date_time"))
            context.reference_date_time = whole_second(
                from_utc_iso_time_stamp(required_string(object, "reference_date_time")));
        if (object.contains("reference_time_zone"))
            context.reference_time_zone =
                lookup_time_zone(required_string(object, "reference_time_zone"));
        if (const json::value* count = object.if_contains("unevaluated_interactive_count")) {
            const auto value = count->to_number<std::int64_t>();
            if (value < std::numeric_limits<std::int32_t>::min() ||
                value > std::numeric_limits<std::int32_t>::max())
                throw std::out_of_range(
                    fmt::format("unevaluated_interactive_count {} out of range", value));
            context.unevaluated_interactive_count = static_cast<std::int32_t>(value);
        }
        read_variables(object, "initial_variables", context.initial_variables);
        read_variables(object, "updated_variables", context.updated_variables);
        read_positions(object, "unevaluated_positions", context.unevaluated_positions);
        read_positions(object, "unevaluated_grapheme_positions",
                       context.unevaluated_grapheme_positions);
        return context;
    } catch (const std::exception& error) {
        QM_LOG_ERROR("converting QuillmateLangEvaluationContext from JSON failed with error: {}",
                     error.what());
    }
    return std::nullopt;
}

json::object evaluation_context_to_json_value(const QuillmateLangEvaluationContext& context,
                                              json::storage_ptr storage) {
    json::object object(storage);
    object.reserve(12);
    object.emplace("uuid", internal::uuid_text(context.uuid));
    object.emplace("host_uuid", internal::uuid_text(context.host_uuid));
    object.emplace("timestamp", to_utc_iso_time_stamp_str_millis(context.timestamp));
    object.emplace("application_id", context.application_id);
    object.emplace("reference_date_time",
                   to_utc_iso_time_stamp_str_millis(context.reference_date_time));
    json::object initial(storage);
    write_variables(context.initial_variables, initial);
    object.emplace("initial_variables", std::move(initial));
    json::object updated(storage);
    write_variables(context.updated_variables, updated);
    object.emplace("updated_variables", std::move(updated));
    json::array positions(storage);
    write_positions(context.unevaluated_positions, positions);
    object.emplace("unevaluated_positions", std::move(positions));
    json::array grapheme_positions(storage);
    write_positions(context.unevaluated_grapheme_positions, grapheme_positions);
    object.emplace("unevaluated_grapheme_positions", std::move(grapheme_positions));
    object.emplace("unevaluated_interactive_count", context.unevaluated_interactive_count);
    if (!context.rule_uuid.get().is_nil())
        object.emplace("rule_uuid", internal::uuid_text(context.rule_uuid));
    object.emplace("reference_time_zone", context.reference_time_zone.name());
    return object;
}

}  // namespace quillmate
