#include "lang/QuillmateLangJSONChecks.h"

#include <algorithm>

#include <fmt/format.h>
#include <boost/json/array.hpp>
#include <boost/json/serialize.hpp>

namespace quillmate::internal::lang_json {
namespace {

enum class Expected { string, integer, boolean, object };

std::string_view expected_word(Expected expected) noexcept {
    switch (expected) {
        case Expected::string:
            return "string";
        case Expected::integer:
            return "integer";
        case Expected::boolean:
            return "boolean";
        case Expected::object:
            return "object";
    }
    return {};
}

bool has_type(const boost::json::value& value, Expected expected) noexcept {
    switch (expected) {
        case Expected::string:
            return value.is_string();
        case Expected::integer:
            return value.is_int64() || value.is_uint64();
        case Expected::boolean:
            return value.is_bool();
        case Expected::object:
            return value.is_object();
    }
    return false;
}

std::string expect_typed(const boost::json::object& object, std::string_view path, Keys keys,
                         Expected expected) {
    for (const std::string_view key : keys) {
        const boost::json::value* value = object.if_contains(key);
        if (value == nullptr) {
            return fmt::format("{}/{} {} expected\n", path, key, expected_word(expected));
        }
        if (!has_type(*value, expected)) {
            return fmt::format("{}/{} {} expected but is: {}\n", path, key, expected_word(expected),
                               json_type_name(*value));
        }
    }
    return {};
}

}  // namespace

std::string_view json_type_name(const boost::json::value& value) noexcept {
    switch (value.kind()) {
        case boost::json::kind::null:
            return "null";
        case boost::json::kind::bool_:
            return "bool";
        case boost::json::kind::int64:
            return "int64";
        case boost::json::kind::uint64:
            return "uint64";
        case boost::json::kind::double_:
            return "double";
        case boost::json::kind::string:
            return "string";
        case boost::json::kind::array:
            return "array";
        case boost::json::kind::object:
            return "object";
    }
    return {};
}

std::string expect_present(const boost::json::object& object, std::string_view path, Keys keys) {
    for (const std::string_view key : keys) {
        if (!object.contains(key))
            return fmt::format("{}/{} expected\n", path, key);
    }
    return {};
}

std::string expect_strings(const boost::json::object& object, std::string_view path, Keys keys) {
    return expect_typed(object, path, keys, Expected::string);
}

std::string expect_non_empty_strings(const boost::json::object& object, std::string_view path,
                                     Keys keys) {
    for (const std::string_view key : keys) {
        std::string line = expect_typed(object, path, {key}, Expected::string);
        if (!line.empty())
            return line;
        if (object.at(key).get_string().empty()) {
            return fmt::format("{}/{} non-empty string required\n", path, key);
        }
    }
    return {};
}

std::string expect_integers(const boost::json::object& object, std::string_view path, Keys keys) {
    return expect_typed(object, path, keys, Expected::integer);
}

std::string expect_booleans(const boost::json::object& object, std::string_view path, Keys keys) {
    return expect_typed(object, path, keys, Expected::boolean);
}

std::string expect_objects(const boost::json::object& object, std::string_view path, Keys keys) {
    return expect_typed(object, path, keys, Expected::object);
}

std::string expect_optional_objects(const boost::json::object& object, std::string_view path,
                                    Keys keys) {
    for (const std::string_view key : keys) {
        const boost::json::value* value = object.if_contains(key);
        if (value != nullptr && !value->is_object() && !value->is_null()) {
            return fmt::format("{}/{} object expected but is: {}\n", path, key,
                               json_type_name(*value));
        }
    }
    return {};
}

std::string expect_one_of(const boost::json::object& object, std::string_view path,
                          std::string_view key, std::span<const std::string_view> allowed,
                          bool required) {
    const boost::json::value* value = object.if_contains(key);
    if (value == nullptr) {
        return required ? fmt::format("{}/{} string expected\n", path, key) : std::string();
    }
    if (!value->is_string()) {
        return fmt::format("{}/{} string expected but is: {}\n", path, key, json_type_name(*value));
    }
    const std::string_view found = value->get_string();
    if (allowed.empty() || std::ranges::find(allowed, found) != allowed.end())
        return {};
    boost::json::array list;
    list.reserve(allowed.size());
    for (const std::string_view name : allowed)
        list.emplace_back(name);
    return fmt::format("{}/{} one of {} expected, but is: {}\n", path, key,
                       boost::json::serialize(list), found);
}

}  // namespace quillmate::internal::lang_json
