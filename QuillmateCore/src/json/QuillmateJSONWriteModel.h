#pragma once
// Writing the core's model, and its hosts, sets and rules, as JSON. Keys come
// in a fixed order (optional keys appended, in a fixed order, only when set),
// so documents are stable byte for byte. With sets, rules are written nested
// in their set, each set's rules in rank order; without sets they are written
// in the flat `rules` array. Expansions are written inside their rules, as
// text when they are printable text and as Base64 otherwise.
//
// The per-application expansion caches whose rule states a rule reports come
// from the expansion engine; an empty list gives an empty `states` object.
#include <boost/json/object.hpp>
#include <boost/json/storage_ptr.hpp>
#include <boost/json/value.hpp>

#include <span>
#include <string>

#include "model/QuillmateExpansionRecords.h"
#include "model/QuillmatePackedExpansions.h"
#include "model/QuillmateRecords.h"

namespace quillmate {

boost::json::value model_to_json_value(const QuillmateModel& model,
                                       QuillmateExpansionCacheViews caches,
                                       boost::json::storage_ptr storage);

// Compact text, built in one transient arena.
std::string model_to_json_string(const QuillmateModel& model, QuillmateExpansionCacheViews caches);

boost::json::object host_to_json_value(const QuillmateHost& host, boost::json::storage_ptr storage);

// Always with an empty `rules` array; the model writer fills it.
boost::json::object set_to_json_value(const QuillmateSet& set, boost::json::storage_ptr storage);

// The model supplies the rule's set (for the effective abbreviation) and the
// expansion data; `packed`, when given, the data the model lacks.
boost::json::object rule_to_json_value(const QuillmateModel& model, const QuillmateRule& rule,
                                       QuillmateExpansionCacheViews caches,
                                       boost::json::storage_ptr storage,
                                       const QuillmatePackedExpansions* packed = nullptr);

// The rules as a listing of one set's rules gives them, as one JSON array:
// each rule's JSON without what the set or the expansion engine already
// tells (its set UUID, its effective abbreviation and its per-application
// states). An expansion longer than 256 KiB is left out (the rule's digest
// names it).
// `packed`, when given, holds the expansion data the model lacks.
std::string rules_to_listing_json_text(const QuillmateModel& model,
                                       std::span<const QuillmateRule* const> rules,
                                       const QuillmatePackedExpansions* packed = nullptr);
// The same text written over `page`, whose capacity is reused.
void write_rules_listing_json_text(std::string& page, const QuillmateModel& model,
                                   std::span<const QuillmateRule* const> rules,
                                   const QuillmatePackedExpansions* packed = nullptr);

}  // namespace quillmate
