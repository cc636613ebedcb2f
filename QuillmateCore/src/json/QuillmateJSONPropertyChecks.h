#pragma once
// Property checks: each tests one or more keys of a JSON object and answers
// with an error text, the empty text when every key passes. A check reports
// at most one line, for the first key in list order that fails, so a caller
// that wants every key reported calls one check per key. Every line begins
// with the path of the object, a slash and the key, and ends with a newline.
// Checks never throw on account of the object and never log.
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

#include "model/QuillmateRecords.h"

namespace quillmate::internal {

using PropertyKeys = std::initializer_list<std::string_view>;

// Presence only: "{path}/{key} expected".
std::string expect_properties(const boost::json::object& object, std::string_view path,
                              PropertyKeys keys);

std::string expect_string_properties(const boost::json::object& object, std::string_view path,
                                     PropertyKeys keys);
std::string expect_optional_string_properties(const boost::json::object& object,
                                              std::string_view path, PropertyKeys keys);
std::string expect_non_empty_string_properties(const boost::json::object& object,
                                               std::string_view path, PropertyKeys keys);

// int64, uint64 or double.
std::string expect_number_properties(const boost::json::object& object, std::string_view path,
                                     PropertyKeys keys);
std::string expect_optional_number_properties(const boost::json::object& object,
                                              std::string_view path, PropertyKeys keys);

// int64 or uint64 (3.0 is no integer).
std::string expect_integer_properties(const boost::json::object& object, std::string_view path,
                                      PropertyKeys keys);
std::string expect_optional_integer_properties(const boost::json::object& object,
                                               std::string_view path, PropertyKeys keys);

std::string expect_boolean_properties(const boost::json::object& object, std::string_view path,
                                      PropertyKeys keys);
std::string expect_optional_boolean_properties(const boost::json::object& object,
                                               std::string_view path, PropertyKeys keys);

// ISO UTC time stamps; the optional form also takes the empty string.
std::string expect_timestamp_properties(const boost::json::object& object, std::string_view path,
                                        PropertyKeys keys);
std::string expect_optional_timestamp_properties(const boost::json::object& object,
                                                 std::string_view path, PropertyKeys keys);

// Hyphenated UUID text; the empty string fails both forms.
std::string expect_uuid_properties(const boost::json::object& object, std::string_view path,
                                   PropertyKeys keys);
std::string expect_optional_uuid_properties(const boost::json::object& object,
                                            std::string_view path, PropertyKeys keys);

// A record's own UUID: any form the lenient UUID parser reads, not the nil
// UUID, and not met before in the document. `seen` maps each UUID met so far
// to "{path}/{key}" where it was first met and is updated.
std::string expect_optional_unique_uuid_properties(QuillmateUUIDMap<std::string>& seen,
                                                   const boost::json::object& object,
                                                   std::string_view path, PropertyKeys keys);

std::string expect_sha_properties(const boost::json::object& object, std::string_view path,
                                  PropertyKeys keys);
std::string expect_optional_sha_properties(const boost::json::object& object, std::string_view path,
                                           PropertyKeys keys);

// An absolute URI or the empty string.
std::string expect_url_properties(const boost::json::object& object, std::string_view path,
                                  PropertyKeys keys);
std::string expect_optional_url_properties(const boost::json::object& object, std::string_view path,
                                           PropertyKeys keys);

// Base64 that decodes: the lenient shape test alone lets text through that
// the decoder refuses, and such an expansion would be read as empty content.
std::string expect_base64_properties(const boost::json::object& object, std::string_view path,
                                     PropertyKeys keys);
std::string expect_quoted_printable_properties(const boost::json::object& object,
                                               std::string_view path, PropertyKeys keys);

// An object; the optional form also takes null.
std::string expect_object_properties(const boost::json::object& object, std::string_view path,
                                     PropertyKeys keys);
std::string expect_optional_object_properties(const boost::json::object& object,
                                              std::string_view path, PropertyKeys keys);

// A string equal to one of `values` (exact comparison); an empty list takes
// every string.
std::string expect_string_property_with_values(const boost::json::object& object,
                                               std::string_view path, std::string_view key,
                                               PropertyKeys values, bool required);

// A variable scope: a UUID text, or one of `values` (always required).
std::string expect_scope_property(const boost::json::object& object, std::string_view path,
                                  std::string_view key, PropertyKeys values);

// A required array of strings, each one of `values` (any string when empty).
std::string expect_string_array_property_with_values(const boost::json::object& object,
                                                     std::string_view path, std::string_view key,
                                                     PropertyKeys values);

// An array of exactly `size` integers.
std::string expect_integer_array_of_size(const boost::json::array& array, std::string_view path,
                                         std::size_t size);

}  // namespace quillmate::internal
