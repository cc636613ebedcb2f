#pragma once
// Stable identities for records that arrive without a UUID. A sync finger
// print is a 64-bit hash of the fields that make a record's content (not its
// UUID, time stamps, ranks, options or flags). Before a document is read, a
// map from finger print to UUID is built from the current model; a record
// read without UUID takes the UUID of the current record with the same
// finger print, so reading one document twice updates instead of copying.
//
// Finger prints live for one reading only: a rule's finger print includes its
// interned set UUID by address, which differs from one process to the next.
#include <cstdint>

#include <boost/unordered/unordered_flat_map.hpp>

#include "model/QuillmateInterning.h"
#include "model/QuillmateRecords.h"

namespace quillmate {

// Finger print -> UUID; entries are taken out as they are used, so one map
// serves one reading.
using QuillmateFingerPrintMap = boost::unordered_flat_map<std::uint64_t, QuillmateUUID>;

// Hosts: name. Sets: name, external id. Rules: abbreviation, regex flag,
// expansion digest, expansion type, set UUID. Subscriptions: name, URL.
// Variables: scope, name. Data extensions: key, user id.
std::uint64_t sync_finger_print(const QuillmateHost& host);
std::uint64_t sync_finger_print(const QuillmateSet& set);
std::uint64_t sync_finger_print(const QuillmateRule& rule);
std::uint64_t sync_finger_print(const QuillmateSetSubscription& subscription);
std::uint64_t sync_finger_print(const QuillmateVariable& variable);
std::uint64_t sync_finger_print(const QuillmateDataExtension& extension);

// The finger print of every record of the model (deleted and disabled ones
// included) mapped to its UUID. Of records with equal finger prints one keeps
// the entry; a kind earlier in the order hosts, sets, rules, subscriptions,
// variables, extensions keeps it over a later kind.
QuillmateFingerPrintMap make_sync_finger_print_map(const QuillmateModel& model);

// The UUID stored under `finger_print`, taken out of the map; a new random
// UUID when there is none.
QuillmateUUID generate_uuid_with_finger_print(QuillmateFingerPrintMap& map,
                                              std::uint64_t finger_print);

}  // namespace quillmate
