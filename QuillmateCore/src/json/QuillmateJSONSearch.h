#pragma once
// The JSON of a search's options and of its hits. Options arrive as
//   {"kind": "regular" | "quick", "options": ["case_sensitive", ...]}
// and each hit leaves as one object whose keys depend on what was hit:
//   calculation result: kind, title, score, text
//   rule:               kind, title, score, uuid, timestamp, set_uuid,
//                       set_name, description, expansion, expansion_type
//   anything else:      kind, title, score, uuid, timestamp, text
// Verifiers return error lines (empty when valid) whose paths start at the
// document's top, so every line begins with "/" and the key.
#include <boost/json/object.hpp>
#include <boost/json/storage_ptr.hpp>
#include <boost/json/value.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "model/QuillmateRecords.h"
#include "model/QuillmateSearchTypes.h"

namespace quillmate {

// --------------------------------------------------------------- options

// The parsed document, or on failure (logged) a JSON string holding the
// parser's message.
boost::json::value parse_search_options_json_string(std::string_view text,
                                                    boost::json::storage_ptr storage);

std::string verify_search_options_json_string(std::string_view text);
std::string verify_search_options_json_value(const boost::json::value& document);

// Lenient: a missing or unknown kind reads as regular, unknown option names
// are ignored. No value (and an error log) when the document is no object,
// `kind` is no string or `options` no array.
std::optional<QuillmateSearchOptions> search_options_from_json_value(
    const boost::json::value& document, string_pool& pool);

// ------------------------------------------------------------------ hits

// The parsed array, or on failure (logged) a JSON string holding the
// parser's message.
boost::json::value parse_search_results_json(std::string_view text,
                                             boost::json::storage_ptr storage);

std::string verify_search_results_json_string(std::string_view text);
// The lines of every element, in order; an element's index is not named.
std::string verify_search_results_json_value(const boost::json::value& document);
std::string verify_search_result_json_value(const boost::json::value& document);

// All hits or none: one element that cannot be read (a missing key, a key
// of another JSON kind, a score written as an integer, a bad time stamp)
// empties the whole list, with an error log.
QuillmateVector<QuillmateSearchResult> search_results_from_json_string(const std::string_view& text,
                                                                       string_pool& pool);
QuillmateVector<QuillmateSearchResult> search_results_from_json_value(
    const boost::json::value& document, string_pool& pool);

// One hit as its object, every value allocated from `storage`. The score is
// always written as a floating-point number, so that it reads back.
boost::json::object search_result_to_json_value(const QuillmateSearchResult& result,
                                                boost::json::storage_ptr storage);

}  // namespace quillmate
