#pragma once
// The schema of model JSON as the core accepts it, and its verifier. A
// verifier only tests: it builds nothing, changes nothing, logs nothing and
// returns an error text (one line per finding, empty when valid).
//
// Paths name records JSON-Pointer style: "/hosts/3", "/sets/0/rules/2".
// Record UUIDs must be unique across all record kinds of one document; the
// first record met keeps its UUID and later ones are reported as duplicates
// of it, in the order hosts, each set followed by its nested rules, top-level
// rules, subscriptions, variables, data extensions.
#include <boost/json/value.hpp>

#include <string>
#include <string_view>

#include "model/QuillmateRecords.h"

namespace quillmate {

std::string verify_model_json_value(const boost::json::value& document);

// Parses the text with the common options; a failed parse gives the parser's
// message.
std::string verify_model_json_string(std::string_view text);

// One record each; `path` names it, `seen` is the document's UUID location
// map (the statistics verifier leaves it alone).
std::string verify_host_json_value(const boost::json::value& record, std::string_view path,
                                   QuillmateUUIDMap<std::string>& seen);
std::string verify_set_json_value(const boost::json::value& record, std::string_view path,
                                  QuillmateUUIDMap<std::string>& seen);
// `set_uuid_required`: true for the top-level `rules` array, false for rules
// nested in a set (they belong to that set).
std::string verify_rule_json_value(const boost::json::value& record, std::string_view path,
                                   QuillmateUUIDMap<std::string>& seen, bool set_uuid_required);
std::string verify_subscription_json_value(const boost::json::value& record, std::string_view path,
                                           QuillmateUUIDMap<std::string>& seen);
std::string verify_variable_json_value(const boost::json::value& record, std::string_view path,
                                       QuillmateUUIDMap<std::string>& seen);
std::string verify_extension_json_value(const boost::json::value& record, std::string_view path,
                                        QuillmateUUIDMap<std::string>& seen);
std::string verify_stats_json_value(const boost::json::value& record, std::string_view path,
                                    QuillmateUUIDMap<std::string>& seen);

// Removes "uuid" from every record of a verified model document (nested
// rules included; expansion counts have none), so that a reader gives the
// records identities by content. Throws Boost.JSON's access error (a
// std::invalid_argument) when a record array or record has the wrong kind;
// leaves a document that is not an object alone.
void purge_uuids(boost::json::value& document);

}  // namespace quillmate
