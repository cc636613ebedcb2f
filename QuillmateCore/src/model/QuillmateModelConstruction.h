#pragma once
// Creating records with their defaults, finding or reviving records when
// rules and sets are imported, a rule's effective options, rank and
// abbreviation as derived from the rule and its set, and keeping a model's
// expansion data in order. Nothing here writes to a database.
//
// Throughout, a rule's set is the set found under the rule's set UUID in the
// model's `sets`; it may be missing, and every lookup has a stated fallback.
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "model/QuillmateEnums.h"
#include "model/QuillmateInterning.h"
#include "model/QuillmateRecords.h"
#include "model/QuillmateStringPool.h"
#include "support/TimeStamp.h"

namespace quillmate {

// ------------------------------------------------------------ construction

// A model owning (a share of) `pool`, belonging to `host_uuid`, stamped with
// the current time, with no records.
QuillmateModel make_empty_model(const QuillmateUUID& host_uuid, std::shared_ptr<string_pool> pool);

// A new rule of `set` in the model's host: random UUID, both time stamps now,
// rank 0, "text/plain", the digest of `expansion` (the text itself is not
// stored) and the set's three options. The model is not changed.
QuillmateRule create_quillmate_rule(const QuillmateModel& model, const QuillmateSet& set,
                                    std::string_view abbreviation, std::string_view expansion);

// A new abbreviation set ranked after every abbreviation set of the model
// (deleted ones included), active in every application. Only the name is
// pooled in the model's pool; nothing else of the model changes.
QuillmateSet create_quillmate_rule_set(const QuillmateModel& model, std::string_view name);
// The same with the rank given: a caller that makes many sets keeps the
// largest rank itself instead of having every new set scan all sets.
QuillmateSet create_quillmate_rule_set(const QuillmateModel& model, std::string_view name,
                                       double rank);

// The live set of that name (a copy); else the newest deleted one revived at
// `time` in the model's host; else no value.
std::optional<QuillmateSet> find_or_revive_quillmate_rule_set(const QuillmateModel& model,
                                                              std::string_view name,
                                                              TimeStamp time);
// The same choice among `named`, the model's sets of that name found
// beforehand (an index of a caller that looks up many names).
std::optional<QuillmateSet> find_or_revive_quillmate_rule_set(
    const QuillmateModel& model, std::span<const QuillmateSet* const> named, std::string_view name,
    TimeStamp time);

// No value when a live rule of `set` has that abbreviation. Otherwise the
// newest deleted rule of `set` with that abbreviation revived at `time` (with
// the digest of `expansion`), or a new rule when there is none. A rule counts
// as deleted when it or its set is deleted.
std::optional<QuillmateRule> find_or_revive_quillmate_rule(const QuillmateModel& model,
                                                           const QuillmateSet& set,
                                                           std::string_view abbreviation,
                                                           std::string_view expansion,
                                                           TimeStamp time);

// The rule's `deleted`, or its set's when the set is in the model.
bool rule_is_deleted(const QuillmateModel& model, const QuillmateRule& rule);

// Adds the model's own host (user id from USER, else USERNAME) when missing.
void add_local_host(QuillmateModel& model);

// Gives `host_uuid` to every set, rule, subscription, variable and data
// extension whose host is nil. True when any record changed.
bool init_missing_host_uuids(QuillmateModel& model, const QuillmateUUID& host_uuid);

// Drops expansion data whose compressed form is longer than the option allows.
void trim_expansion_data(QuillmateModel& model, expansion_preload_option option);

// Drops expansion data that no rule (deleted ones included) refers to.
void remove_unreferenced_expansion_data(QuillmateModel& model);

// True when the model holds no record, expansion data or statistics.
bool model_empty(const QuillmateModel& model);

// Writes one info line with the model's record counts and pool figures;
// nothing is counted while info lines are not logged.
void log_model_stats(const QuillmateModel& model);

// ------------------------------------------------------------ rank, options

// The rank a rule's set takes when the set is missing: the largest finite
// double, so such rules order after all others.
inline constexpr double missing_set_rank = std::numeric_limits<double>::max();

// (rank of the rule's set, rank of the rule); the set's rank is
// `missing_set_rank` when the set is missing, and both are for a missing rule.
std::pair<double, double> rule_absolute_rank(const QuillmateModel& model,
                                             const QuillmateRule& rule);
std::pair<double, double> rule_absolute_rank(const QuillmateModel& model,
                                             const QuillmateUUID& rule_uuid);

// Effective options: the rule's own when set, else its set's when set, else
// the first value of the enumeration. A missing rule gives unset for the
// expand option and "case_match" for the case option.
QuillmateRuleExpandOption rule_expand_option(const QuillmateModel& model,
                                             const QuillmateRule& rule);
QuillmateRuleExpandOption rule_expand_option(const QuillmateModel& model,
                                             const QuillmateUUID& rule_uuid);
QuillmateRuleCaseOption rule_case_option(const QuillmateSet& set, const QuillmateRule& rule);
QuillmateRuleCaseOption rule_case_option(const QuillmateModel& model, const QuillmateRule& rule);
QuillmateRuleCaseOption rule_case_option(const QuillmateModel& model,
                                         const QuillmateUUID& rule_uuid);
QuillmateRuleChainOption rule_chain_option(const QuillmateModel& model, const QuillmateRule& rule);

// --------------------------------------------------- effective abbreviation

// The text the matcher looks for: prefix + abbreviation + suffix; for a
// regular expression with the macros' names replaced by their texts; every
// visible space sign as a plain space; in lower case unless it is a regular
// expression or must match case.
std::string make_effective_abbreviation(std::string abbreviation, std::string_view prefix,
                                        std::string_view suffix, bool is_regex, bool case_match,
                                        const QuillmateStringMap<std::string_view>& macros);
std::string make_effective_abbreviation(const QuillmateSet& set, const QuillmateRule& rule);
// Without the rule's set: no prefix, suffix or macros.
std::string make_effective_abbreviation(const QuillmateModel& model, const QuillmateRule& rule);
// The empty text for a missing rule.
std::string make_effective_abbreviation(const QuillmateModel& model,
                                        const QuillmateUUID& rule_uuid);

}  // namespace quillmate
