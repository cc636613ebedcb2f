#pragma once
// The JSON form of a template evaluation context, with which a caller carries
// variables and reference settings from one evaluation to the next:
//   {"uuid", "host_uuid", "timestamp", "application_id",
//    "reference_date_time", "initial_variables", "updated_variables",
//    "unevaluated_positions", "unevaluated_grapheme_positions",
//    "unevaluated_interactive_count", ["rule_uuid",] "reference_time_zone"}
// Variables are objects from scope to objects from name to text; positions
// are arrays of [start, end] arrays.
#include <boost/json/object.hpp>
#include <boost/json/storage_ptr.hpp>
#include <boost/json/value.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "lang/QuillmateLangEvaluationContext.h"
#include "model/QuillmateStringPool.h"

namespace quillmate {

// The parsed document, or on failure (logged) a JSON string holding the
// parser's message.
boost::json::value parse_evaluation_context_json_string(std::string_view text,
                                                        boost::json::storage_ptr storage);

// Error lines, the empty text when valid. The zone must be named by a name
// that loads as itself, so that the context reads back with that zone.
std::string verify_evaluation_context_json_value(const boost::json::value& document,
                                                 std::string_view path);
// One scope of a variables object: an object of strings.
std::string verify_variable_scope_json_value(const boost::json::value& scope,
                                             std::string_view path);

// No value (and an error log) when the document cannot be read. The pool is
// not used: every text is copied into the context.
std::optional<QuillmateLangEvaluationContext> evaluation_context_from_json_value(
    const boost::json::value& document, string_pool& pool);

boost::json::object evaluation_context_to_json_value(const QuillmateLangEvaluationContext& context,
                                                     boost::json::storage_ptr storage);

}  // namespace quillmate
