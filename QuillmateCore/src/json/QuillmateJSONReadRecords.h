#pragma once
// Readers of one element of the `subscriptions`, `variables`, `extensions`
// and `expansion_stats` arrays of model JSON. They are lenient: absent keys
// keep their defaults, and a record that cannot be converted is dropped with
// a logged error (no value). A record without a usable UUID gets the UUID of
// the current record with the same content (finger print), or a new one.
#include <boost/json/value.hpp>

#include <optional>

#include "model/QuillmateModelFingerPrints.h"
#include "model/QuillmateRecords.h"

namespace quillmate {

std::optional<QuillmateSetSubscription> subscription_from_json_value(
    const boost::json::value& value, string_pool& pool, QuillmateFingerPrintMap& finger_prints);

std::optional<QuillmateVariable> variable_from_json_value(const boost::json::value& value,
                                                          string_pool& pool,
                                                          QuillmateFingerPrintMap& finger_prints);

// A data extension belongs to the local host and user unless the element
// names its owner; `enabled` and `deleted` are read when present.
std::optional<QuillmateDataExtension> extension_from_json_value(
    const boost::json::value& value, string_pool& pool, QuillmateFingerPrintMap& finger_prints);

std::optional<QuillmateStats> stats_from_json_value(const boost::json::value& value);

}  // namespace quillmate
