#pragma once
// Persistent template variables: the model's variable records seen as the
// template language's map of variables by (scope, name), and that map written
// back after an evaluation changed it.
#include <string>

#include <boost/container_hash/hash.hpp>
#include <boost/unordered/unordered_flat_map.hpp>

#include "model/QuillmateInterning.h"
#include "model/QuillmateRecords.h"
#include "model/QuillmateVariableIdentifier.h"
#include "support/TimeStamp.h"

namespace quillmate {

// (scope, name) -> value.
using QuillmatePersistentVariables =
    boost::unordered_flat_map<QuillmateVariableIdentifier, std::string,
                              boost::hash<QuillmateVariableIdentifier>>;

// Every variable record of the model (whatever its access, host, enabled or
// deleted state) as a map entry; of records sharing a scope and name, one
// gives the value.
QuillmatePersistentVariables get_persistent_variables(const QuillmateModel& model);

// Writes `variables` into the model: each record whose (scope, name) is in
// the map takes the new value, `timestamp` = `time` (the old one becomes
// `base_timestamp`) and `host`; an entry that matches no record becomes a new
// record, except in the scopes "predefined" and "clipboard", whose values are
// never kept.
void upsert_persistent_variables(QuillmateModel& model,
                                 const QuillmatePersistentVariables& variables, TimeStamp time,
                                 const QuillmateUUID& host);

}  // namespace quillmate
