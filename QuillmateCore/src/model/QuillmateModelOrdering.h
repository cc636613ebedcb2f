#pragma once
// Every order in which the core lists hosts, sets and rules. A model keeps
// its records in hash maps, so it has no order of its own; the model writer,
// the set queries and the expansion engine all order through these
// functions, which makes the order of records in every model document the
// core returns.
//
// Comparisons are strict orders that always end with the record's UUID
// (compared as its 16 bytes), so every list has exactly one order however the
// sort runs. Nothing here filters: deleted and disabled records and rules
// whose set is missing are listed like all others. The lists hold references
// into the model (valid while the model lives unchanged) or interned UUIDs.
#include <functional>
#include <memory>
#include <span>

#include "model/QuillmateInterning.h"
#include "model/QuillmateRecords.h"

namespace quillmate {

// ------------------------------------------------------------- comparisons

// `timestamp`, then `uuid` (hosts have no rank).
bool host_rank_less(const QuillmateModel& model, const QuillmateHost& a, const QuillmateHost& b);
// `rank`, then `timestamp`, then `uuid`. Ranks that are not numbers leave the
// decision to the next key.
bool set_rank_less(const QuillmateModel& model, const QuillmateSet& a, const QuillmateSet& b);
// The rules' sets compared as above; a rule whose set is missing goes after
// every rule whose set is present (two such rules are not ordered).
bool set_rank_less(const QuillmateModel& model, const QuillmateRule& a, const QuillmateRule& b);
// Absolute rank (set rank, then rule rank), then `timestamp`, then `uuid`.
bool rule_rank_less(const QuillmateModel& model, const QuillmateRule& a, const QuillmateRule& b);
// Within one set as rule_rank_abbreviation_less_in_set; across sets the
// absolute rank, then the abbreviation without case, `timestamp`, `uuid`.
bool rule_rank_abbreviation_less(const QuillmateModel& model, const QuillmateRule& a,
                                 const QuillmateRule& b);
// Rule `rank`, then the abbreviation without case, `timestamp`, `uuid`.
bool rule_rank_abbreviation_less_in_set(const QuillmateRule& a, const QuillmateRule& b);

// Negative, zero or positive: the abbreviations compared code point by code
// point after full Unicode case folding ("straße" equals "STRASSE").
int abbreviation_caseless_compare(std::string_view a, std::string_view b);

// ---------------------------------------------------------------- lists

using QuillmateHostRefs = QuillmateVector<std::reference_wrapper<const QuillmateHost>>;
using QuillmateSetRefs = QuillmateVector<std::reference_wrapper<const QuillmateSet>>;
using QuillmateRuleRefs = QuillmateVector<std::reference_wrapper<const QuillmateRule>>;

// All hosts by host_rank_less.
QuillmateHostRefs hosts_ordered_by_rank(const QuillmateModel& model);
// All sets by set_rank_less.
QuillmateSetRefs rule_sets_ordered_by_rank(const QuillmateModel& model);
// All rules by rule_rank_abbreviation_less.
QuillmateRuleRefs rules_ordered_by_rank(const QuillmateModel& model);
// All rules by set UUID, then rule UUID; rules without a placement (nil set
// UUID) come first.
QuillmateRuleRefs rules_grouped_by_rules_set_uuid(const QuillmateModel& model);
// The UUIDs of all rules by set UUID, then within each set by
// rule_rank_abbreviation_less_in_set: each set's rules form one run.
QuillmateVector<QuillmateUUID> rules_grouped_by_set_uuid_and_ordered_by_rank(
    const QuillmateModel& model);
// Set UUID -> the rules of that set, in no promised order; rules without a
// placement under the nil UUID.
QuillmateUUIDMap<QuillmateRuleRefs> rules_by_set_uuid(const QuillmateModel& model);

// The model's cached rules_grouped_by_set_uuid_and_ordered_by_rank, built on
// first use and shared by copies of the model until one of them calls
// `rules_by_group_cache.invalidate()`.
std::shared_ptr<const QuillmateVector<QuillmateUUID>> rules_by_group(const QuillmateModel& model);

// The same cached list with, for each of its positions, how many rules before
// it are not marked deleted themselves (their set's deletion is not counted:
// it covers a whole run). A page of listed rules is found from it by a binary
// search instead of a walk from the set's first rule.
QuillmateRulesByGroupCache::with_counts rules_by_group_with_undeleted_counts(
    const QuillmateModel& model);

// The run of `set_uuid`'s rules inside a grouped list of `model` (binary
// search on the listed rules' set UUIDs); empty when the set has none. A
// list made before the model's rules changed (not invalidated) may miss or
// misplace rules, but the search stays within the list.
std::span<const QuillmateUUID> rules_of_set_in_group(const QuillmateModel& model,
                                                     std::span<const QuillmateUUID> grouped,
                                                     const QuillmateUUID& set_uuid);

}  // namespace quillmate
