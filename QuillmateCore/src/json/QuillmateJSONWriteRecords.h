#pragma once
// JSON of the smaller records: subscriptions, persistent variables, data
// extensions, expansion counts, the version identities of stored records and
// blobs, and the expansion statistics summary. Each writer puts a fixed list
// of keys in a fixed order, then the optional keys that are set, in a fixed
// order; every value is allocated from the given storage.
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/storage_ptr.hpp>
#include <boost/json/value.hpp>

#include <span>

#include "model/QuillmateExpansionRecords.h"
#include "model/QuillmateRecords.h"

namespace quillmate {

boost::json::object subscription_to_json_value(const QuillmateSetSubscription& subscription,
                                               boost::json::storage_ptr storage);
boost::json::object variable_to_json_value(const QuillmateVariable& variable,
                                           boost::json::storage_ptr storage);
// The stored value text goes out as the JSON it holds; text that is no JSON
// is logged and goes out as a JSON string.
boost::json::object extension_to_json_value(const QuillmateDataExtension& extension,
                                            boost::json::storage_ptr storage);
boost::json::array extensions_to_json_value(std::span<const QuillmateDataExtension> extensions,
                                            boost::json::storage_ptr storage);
boost::json::object stats_to_json_value(const QuillmateStats& stats,
                                        boost::json::storage_ptr storage);
boost::json::object metadata_to_json_value(const QuillmateMetaData& metadata,
                                           boost::json::storage_ptr storage);
boost::json::object metadata_to_json_value(const QuillmateBlobMetaData& metadata,
                                           boost::json::storage_ptr storage);
// Seven arrays: hosts, rules, sets, subscriptions, variables, extensions,
// blobs.
boost::json::value model_metadata_to_json_value(const QuillmateModelMetaData& metadata,
                                                const QuillmateVector<QuillmateBlobMetaData>& blobs,
                                                boost::json::storage_ptr storage);
// "meta", "counts" and "keystrokes"; the period's time stamps are null when
// nothing was expanded or corrected.
boost::json::object expansion_statistics_to_json_value(const QuillmateExpansionStats& stats,
                                                       boost::json::storage_ptr storage);

}  // namespace quillmate
