#pragma once
// String lists and string maps to and from JSON: the records' keywords,
// option lists, applications and macros, and the JSON text columns of the
// database that hold lists and maps. Readers pool every text in the given
// pool; elements of the wrong kind are skipped with a warning.
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/storage_ptr.hpp>

#include <string>
#include <string_view>

#include "model/QuillmateRecords.h"

namespace quillmate {

// A JSON array of strings, one per element, allocated from `storage`.
boost::json::array vector_to_json_array(const QuillmateVector<std::string_view>& list,
                                        boost::json::storage_ptr storage);

// The same array as compact text ("[]" for an empty list).
std::string vector_to_json_string(const QuillmateVector<std::string_view>& list);

// Every string element pooled, in order; other elements skipped with a
// warning.
QuillmateVector<std::string_view> vector_from_json_array(const boost::json::array& array,
                                                         string_pool& pool);

// Parses `text` with the common options; text that is no JSON array gives an
// empty list and an error log.
QuillmateVector<std::string_view> vector_from_json_string(std::string_view text, string_pool& pool);

// Every member with a string value, the first of equal keys winning; other
// members skipped with a warning.
QuillmateStringMap<std::string_view> map_from_json_object(const boost::json::object& object,
                                                          string_pool& pool);

// Parses `text` with the common options; text that is no JSON object gives
// an empty map and an error log.
QuillmateStringMap<std::string_view> map_from_json_string(std::string_view text, string_pool& pool);

// One member per entry, in the map's ascending key order.
boost::json::object map_to_json_object(const QuillmateStringMap<bool>& map,
                                       boost::json::storage_ptr storage);
boost::json::object map_to_json_object(const QuillmateStringMap<std::string_view>& map,
                                       boost::json::storage_ptr storage);

}  // namespace quillmate
