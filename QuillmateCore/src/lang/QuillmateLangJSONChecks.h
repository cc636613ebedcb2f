#pragma once
// Member checks of a node object. Each check looks at a member's JSON type
// before reading it and returns at most one line ("<path>/<key> ..." ending
// in a line feed), for the first key that fails; empty when all pass.
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

namespace quillmate::internal::lang_json {

using Keys = std::initializer_list<std::string_view>;

// "null", "bool", "int64", "uint64", "double", "string", "array", "object".
std::string_view json_type_name(const boost::json::value& value) noexcept;

std::string expect_present(const boost::json::object& object, std::string_view path, Keys keys);
std::string expect_strings(const boost::json::object& object, std::string_view path, Keys keys);
std::string expect_non_empty_strings(const boost::json::object& object, std::string_view path,
                                     Keys keys);
// A signed or unsigned 64-bit JSON integer.
std::string expect_integers(const boost::json::object& object, std::string_view path, Keys keys);
std::string expect_booleans(const boost::json::object& object, std::string_view path, Keys keys);
std::string expect_objects(const boost::json::object& object, std::string_view path, Keys keys);
// Missing members and null pass.
std::string expect_optional_objects(const boost::json::object& object, std::string_view path,
                                    Keys keys);
// A string member whose value is one of `allowed` (any string when the list is
// empty); a missing member fails only when `required`.
std::string expect_one_of(const boost::json::object& object, std::string_view path,
                          std::string_view key, std::span<const std::string_view> allowed,
                          bool required);

}  // namespace quillmate::internal::lang_json
