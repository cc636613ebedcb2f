#include "json/QuillmateJSONPropertyChecks.h"

#include <fmt/format.h>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include <optional>

#include "model/QuillmateInterning.h"
#include "model/QuillmateUUIDs.h"
#include "support/Base64.h"
#include "support/DateTime.h"
#include "support/Digest.h"
#include "support/JsonParse.h"
#include "support/TextCodecs.h"
#include "support/Urls.h"

namespace quillmate::internal {

namespace {

namespace json = boost::json;

std::string_view checked_text_view(const json::string& text) noexcept {
    return {text.data(), text.size()};
}

// A test answers no value when the value passes, else the text that the
// error line shows: the kind name for a value of the wrong kind, the
// string's own text for a string whose content fails.
template <typename Test>
std::string check_keys(const json::object& object, std::string_view path, PropertyKeys keys,
                       bool required, std::string_view expected, Test&& test) {
    for (const std::string_view key : keys) {
        const json::value* value = object.if_contains(key);
        if (value == nullptr) {
            if (required) {
                return fmt::format("{}/{} {} expected\n", path, key, expected);
            }
            continue;
        }
        if (const std::optional<std::string_view> shown = test(*value)) {
            return fmt::format("{}/{} {} expected but is: {}\n", path, key, expected, *shown);
        }
    }
    return {};
}

// A string whose text passes `content`.
template <typename Content>
auto string_test(Content&& content) {
    return [content](const json::value& value) -> std::optional<std::string_view> {
        if (!value.is_string()) {
            return kind_name(value);
        }
        const std::string_view text = checked_text_view(value.get_string());
        if (!content(text)) {
            return text;
        }
        return std::nullopt;
    };
}

auto kind_test(bool (json::value::*is_kind)() const noexcept) {
    return [is_kind](const json::value& value) -> std::optional<std::string_view> {
        if (!(value.*is_kind)()) {
            return kind_name(value);
        }
        return std::nullopt;
    };
}

std::optional<std::string_view> number_test(const json::value& value) {
    if (!value.is_number()) {
        return kind_name(value);
    }
    return std::nullopt;
}

std::optional<std::string_view> integer_test(const json::value& value) {
    if (!value.is_int64() && !value.is_uint64()) {
        return kind_name(value);
    }
    return std::nullopt;
}

std::optional<std::string_view> any_string(const json::value& value) {
    if (!value.is_string()) {
        return kind_name(value);
    }
    return std::nullopt;
}

bool is_timestamp(std::string_view text) {
    return string_is_utc_iso_time_stamp(text);
}
bool is_timestamp_or_empty(std::string_view text) {
    return text.empty() || string_is_utc_iso_time_stamp(text);
}
bool is_url_or_empty(std::string_view text) {
    return text.empty() || string_is_url(text);
}
bool is_decodable_base64(std::string_view text) {
    return internal::has_base64_shape(text) && is_valid_base64(text);
}

// The list of allowed texts as the error lines show it: a compact JSON array.
std::string values_as_json(PropertyKeys values) {
    json::array array;
    array.reserve(values.size());
    for (const std::string_view value : values) {
        array.emplace_back(json::string_view(value.data(), value.size()));
    }
    return json::serialize(array);
}

bool contains_value(PropertyKeys values, std::string_view text) {
    for (const std::string_view value : values) {
        if (value == text) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::string expect_properties(const json::object& object, std::string_view path,
                              PropertyKeys keys) {
    for (const std::string_view key : keys) {
        if (!object.contains(key)) {
            return fmt::format("{}/{} expected\n", path, key);
        }
    }
    return {};
}

std::string expect_string_properties(const json::object& object, std::string_view path,
                                     PropertyKeys keys) {
    return check_keys(object, path, keys, true, "string", any_string);
}

std::string expect_optional_string_properties(const json::object& object, std::string_view path,
                                              PropertyKeys keys) {
    return check_keys(object, path, keys, false, "string", any_string);
}

std::string expect_non_empty_string_properties(const json::object& object, std::string_view path,
                                               PropertyKeys keys) {
    for (const std::string_view key : keys) {
        const json::value* value = object.if_contains(key);
        if (value == nullptr) {
            return fmt::format("{}/{} string expected\n", path, key);
        }
        if (!value->is_string()) {
            return fmt::format("{}/{} string expected but is: {}\n", path, key, kind_name(*value));
        }
        if (value->get_string().empty()) {
            return fmt::format("{}/{} non-empty string required\n", path, key);
        }
    }
    return {};
}

std::string expect_number_properties(const json::object& object, std::string_view path,
                                     PropertyKeys keys) {
    return check_keys(object, path, keys, true, "number", number_test);
}

std::string expect_optional_number_properties(const json::object& object, std::string_view path,
                                              PropertyKeys keys) {
    return check_keys(object, path, keys, false, "number", number_test);
}

std::string expect_integer_properties(const json::object& object, std::string_view path,
                                      PropertyKeys keys) {
    return check_keys(object, path, keys, true, "integer", integer_test);
}

std::string expect_optional_integer_properties(const json::object& object, std::string_view path,
                                               PropertyKeys keys) {
    return check_keys(object, path, keys, false, "integer", integer_test);
}

std::string expect_boolean_properties(const json::object& object, std::string_view path,
                                      PropertyKeys keys) {
    return check_keys(object, path, keys, true, "boolean", kind_test(&json::value::is_bool));
}

std::string expect_optional_boolean_properties(const json::object& object, std::string_view path,
                                               PropertyKeys keys) {
    return check_keys(object, path, keys, false, "boolean", kind_test(&json::value::is_bool));
}

std::string expect_timestamp_properties(const json::object& object, std::string_view path,
                                        PropertyKeys keys) {
    return check_keys(object, path, keys, true, "ISO UTC timestamp string",
                      string_test(is_timestamp));
}

std::string expect_optional_timestamp_properties(const json::object& object, std::string_view path,
                                                 PropertyKeys keys) {
    return check_keys(object, path, keys, false, "ISO UTC timestamp string",
                      string_test(is_timestamp_or_empty));
}

std::string expect_uuid_properties(const json::object& object, std::string_view path,
                                   PropertyKeys keys) {
    return check_keys(object, path, keys, true, "UUID string", string_test(string_is_uuid));
}

std::string expect_optional_uuid_properties(const json::object& object, std::string_view path,
                                            PropertyKeys keys) {
    return check_keys(object, path, keys, false, "UUID string", string_test(string_is_uuid));
}

std::string expect_optional_unique_uuid_properties(QuillmateUUIDMap<std::string>& seen,
                                                   const json::object& object,
                                                   std::string_view path, PropertyKeys keys) {
    static const QuillmateUUID nil_uuid{};
    for (const std::string_view key : keys) {
        const json::value* value = object.if_contains(key);
        if (value == nullptr) {
            continue;
        }
        if (!value->is_string()) {
            return fmt::format("{}/{} UUID string expected but is: {}\n", path, key,
                               kind_name(*value));
        }
        const std::string_view text = checked_text_view(value->get_string());
        const QuillmateUUID uuid = uuid_from_string(text);
        if (uuid == nil_uuid) {
            return fmt::format("{}/{} UUID string expected but is: {}\n", path, key, text);
        }
        const auto [where, inserted] = seen.try_emplace(uuid);
        if (!inserted) {
            return fmt::format("{}/{} unique UUID string expected but {} is duplicate of {}\n",
                               path, key, text, where->second);
        }
        where->second = fmt::format("{}/{}", path, key);
    }
    return {};
}

std::string expect_sha_properties(const json::object& object, std::string_view path,
                                  PropertyKeys keys) {
    return check_keys(object, path, keys, true, "SHA string", string_test(string_is_sha));
}

std::string expect_optional_sha_properties(const json::object& object, std::string_view path,
                                           PropertyKeys keys) {
    return check_keys(object, path, keys, false, "SHA string", string_test(string_is_sha));
}

std::string expect_url_properties(const json::object& object, std::string_view path,
                                  PropertyKeys keys) {
    return check_keys(object, path, keys, true, "URL string", string_test(is_url_or_empty));
}

std::string expect_optional_url_properties(const json::object& object, std::string_view path,
                                           PropertyKeys keys) {
    return check_keys(object, path, keys, false, "URL string", string_test(is_url_or_empty));
}

std::string expect_base64_properties(const json::object& object, std::string_view path,
                                     PropertyKeys keys) {
    return check_keys(object, path, keys, true, "base64 string", string_test(is_decodable_base64));
}

std::string expect_quoted_printable_properties(const json::object& object, std::string_view path,
                                               PropertyKeys keys) {
    return check_keys(object, path, keys, true, "quoted-printable string",
                      string_test(string_is_quoted_printable));
}

std::string expect_object_properties(const json::object& object, std::string_view path,
                                     PropertyKeys keys) {
    return check_keys(object, path, keys, true, "object", kind_test(&json::value::is_object));
}

std::string expect_optional_object_properties(const json::object& object, std::string_view path,
                                              PropertyKeys keys) {
    return check_keys(object, path, keys, false, "object",
                      [](const json::value& value) -> std::optional<std::string_view> {
                          if (!value.is_object() && !value.is_null()) {
                              return kind_name(value);
                          }
                          return std::nullopt;
                      });
}

std::string expect_string_property_with_values(const json::object& object, std::string_view path,
                                               std::string_view key, PropertyKeys values,
                                               bool required) {
    const json::value* value = object.if_contains(key);
    if (value == nullptr) {
        return required ? fmt::format("{}/{} string expected\n", path, key) : std::string{};
    }
    if (!value->is_string()) {
        return fmt::format("{}/{} string expected but is: {}\n", path, key, kind_name(*value));
    }
    const std::string_view text = checked_text_view(value->get_string());
    if (values.size() != 0 && !contains_value(values, text)) {
        return fmt::format("{}/{} one of {} expected, but is: {}\n", path, key,
                           values_as_json(values), text);
    }
    return {};
}

std::string expect_scope_property(const json::object& object, std::string_view path,
                                  std::string_view key, PropertyKeys values) {
    if (const json::value* value = object.if_contains(key)) {
        if (!value->is_string()) {
            return fmt::format("{}/{} string expected\n", path, key);
        }
        if (string_is_uuid(checked_text_view(value->get_string()))) {
            return {};
        }
    }
    return expect_string_property_with_values(object, path, key, values, true);
}

std::string expect_string_array_property_with_values(const json::object& object,
                                                     std::string_view path, std::string_view key,
                                                     PropertyKeys values) {
    const json::value* value = object.if_contains(key);
    if (value == nullptr) {
        return fmt::format("{}/{} array expected\n", path, key);
    }
    if (!value->is_array()) {
        return fmt::format("{}/{} array expected but is: {}\n", path, key, kind_name(*value));
    }
    const json::array& array = value->get_array();
    for (std::size_t index = 0; index < array.size(); ++index) {
        const json::value& element = array[index];
        if (!element.is_string()) {
            return fmt::format("{}/{}/{} string expected but is: {}\n", path, key, index,
                               kind_name(element));
        }
        const std::string_view text = checked_text_view(element.get_string());
        if (values.size() != 0 && !contains_value(values, text)) {
            return fmt::format("{}/{}/{} one of {} expected, but is: {}\n", path, key, index,
                               values_as_json(values), text);
        }
    }
    return {};
}

std::string expect_integer_array_of_size(const json::array& array, std::string_view path,
                                         std::size_t size) {
    if (array.size() != size) {
        return fmt::format("{} is not an integer array of size {}\n", path, size);
    }
    for (std::size_t index = 0; index < array.size(); ++index) {
        if (!array[index].is_int64() && !array[index].is_uint64()) {
            return fmt::format("{}/{} integer expected but is: {}\n", path, index,
                               kind_name(array[index]));
        }
    }
    return {};
}

}  // namespace quillmate::internal
