#pragma once
// Local settings and the synced directories stored among them.
//
// A local setting is a key and a value that is compact JSON text; a settings
// object maps each key to its value as JSON. The synced directories of each
// kind are stored as one setting, keyed "personal_synced_directories" or
// "team_synced_directories", whose value is a synced-directory list:
//   [{"uuid", "timestamp", "label", "synced_dir",
//     "synced_dir_mode" ("r" | "rw", team directories only), "sets": [uuid]}]
// The directory's kind is not written: the settings key tells it.
#include <boost/json/object.hpp>
#include <boost/json/storage_ptr.hpp>
#include <boost/json/value.hpp>

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "model/QuillmateModelDirectories.h"
#include "model/QuillmateRecords.h"
#include "support/QuillmateError.h"

namespace quillmate {

// ----------------------------------------------- synced-directory lists

// The parsed document, or on failure (logged) a JSON string holding the
// parser's message.
boost::json::value parse_synced_directories_json_string(std::string_view text,
                                                        boost::json::storage_ptr storage);

std::string verify_synced_directories_json_string(std::string_view text);
std::string verify_synced_directories_json_value(const boost::json::value& document);

// Every object of the list as a directory of the kind that `kind_text`
// names (read as the settings key is); the first of two equal UUIDs wins.
// Anything that cannot be read empties the whole map, with an error log.
QuillmateUUIDMap<QuillmateDirectory> synced_directories_from_json_value(
    const boost::json::value& document, std::string_view kind_text);

// One object per directory, ordered by UUID, as are the set UUIDs of each:
// equal maps give equal text.
boost::json::value synced_directories_to_json_value(
    const QuillmateUUIDMap<QuillmateDirectory>& directories, boost::json::storage_ptr storage);
std::string synced_directories_to_json_string(
    const QuillmateUUIDMap<QuillmateDirectory>& directories);

// --------------------------------------------------------------- settings

// One setting per member of a settings object, in member order, all with
// the same time stamp (now); members with an empty key are skipped. Text
// that is no JSON object gives no settings.
QuillmateVector<QuillmateSetting> settings_from_json_string(std::string_view text);
QuillmateVector<QuillmateSetting> settings_from_json_value(const boost::json::value& document);

// {key: value}; a value that is no JSON text is written as a JSON string.
boost::json::object setting_to_json_value(const QuillmateSetting& setting,
                                          boost::json::storage_ptr storage);
// All settings in one object, a later setting replacing an earlier one of
// the same key. A key whose value is null is left out: null removes it.
boost::json::object settings_to_json_value(std::span<const QuillmateSetting> settings,
                                           boost::json::storage_ptr storage);

// ----------------------------------- directories as settings and back

// Exactly two settings, personal then team, each holding the directories
// of its kind ("[]" when there are none); the local directory is not kept.
QuillmateVector<QuillmateSetting> settings_from_synced_directories(
    const QuillmateUUIDMap<QuillmateDirectory>& directories);

// The directories stored in the two synced-directory settings, by key; a key
// whose setting is absent, empty or null has no entry. A stored list that
// fails verification is an invalid_argument error (also logged) naming its
// key, and nothing is read.
QuillmateResult<QuillmateDirectoryUpdate> synced_directories_from_settings(
    const QuillmateVector<QuillmateSetting>& settings);

}  // namespace quillmate
