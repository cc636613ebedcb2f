#pragma once
// The matching view of one loaded model: per application, the state of every
// rule and the tables typed text is matched against. A changed model means a
// new expansion model; nothing here is updated in place.
//
// One cache per application identifier that some set lists, plus the cache
// of the empty identifier, which every set takes part in. The cache "*"
// serves every application that has no cache of its own.
//
// The expansion model has no lock. The rule index, the states, the
// overriding maps and the tables never change after the build; the order of
// the cache list, the compiled expansions and each cache's regex memo do, and
// so do the shared regex matchers' match states: its owner serialises every
// call that takes it through a changeable reference.
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/circular_buffer.hpp>
#include <boost/unordered/unordered_flat_map.hpp>

#include "expansion/QuillmateExpansionFindIndex.h"
#include "expansion/QuillmateExpansionLiteral.h"
#include "expansion/QuillmateExpansionRegex.h"
#include "lang/QuillmateLangNode.h"
#include "model/QuillmateExpansionRecords.h"
#include "model/QuillmateModelUUIDSet.h"
#include "model/QuillmateRecords.h"

namespace quillmate {

// Per rule, whether its expansion can be produced on this platform.
enum class QuillmatePlatformSupport : std::uint8_t { unknown = 0, supported = 1, unsupported = 2 };

// The table an active rule's row goes to.
enum class QuillmateRuleTableKind : std::uint8_t { none, exact, caseless, regex };

// Every rule and set of the model in one fixed order (by the identity of the
// interned UUID), so that per-rule data can live in plain arrays. Built once
// per expansion model, then only read; caches share it.
struct QuillmateRuleIndex {
    static constexpr std::uint32_t no_set = 0xFFFFFFFF;

    std::vector<QuillmateUUID> rule_uuids;
    // Parallel to rule_uuids: the position of the rule's set in set_uuids, or
    // no_set when the model has no such set.
    std::vector<std::uint32_t> set_indexes;
    std::vector<QuillmateUUID> set_uuids;
    // Parallel to rule_uuids: the platform answer for every rule the build
    // had to ask about, unknown for the others. Held here rather than in the
    // model's rule records, so that building never writes to the model and
    // readers of the model never race the build.
    std::vector<QuillmatePlatformSupport> platform_support;
    // Parallel to rule_uuids, what the build decided for every rule of an
    // enabled set in some cache, whatever the cache: the effective
    // abbreviation, the table an active row goes to, and the option bits
    // conflict resolution reads (internal::rule_option_*). Empty texts, none
    // and 0 for the others. Kept so that a later update can find the
    // conflicts a rule's old text took part in, and the texts of overridden
    // rules, without the model the index was built from.
    // The rows of the caches' literal tables view these texts: the vector is
    // sized once by the build, and a text changes only in an update that
    // holds the index alone and puts that rule's rows back afterwards.
    std::vector<std::string> effective_abbreviations;
    std::vector<QuillmateRuleTableKind> table_kinds;
    std::vector<std::uint8_t> rule_options;

    std::optional<std::uint32_t> find_rule(const QuillmateUUID& rule_uuid) const;
    std::optional<std::uint32_t> find_set(const QuillmateUUID& set_uuid) const;
};

// One byte per rule: the low 7 bits a QuillmateRuleState, the top bit set
// when the state was given to the rule's whole set.
struct QuillmateRuleStates {
    static constexpr std::uint8_t for_set_bit = 0x80;
    static constexpr std::uint8_t state_mask = 0x7F;

    std::shared_ptr<const QuillmateRuleIndex> rule_index;
    std::vector<std::uint8_t> states;
    std::size_t given_count = 0;

    QuillmateRuleStates() = default;
    explicit QuillmateRuleStates(std::shared_ptr<const QuillmateRuleIndex> index);

    // Unknown when the index does not know the rule.
    QuillmateRuleState state(const QuillmateUUID& rule_uuid) const;
    QuillmateRuleState state_at(std::uint32_t rule_index) const {
        return static_cast<QuillmateRuleState>(states[rule_index] & state_mask);
    }
    // Writes only into a byte that holds no state yet; true when it wrote.
    bool emplace(std::uint32_t rule_index, QuillmateRuleState state, bool for_set);
    // Always writes (rule level).
    void assign(std::uint32_t rule_index, QuillmateRuleState state);
    void assign(const QuillmateUUID& rule_uuid, QuillmateRuleState state);
};

// A candidate text the regex lookup has already answered: the rule that
// matched it, or the nil UUID for no match.
struct QuillmateRegexLookupMemoEntry {
    std::string text;
    bool starts_at_boundary = false;
    bool word_break_follows = false;
    QuillmateUUID rule_uuid;
};

inline constexpr std::size_t regex_lookup_memo_capacity = 64;
inline constexpr std::size_t compiled_expansions_capacity = 64;

struct QuillmateExpansionCache {
    QuillmateApplicationID application_id;
    QuillmateRuleStates rule_states;
    // Overridden rule -> the rule that overrides it.
    boost::unordered_flat_map<QuillmateUUID, QuillmateUUID, boost::hash<QuillmateUUID>>
        overriding_rules;
    // Rules that must match case.
    QuillmateLiteralTable literal_abbreviations;
    // All other literal rules, their texts in lower case.
    QuillmateLiteralTable caseless_literal_abbreviations;
    QuillmateRegexTable regex_abbreviations;
    // Built with the table; narrows the entries a typed text can reach.
    QuillmateRegexCandidateIndex regex_candidate_index;
    // The longest text of each literal table, in bytes: longer candidates
    // cannot be found there.
    // Unknown (no limit) until the build has finished the tables.
    std::size_t longest_exact_literal = SIZE_MAX;
    std::size_t longest_caseless_literal = SIZE_MAX;
    // One bit per hash of the texts of each literal table (the caseless
    // texts hashed in ASCII lower case), so that most candidates, which are
    // in no table, cost a hash instead of a binary search. Empty: no filter.
    std::vector<std::uint64_t> exact_literal_filter;
    std::vector<std::uint64_t> caseless_literal_filter;
    boost::circular_buffer<QuillmateRegexLookupMemoEntry> regex_lookup_memo;
    // The finder's hash index of the literal tables, built on first use.
    QuillmateExpansionFindIndexSlot find_index;

    QuillmateExpansionCache(QuillmateApplicationID application_id,
                            std::shared_ptr<const QuillmateRuleIndex> rule_index);
};

// Where the word starts of the rule index's literal texts begin, for
// finding the rows a changed rule may conflict with; kept by updates.
struct QuillmateConflictWordStarts;

struct QuillmateExpansionModel {
    std::shared_ptr<quillmate::string_pool> string_pool;
    std::shared_ptr<const QuillmateRuleIndex> rule_index;
    // Made by the first update and kept up to date by the later ones, so
    // that a save of one rule does not index every row of a large model
    // again; none after a whole build.
    std::shared_ptr<QuillmateConflictWordStarts> conflict_word_starts;
    // Nodes never move; only their order changes (most recently found first).
    std::list<QuillmateExpansionCache> caches;
    boost::unordered_flat_map<QuillmateUUID, std::shared_ptr<const QuillmateLangNode>,
                              boost::hash<QuillmateUUID>>
        compiled_expansions;
    boost::circular_buffer<QuillmateUUID> compiled_order{compiled_expansions_capacity};
};

// Builds the whole expansion model of a model. The model is only read.
QuillmateExpansionModel make_expansion_model(const QuillmateModel& model);

// What changed between the model an expansion model was built from and the
// model now: the UUIDs of the rules and sets added, changed or removed.
struct QuillmateModelChange {
    QuillmateUUIDSet rule_uuids;
    QuillmateUUIDSet set_uuids;
};

// The expansion model of `model`, made from `previous`, the expansion model of
// the same model before `change`: equal to make_expansion_model(model) (the
// caches perhaps in another order, the compiled expansions and regex memos of
// the changed rules dropped), but only the rows, states and conflicts the
// change can reach are worked out again. Falls back to the whole build when
// the change is large, touches sets or their application lists, adds or
// removes rules, or switches a cache between one and two literal tables.
QuillmateExpansionModel update_expansion_model(QuillmateExpansionModel previous,
                                               const QuillmateModel& model,
                                               const QuillmateModelChange& change);

// The cache of that identifier, appended (with its tables' reserves) when the
// list has none yet.
QuillmateExpansionCache& make_expansion_cache(QuillmateExpansionModel& expansion_model,
                                              const QuillmateApplicationID& application_id,
                                              std::size_t rule_count);

// The identifier's cache, else the "*" cache, else null. The changeable form
// moves the found cache to the front of the list.
QuillmateExpansionCache* find_expansion_cache(QuillmateExpansionModel& expansion_model,
                                              const QuillmateApplicationID& application_id);
const QuillmateExpansionCache* find_expansion_cache(const QuillmateExpansionModel& expansion_model,
                                                    const QuillmateApplicationID& application_id);

// Whether the rule's expansion can be produced on this platform. Reads the
// rule's own cached answer when it has one; never writes to the rule.
bool expansion_is_supported(const QuillmateModel& model, const QuillmateRule& rule);

// The rule's state in that application and the UUID the state refers to:
// the overriding rule, the rule's set for a state given to the whole set, or
// the rule itself.
QuillmateEffectiveRuleState get_effective_rule_state(const QuillmateExpansionModel& expansion_model,
                                                     const QuillmateUUID& rule_uuid,
                                                     const QuillmateApplicationID& application_id);
// The same within one cache.
QuillmateEffectiveRuleState get_effective_rule_state(const QuillmateExpansionCache& cache,
                                                     const QuillmateUUID& rule_uuid);

// The views the JSON writers read, one per cache in list order; valid while
// the expansion model lives and its list is not reordered.
std::vector<QuillmateExpansionCacheView> make_expansion_cache_views(
    const QuillmateExpansionModel& expansion_model);

// One info line with the expansion model's counts.
void log_expansion_model_stats(const QuillmateExpansionModel& expansion_model);

// Kept for callers that dump models; writes nothing.
void log_expansion_model(const QuillmateModel& model,
                         const QuillmateExpansionModel& expansion_model);

namespace internal {

// What the build decides for one rule of an enabled set, whatever the cache.
struct QuillmateRuleJudgement {
    QuillmateRuleState verdict = QuillmateRuleState::unknown;
    QuillmateRuleTableKind table = QuillmateRuleTableKind::none;
    std::uint8_t options = 0;
    // Present for an active regular-expression rule.
    std::optional<QuillmateRegexAbbreviation> regex_entry;
};

// Whether the set's rules are judged at all: in no cache is a rule of a
// disabled or deleted set, or of a set no application takes, active. A set
// that does not name the empty identifier takes it.
bool set_is_judged(const QuillmateSet& set);

// Judges a rule of an enabled, not deleted set, given its effective
// abbreviation; asks the platform question only when the answer matters and
// `platform_answer` does not hold it yet.
QuillmateRuleJudgement judge_rule(const QuillmateModel& model, const QuillmateSet& set,
                                  const QuillmateRule& rule, const std::string& effective,
                                  QuillmatePlatformSupport& platform_answer);

// Answers the platform question for a given platform (the public form asks
// for this build's).
bool expansion_is_supported_on(const QuillmateModel& model, const QuillmateRule& rule,
                               QuillmatePlatform platform);

// Fills the members the finder derives from the finished tables: the regex
// reach index, the longest literal texts and the literal filters.
void index_finished_tables(QuillmateExpansionCache& cache);

// Which finished tables an update changed: only their derived members are
// made again.
struct QuillmateChangedTables {
    bool exact = false;
    bool caseless = false;
    bool regex = false;
};
void index_finished_tables(QuillmateExpansionCache& cache, QuillmateChangedTables changed);

// The hash the literal filters use; `fold_ascii` hashes A to Z as a to z.
std::uint64_t literal_filter_hash(std::string_view text, bool fold_ascii);
// False when the text is certainly not in the filter's table.
bool literal_filter_may_hold(const std::vector<std::uint64_t>& filter, std::uint64_t hash);

// Shortens chains in the overriding map so that every entry names a rule
// that is not itself overridden.
void resolve_overridden_rule_references(QuillmateExpansionCache& cache);

// The end of the chain that starts at `overriding`: the first rule met that
// is not itself overridden, after at most `max_steps` steps (winners rank
// strictly before losers, so chains end; the bound only guards against
// ranks that are no numbers).
QuillmateUUID end_of_overriding_chain(const QuillmateExpansionCache& cache,
                                      QuillmateUUID overriding, std::size_t max_steps);

// Over all caches, each given state byte counted under its state.
boost::unordered_flat_map<QuillmateRuleState, std::size_t> make_rule_state_tally(
    const QuillmateExpansionModel& expansion_model);

}  // namespace internal

}  // namespace quillmate
