#include "expansion/QuillmateExpansionModel.h"

#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <span>

#include "db/QuillmateDBBlobsRead.h"
#include "expansion/QuillmateExpansionSort.h"
#include "lang/QuillmateLangParser.h"
#include "model/QuillmateModelConstruction.h"
#include "model/QuillmateModelOrdering.h"
#include "support/ParallelForEach.h"
#include "support/QuillmateLog.h"

namespace quillmate {

namespace {

// The rule index orders interned UUIDs by the address of their one shared
// copy: a fixed total order that costs no byte comparison.
bool uuid_identity_less(const QuillmateUUID& a, const QuillmateUUID& b) {
    return std::less<const void*>{}(&a.get(), &b.get());
}

std::optional<std::uint32_t> find_in(const std::vector<QuillmateUUID>& uuids,
                                     const QuillmateUUID& uuid) {
    const auto found = std::lower_bound(uuids.begin(), uuids.end(), uuid, uuid_identity_less);
    if (found == uuids.end() || !(*found == uuid))
        return std::nullopt;
    return static_cast<std::uint32_t>(found - uuids.begin());
}

constexpr std::uint8_t state_byte(QuillmateRuleState state) {
    return static_cast<std::uint8_t>(state);
}

}  // namespace

// -------------------------------------------------------------- rule index

std::optional<std::uint32_t> QuillmateRuleIndex::find_rule(const QuillmateUUID& rule_uuid) const {
    return find_in(rule_uuids, rule_uuid);
}

std::optional<std::uint32_t> QuillmateRuleIndex::find_set(const QuillmateUUID& set_uuid) const {
    return find_in(set_uuids, set_uuid);
}

// ------------------------------------------------------------- rule states

QuillmateRuleStates::QuillmateRuleStates(std::shared_ptr<const QuillmateRuleIndex> index)
    : rule_index(std::move(index)), states(rule_index ? rule_index->rule_uuids.size() : 0, 0) {}

QuillmateRuleState QuillmateRuleStates::state(const QuillmateUUID& rule_uuid) const {
    if (!rule_index)
        return QuillmateRuleState::unknown;
    const auto index = rule_index->find_rule(rule_uuid);
    return index ? state_at(*index) : QuillmateRuleState::unknown;
}

bool QuillmateRuleStates::emplace(std::uint32_t rule_index, QuillmateRuleState state,
                                  bool for_set) {
    std::uint8_t& byte = states[rule_index];
    if (byte != 0)
        return false;
    byte = static_cast<std::uint8_t>(state_byte(state) | (for_set ? for_set_bit : 0));
    ++given_count;
    return true;
}

void QuillmateRuleStates::assign(std::uint32_t rule_index, QuillmateRuleState state) {
    std::uint8_t& byte = states[rule_index];
    if (byte == 0)
        ++given_count;
    byte = state_byte(state);
}

void QuillmateRuleStates::assign(const QuillmateUUID& rule_uuid, QuillmateRuleState state) {
    if (!rule_index)
        return;
    if (const auto index = rule_index->find_rule(rule_uuid))
        assign(*index, state);
}

// ------------------------------------------------------------------ caches

QuillmateExpansionCache::QuillmateExpansionCache(
    QuillmateApplicationID application_id, std::shared_ptr<const QuillmateRuleIndex> rule_index)
    : application_id(std::move(application_id)),
      rule_states(std::move(rule_index)),
      regex_lookup_memo(regex_lookup_memo_capacity) {}

QuillmateExpansionCache& make_expansion_cache(QuillmateExpansionModel& expansion_model,
                                              const QuillmateApplicationID& application_id,
                                              std::size_t rule_count) {
    for (QuillmateExpansionCache& cache : expansion_model.caches) {
        if (cache.application_id == application_id)
            return cache;
    }
    QuillmateExpansionCache& cache =
        expansion_model.caches.emplace_back(application_id, expansion_model.rule_index);
    cache.literal_abbreviations.reserve(rule_count / 2);
    cache.caseless_literal_abbreviations.reserve(rule_count / 2);
    cache.regex_abbreviations.reserve(rule_count / 5);
    return cache;
}

namespace {

template <typename List>
auto find_cache_in(List& caches, const QuillmateApplicationID& application_id) {
    auto found = std::find_if(caches.begin(), caches.end(), [&](const auto& cache) {
        return cache.application_id == application_id;
    });
    if (found == caches.end()) {
        found = std::find_if(caches.begin(), caches.end(),
                             [](const auto& cache) { return cache.application_id == "*"; });
    }
    return found;
}

}  // namespace

QuillmateExpansionCache* find_expansion_cache(QuillmateExpansionModel& expansion_model,
                                              const QuillmateApplicationID& application_id) {
    auto& caches = expansion_model.caches;
    const auto found = find_cache_in(caches, application_id);
    if (found == caches.end())
        return nullptr;
    // The next key typed in the same application meets its cache first.
    caches.splice(caches.begin(), caches, found);
    return &caches.front();
}

const QuillmateExpansionCache* find_expansion_cache(const QuillmateExpansionModel& expansion_model,
                                                    const QuillmateApplicationID& application_id) {
    const auto found = find_cache_in(expansion_model.caches, application_id);
    return found == expansion_model.caches.end() ? nullptr : &*found;
}

// -------------------------------------------------------- platform support

namespace internal {

bool expansion_is_supported_on(const QuillmateModel& model, const QuillmateRule& rule,
                               QuillmatePlatform platform) {
    if (rule.expansion_supported != 0)
        return rule.expansion_supported == 1;
    const auto value = static_cast<std::uint8_t>(platform);
    if (rule_expansion_is_image(rule))
        return value >= 1 && value <= 4;
    if (rule_expansion_is_text(rule)) {
        if (platform == QuillmatePlatform::this_library)
            return true;
        const std::optional<std::string> text = load_expansion_data_from_database(rule, model);
        return text && string_supported_for_platform(*text, platform);
    }
    return false;
}

}  // namespace internal

bool expansion_is_supported(const QuillmateModel& model, const QuillmateRule& rule) {
    return internal::expansion_is_supported_on(model, rule, get_current_platform());
}

// ------------------------------------------------------------------- build

namespace {

// The rule index, and the model's rule records in its order (for the build
// only: an expansion model never holds references into its model).
std::shared_ptr<QuillmateRuleIndex> make_rule_index(const QuillmateModel& model,
                                                    std::vector<const QuillmateRule*>& records) {
    auto index = std::make_shared<QuillmateRuleIndex>();
    index->set_uuids.reserve(model.sets.size());
    for (const auto& entry : model.sets)
        index->set_uuids.push_back(entry.first);
    std::sort(index->set_uuids.begin(), index->set_uuids.end(), uuid_identity_less);
    QuillmateUUIDMap<std::uint32_t> set_positions;
    set_positions.reserve(index->set_uuids.size());
    for (std::uint32_t i = 0; i < index->set_uuids.size(); ++i)
        set_positions.emplace(index->set_uuids[i], i);

    // Sorted by the address of each rule's UUID, read once per rule rather
    // than in every comparison. Everything the index needs of a rule is
    // read in this one pass over the map, whose records lie scattered in
    // memory, so that each is fetched once.
    struct KeyedRule {
        const void* key;
        QuillmateUUID uuid;
        const QuillmateRule* rule;
        std::uint32_t set_index;
    };
    std::vector<KeyedRule> keyed;
    keyed.reserve(model.rules.size());
    for (const auto& entry : model.rules) {
        const QuillmateRule& rule = entry.second;
        const auto set = set_positions.find(rule.set_uuid());
        keyed.push_back({&rule.uuid.get(), rule.uuid, &rule,
                         set == set_positions.end() ? QuillmateRuleIndex::no_set : set->second});
    }
    internal::expansion_parallel_sort<4096>(keyed.begin(), keyed.end(),
                                            [](const KeyedRule& a, const KeyedRule& b) {
                                                return std::less<const void*>{}(a.key, b.key);
                                            });
    records.clear();
    records.reserve(keyed.size());
    index->rule_uuids.reserve(keyed.size());
    index->set_indexes.reserve(keyed.size());
    for (const KeyedRule& entry : keyed) {
        records.push_back(entry.rule);
        index->rule_uuids.push_back(entry.uuid);
        index->set_indexes.push_back(entry.set_index);
    }
    index->platform_support.assign(index->rule_uuids.size(), QuillmatePlatformSupport::unknown);
    index->effective_abbreviations.resize(index->rule_uuids.size());
    index->table_kinds.assign(index->rule_uuids.size(), QuillmateRuleTableKind::none);
    index->rule_options.assign(index->rule_uuids.size(), 0);
    return index;
}

// The rule indexes of each set's rules, by set position: the grouping of the
// model's rules by set, without looking any rule up.
std::vector<QuillmateVector<std::uint32_t>> rules_by_set_index(const QuillmateRuleIndex& index) {
    std::vector<QuillmateVector<std::uint32_t>> groups(index.set_uuids.size());
    for (std::uint32_t i = 0; i < index.set_indexes.size(); ++i) {
        if (index.set_indexes[i] != QuillmateRuleIndex::no_set)
            groups[index.set_indexes[i]].push_back(i);
    }
    return groups;
}

using QuillmateLiteralTableKind = QuillmateRuleTableKind;

// What a set's rules become in every cache whose entry for the set is true,
// worked out once per set however many applications it lists: the build
// then only copies these into each cache. The texts, tables and options go
// to the rule index.
struct PreparedSet {
    const QuillmateSet* set = nullptr;
    std::span<const std::uint32_t> rules;
    // (application identifier, active), the empty identifier included, in
    // identifier order.
    QuillmateStringMap<bool> applications;
    // Filled for an enabled, not deleted set with at least one active entry.
    std::vector<QuillmateRuleState> verdicts;
    std::vector<std::optional<QuillmateRegexAbbreviation>> regex_entries;
    std::size_t exact_count = 0;
    std::size_t caseless_count = 0;
    std::size_t regex_count = 0;
};

void prepare_set(const QuillmateModel& model, QuillmateRuleIndex& index,
                 std::span<const QuillmateRule* const> records, PreparedSet& prepared) {
    const QuillmateSet& set = *prepared.set;
    if (!internal::set_is_judged(set))
        return;
    const std::size_t count = prepared.rules.size();
    prepared.verdicts.assign(count, QuillmateRuleState::unknown);
    prepared.regex_entries.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t rule_index = prepared.rules[i];
        const QuillmateRule& rule = *records[rule_index];
        // Each rule belongs to one set, so the threads preparing sets never
        // write the same rule's entries.
        std::string& effective = index.effective_abbreviations[rule_index];
        effective = internal::effective_abbreviation_for_table(set, rule);
        internal::QuillmateRuleJudgement judged =
            internal::judge_rule(model, set, rule, effective, index.platform_support[rule_index]);
        prepared.verdicts[i] = judged.verdict;
        index.table_kinds[rule_index] = judged.table;
        index.rule_options[rule_index] = judged.options;
        switch (judged.table) {
            case QuillmateLiteralTableKind::exact:
                ++prepared.exact_count;
                break;
            case QuillmateLiteralTableKind::caseless:
                ++prepared.caseless_count;
                break;
            case QuillmateLiteralTableKind::regex:
                prepared.regex_entries[i] = std::move(judged.regex_entry);
                ++prepared.regex_count;
                break;
            case QuillmateLiteralTableKind::none:
                break;
        }
    }
}

}  // namespace

namespace internal {

bool set_is_judged(const QuillmateSet& set) {
    if (!set.enabled || set.deleted)
        return false;
    return !set.applications.contains(std::string{}) ||
           std::any_of(set.applications.begin(), set.applications.end(),
                       [](const auto& entry) { return entry.second; });
}

QuillmateRuleJudgement judge_rule(const QuillmateModel& model, const QuillmateSet& set,
                                  const QuillmateRule& rule, const std::string& effective,
                                  QuillmatePlatformSupport& platform_answer) {
    QuillmateRuleJudgement judged;
    const auto supported = [&] {
        if (platform_answer == QuillmatePlatformSupport::unknown) {
            platform_answer = expansion_is_supported(model, rule)
                                  ? QuillmatePlatformSupport::supported
                                  : QuillmatePlatformSupport::unsupported;
        }
        return platform_answer == QuillmatePlatformSupport::supported;
    };
    QuillmateRuleState& verdict = judged.verdict;
    if (rule.deleted) {
        verdict = QuillmateRuleState::deleted;
    } else if (!rule.enabled) {
        verdict = QuillmateRuleState::disabled;
    } else if (effective.empty() || effective.find('\t') != std::string::npos) {
        verdict = QuillmateRuleState::invalid;
    } else if (rule_abbreviation_is_literal(rule)) {
        // The options as rule_expand_option and rule_case_option give
        // them, read here where the rule's set is at hand.
        const QuillmateRuleExpandOption expand = rule.expand_option != QuillmateRuleExpandOption{}
                                                     ? rule.expand_option
                                                 : set.expand_option != QuillmateRuleExpandOption{}
                                                     ? set.expand_option
                                                     : QuillmateRuleExpandOption::expand_on_match;
        const bool matches_case =
            rule_case_option(set, rule) == QuillmateRuleCaseOption::case_match;
        judged.options = static_cast<std::uint8_t>(
            (expand == QuillmateRuleExpandOption::expand_on_match ? rule_option_expands_on_match
                                                                  : 0) |
            (matches_case ? rule_option_matches_case : 0));
        if (!supported()) {
            verdict = QuillmateRuleState::unsupported;
        } else {
            verdict = QuillmateRuleState::active;
            judged.table =
                matches_case ? QuillmateRuleTableKind::exact : QuillmateRuleTableKind::caseless;
        }
    } else {
        // One compiled pattern serves the caches of all the set's
        // applications.
        QuillmateRegexAbbreviation entry = compile_regex_abbreviation(set, rule, effective);
        if (!entry.matcher) {
            verdict = QuillmateRuleState::invalid;
        } else if (!supported()) {
            verdict = QuillmateRuleState::unsupported;
        } else {
            verdict = QuillmateRuleState::active;
            entry.set_rank = set.rank;
            entry.rule_rank = rule.rank;
            entry.word_break_required =
                rule_expand_option(model, rule) == QuillmateRuleExpandOption::expand_at_word_break;
            judged.table = QuillmateRuleTableKind::regex;
            judged.regex_entry = std::move(entry);
        }
    }
    return judged;
}

}  // namespace internal

namespace {

// One cache's share of the sets: which sets it takes part in, and whether
// their entry for its application is true. Two caches with the same
// contributions end up identical, so only one of them is built.
struct CacheContribution {
    QuillmateExpansionCache* cache = nullptr;
    std::vector<std::pair<std::uint32_t, bool>> sets;  // prepared set, active
};

// How many rows of each kind a cache takes from its sets.
struct CacheRowCounts {
    std::size_t exact = 0;
    std::size_t caseless = 0;
    std::size_t regex = 0;
};

CacheRowCounts count_rows(const std::vector<PreparedSet>& prepared,
                          const CacheContribution& contribution) {
    CacheRowCounts counts;
    for (const auto& [position, active] : contribution.sets) {
        if (active) {
            counts.exact += prepared[position].exact_count;
            counts.caseless += prepared[position].caseless_count;
            counts.regex += prepared[position].regex_count;
        }
    }
    return counts;
}

// Gives every rule of the cache's sets its state and adds the regular-
// expression rows; the literal rows come from the model's tables once the
// conflicts are decided.
void fill_cache(const std::vector<PreparedSet>& prepared, const QuillmateRuleIndex& index,
                const CacheContribution& contribution, const CacheRowCounts& counts) {
    QuillmateExpansionCache& cache = *contribution.cache;
    cache.regex_abbreviations.reserve(counts.regex);
    QuillmateRuleStates& states = cache.rule_states;
    for (const auto& [position, active] : contribution.sets) {
        const PreparedSet& entry = prepared[position];
        const QuillmateSet& set = *entry.set;
        if (!active || set.deleted || !set.enabled) {
            const QuillmateRuleState state = !active       ? QuillmateRuleState::inactive
                                             : set.deleted ? QuillmateRuleState::deleted
                                                           : QuillmateRuleState::disabled;
            for (const std::uint32_t rule_index : entry.rules)
                states.emplace(rule_index, state, true);
            continue;
        }
        for (std::size_t i = 0; i < entry.rules.size(); ++i) {
            const std::uint32_t rule_index = entry.rules[i];
            if (states.emplace(rule_index, entry.verdicts[i], false) &&
                index.table_kinds[rule_index] == QuillmateLiteralTableKind::regex)
                cache.regex_abbreviations.push_back(*entry.regex_entries[i]);
        }
    }
}

// Every active literal row of the model, each table sorted once: a cache's
// table is the model's without the rows of rules not active in it.
struct ModelLiteralTables {
    QuillmateLiteralTable exact;
    QuillmateLiteralTable caseless;
};

ModelLiteralTables make_model_literal_tables(const QuillmateModel& model,
                                             const std::vector<PreparedSet>& prepared,
                                             const QuillmateRuleIndex& index,
                                             QuillmateRuleRecords records) {
    ModelLiteralTables tables;
    std::size_t exact = 0;
    std::size_t caseless = 0;
    for (const PreparedSet& entry : prepared) {
        exact += entry.exact_count;
        caseless += entry.caseless_count;
    }
    tables.exact.reserve(exact);
    tables.caseless.reserve(caseless);
    for (const PreparedSet& entry : prepared) {
        if (entry.exact_count + entry.caseless_count == 0)
            continue;
        for (std::size_t i = 0; i < entry.rules.size(); ++i) {
            const std::uint32_t rule_index = entry.rules[i];
            const QuillmateLiteralTableKind kind = index.table_kinds[rule_index];
            if (kind != QuillmateLiteralTableKind::exact &&
                kind != QuillmateLiteralTableKind::caseless)
                continue;
            (kind == QuillmateLiteralTableKind::exact ? tables.exact : tables.caseless)
                .push_back({index.effective_abbreviations[rule_index],
                            index.rule_uuids[rule_index], rule_index});
        }
    }
    internal::sort_literal_abbreviations(model, tables.exact, records);
    internal::sort_literal_abbreviations(model, tables.caseless, records);
    return tables;
}

// The conflicts among the model's literal rows, found once for all caches:
// among both kinds for the caches that hold caseless rows (with exact rows
// too or not, they decide alike), among the exact rows alone for the caches
// that hold only those. Each is made only when some cache needs it.
struct ModelLiteralConflicts {
    std::optional<internal::QuillmateLiteralConflicts> both_kinds;
    std::optional<internal::QuillmateLiteralConflicts> exact_only;

    const internal::QuillmateLiteralConflicts* for_cache(const CacheRowCounts& counts) const {
        if (counts.caseless != 0)
            return both_kinds ? &*both_kinds : nullptr;
        if (counts.exact != 0)
            return exact_only ? &*exact_only : nullptr;
        return nullptr;
    }
};

// The rows of `table` whose rule is active in the cache, in table order.
QuillmateLiteralTable rows_active_in(const QuillmateExpansionCache& cache,
                                     const QuillmateLiteralTable& table, std::size_t at_most) {
    QuillmateLiteralTable rows;
    if (at_most == 0)
        return rows;
    rows.reserve(at_most);
    const QuillmateRuleStates& states = cache.rule_states;
    for (const QuillmateLiteralAbbreviation& row : table) {
        if (states.state_at(row.rule_index) == QuillmateRuleState::active)
            rows.push_back(row);
    }
    rows.shrink_to_fit();
    return rows;
}

void finish_cache(const QuillmateModel& model, QuillmateRuleRecords records,
                  const ModelLiteralTables& tables, const ModelLiteralConflicts& conflicts,
                  const CacheRowCounts& counts, QuillmateExpansionCache& cache) {
    if (const internal::QuillmateLiteralConflicts* found = conflicts.for_cache(counts))
        internal::decide_literal_conflicts(model, *found, cache, records);
    cache.literal_abbreviations = rows_active_in(cache, tables.exact, counts.exact);
    cache.caseless_literal_abbreviations = rows_active_in(cache, tables.caseless, counts.caseless);
    internal::sort_regex_abbreviations(model, cache.regex_abbreviations);
    QuillmateRuleStates& states = cache.rule_states;
    if (states.given_count != model.rules.size()) {
        for (std::uint32_t i = 0; i < states.states.size(); ++i) {
            if (states.states[i] == 0)
                states.emplace(i, QuillmateRuleState::orphaned, false);
        }
    }
    cache.regex_abbreviations.shrink_to_fit();
    internal::index_finished_tables(cache);
}

// Everything the build decided for a cache, given to another cache with the
// same contributions.
void copy_built_cache(const QuillmateExpansionCache& from, QuillmateExpansionCache& to) {
    to.rule_states.states = from.rule_states.states;
    to.rule_states.given_count = from.rule_states.given_count;
    to.overriding_rules = from.overriding_rules;
    to.literal_abbreviations = from.literal_abbreviations;
    to.caseless_literal_abbreviations = from.caseless_literal_abbreviations;
    to.regex_abbreviations = from.regex_abbreviations;
    to.regex_candidate_index = from.regex_candidate_index;
    to.longest_exact_literal = from.longest_exact_literal;
    to.longest_caseless_literal = from.longest_caseless_literal;
    to.exact_literal_filter = from.exact_literal_filter;
    to.caseless_literal_filter = from.caseless_literal_filter;
}

// The cache of an identifier, appended without reserving: the build reserves
// each table for exactly what it will hold.
QuillmateExpansionCache& cache_for_build(QuillmateExpansionModel& expansion_model,
                                         const QuillmateApplicationID& application_id) {
    for (QuillmateExpansionCache& cache : expansion_model.caches) {
        if (cache.application_id == application_id)
            return cache;
    }
    return expansion_model.caches.emplace_back(application_id, expansion_model.rule_index);
}

// Every rule's set and set rank, by rule index, for ordering rows of equal
// texts.
std::vector<QuillmateRuleRankKey> make_rank_keys(const QuillmateModel& model,
                                                 const QuillmateRuleIndex& index) {
    std::vector<double> set_ranks;
    set_ranks.reserve(index.set_uuids.size());
    for (const QuillmateUUID& set_uuid : index.set_uuids)
        set_ranks.push_back(model.sets.at(set_uuid).rank);
    std::vector<QuillmateRuleRankKey> keys(index.set_indexes.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const std::uint32_t set_index = index.set_indexes[i];
        if (set_index != QuillmateRuleIndex::no_set)
            keys[i] = {set_index, set_ranks[set_index]};
    }
    return keys;
}

// Pieces smaller than this are not worth a thread of their own.
constexpr std::size_t sets_per_thread = 16;

}  // namespace

QuillmateExpansionModel make_expansion_model(const QuillmateModel& model) {
    QuillmateExpansionModel expansion_model;
    expansion_model.string_pool = model.string_pool;
    std::vector<const QuillmateRule*> records;
    const std::shared_ptr<QuillmateRuleIndex> index = make_rule_index(model, records);
    expansion_model.rule_index = index;

    const std::vector<QuillmateVector<std::uint32_t>> groups = rules_by_set_index(*index);
    std::vector<PreparedSet> prepared;
    prepared.reserve(model.sets.size());
    for (const auto& [set_uuid, set] : model.sets) {
        const std::uint32_t set_index = *index->find_set(set_uuid);
        PreparedSet& entry = prepared.emplace_back();
        entry.set = &set;
        entry.rules = {groups[set_index].data(), groups[set_index].size()};
        entry.applications = set.applications;
        entry.applications.try_emplace(std::string{}, true);
    }

    // The caches in the order the sets first name them, and what each takes
    // from which set.
    std::vector<CacheContribution> contributions;
    for (std::uint32_t position = 0; position < prepared.size(); ++position) {
        for (const auto& [application_id, active] : prepared[position].applications) {
            QuillmateExpansionCache& cache = cache_for_build(expansion_model, application_id);
            auto found = std::find_if(contributions.begin(), contributions.end(),
                                      [&cache](const auto& c) { return c.cache == &cache; });
            if (found == contributions.end())
                found = contributions.insert(contributions.end(), {&cache, {}});
            found->sets.emplace_back(position, active);
        }
    }

    // Reading an expansion from the database is the one step that is not
    // safe on several threads; this platform never needs it.
    const std::size_t min_per_thread = get_current_platform() == QuillmatePlatform::this_library
                                           ? sets_per_thread
                                           : prepared.size() + 1;
    const std::vector<QuillmateRuleRankKey> rank_keys = make_rank_keys(model, *index);
    const QuillmateRuleRecords rule_records{{records.data(), records.size()},
                                            {rank_keys.data(), rank_keys.size()}};
    internal::parallel_for_each_index(
        prepared.size(), min_per_thread,
        [&](std::size_t i) { prepare_set(model, *index, rule_records.rules, prepared[i]); },
        internal::expansion_threads());

    // Caches with the same contributions are built once and copied.
    std::vector<std::size_t> built;
    std::vector<std::pair<std::size_t, std::size_t>> copies;  // (to, from)
    for (std::size_t i = 0; i < contributions.size(); ++i) {
        const auto same = std::find_if(built.begin(), built.end(), [&](std::size_t b) {
            return contributions[b].sets == contributions[i].sets;
        });
        if (same == built.end())
            built.push_back(i);
        else
            copies.emplace_back(i, *same);
    }
    std::vector<CacheRowCounts> counts(built.size());
    for (std::size_t i = 0; i < built.size(); ++i)
        counts[i] = count_rows(prepared, contributions[built[i]]);

    const ModelLiteralTables tables =
        make_model_literal_tables(model, prepared, *index, rule_records);
    const QuillmateLiteralTable no_rows;
    ModelLiteralConflicts conflicts;
    if (std::any_of(counts.begin(), counts.end(), [](const auto& c) { return c.caseless != 0; }))
        conflicts.both_kinds.emplace(model, tables.exact, tables.caseless, rule_records,
                                     index->rule_options);
    if (std::any_of(counts.begin(), counts.end(),
                    [](const auto& c) { return c.caseless == 0 && c.exact != 0; }))
        conflicts.exact_only.emplace(model, tables.exact, no_rows, rule_records,
                                     index->rule_options);

    // The largest caches first, so that no thread is left with a big one at
    // the end.
    std::vector<std::size_t> order(built.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    const auto weight = [&](std::size_t i) {
        return counts[i].exact + counts[i].caseless + counts[i].regex;
    };
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return weight(a) > weight(b); });
    internal::parallel_for_each_index(order.size(), 1, [&](std::size_t k) {
        const std::size_t i = order[k];
        const CacheContribution& contribution = contributions[built[i]];
        fill_cache(prepared, *index, contribution, counts[i]);
        finish_cache(model, rule_records, tables, conflicts, counts[i], *contribution.cache);
    });
    for (const auto& [to, from] : copies)
        copy_built_cache(*contributions[from].cache, *contributions[to].cache);
    return expansion_model;
}

// ------------------------------------------------------------ rule states

QuillmateEffectiveRuleState get_effective_rule_state(const QuillmateExpansionCache& cache,
                                                     const QuillmateUUID& rule_uuid) {
    const QuillmateRuleStates& states = cache.rule_states;
    if (!states.rule_index)
        return {QuillmateRuleState::unknown, rule_uuid};
    const QuillmateRuleIndex& index = *states.rule_index;
    const auto position = index.find_rule(rule_uuid);
    if (!position || states.states[*position] == 0)
        return {QuillmateRuleState::unknown, rule_uuid};
    const std::uint8_t byte = states.states[*position];
    const auto state = static_cast<QuillmateRuleState>(byte & QuillmateRuleStates::state_mask);
    if ((byte & QuillmateRuleStates::for_set_bit) != 0) {
        const std::uint32_t set = index.set_indexes[*position];
        return {state, set == QuillmateRuleIndex::no_set ? rule_uuid : index.set_uuids[set]};
    }
    const auto overriding = cache.overriding_rules.find(rule_uuid);
    return {state, overriding == cache.overriding_rules.end() ? rule_uuid : overriding->second};
}

QuillmateEffectiveRuleState get_effective_rule_state(const QuillmateExpansionModel& expansion_model,
                                                     const QuillmateUUID& rule_uuid,
                                                     const QuillmateApplicationID& application_id) {
    const QuillmateExpansionCache* cache = find_expansion_cache(expansion_model, application_id);
    if (cache == nullptr)
        return {QuillmateRuleState::inactive, rule_uuid};
    return get_effective_rule_state(*cache, rule_uuid);
}

std::vector<QuillmateExpansionCacheView> make_expansion_cache_views(
    const QuillmateExpansionModel& expansion_model) {
    std::vector<QuillmateExpansionCacheView> views;
    views.reserve(expansion_model.caches.size());
    for (const QuillmateExpansionCache& cache : expansion_model.caches) {
        views.push_back({cache.application_id, [&cache](const QuillmateUUID& rule_uuid) {
                             return get_effective_rule_state(cache, rule_uuid);
                         }});
    }
    return views;
}

namespace internal {

void index_finished_tables(QuillmateExpansionCache& cache) {
    index_finished_tables(cache, {.exact = true, .caseless = true, .regex = true});
}

void index_finished_tables(QuillmateExpansionCache& cache, QuillmateChangedTables changed) {
    const auto longest = [](const QuillmateLiteralTable& table) {
        std::size_t length = 0;
        for (const QuillmateLiteralAbbreviation& pair : table)
            length = std::max(length, pair.text.size());
        return length;
    };
    if (changed.exact)
        cache.longest_exact_literal = longest(cache.literal_abbreviations);
    if (changed.caseless)
        cache.longest_caseless_literal = longest(cache.caseless_literal_abbreviations);
    // About eight bits per text: a text outside the table passes one time
    // in eight or so.
    const auto make_filter = [](const QuillmateLiteralTable& table, bool fold_ascii) {
        std::size_t words = 1;
        while (words * 64 < table.size() * 8)
            words *= 2;
        std::vector<std::uint64_t> filter(words, 0);
        for (const QuillmateLiteralAbbreviation& pair : table) {
            const std::uint64_t bit = literal_filter_hash(pair.text, fold_ascii) & (words * 64 - 1);
            filter[bit / 64] |= std::uint64_t{1} << (bit % 64);
        }
        return filter;
    };
    if (changed.exact)
        cache.exact_literal_filter = make_filter(cache.literal_abbreviations, false);
    if (changed.caseless)
        cache.caseless_literal_filter = make_filter(cache.caseless_literal_abbreviations, true);
    if (changed.regex)
        cache.regex_candidate_index = make_regex_candidate_index(cache.regex_abbreviations);
}

std::uint64_t literal_filter_hash(std::string_view text, bool fold_ascii) {
    // FNV-1a, then mixed so that the low bits, which pick the bit, depend
    // on every byte.
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (const char c : text) {
        const char byte = fold_ascii && c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        hash = (hash ^ static_cast<unsigned char>(byte)) * 0x100000001b3ull;
    }
    hash ^= hash >> 29;
    hash *= 0xbf58476d1ce4e5b9ull;
    return hash ^ (hash >> 32);
}

bool literal_filter_may_hold(const std::vector<std::uint64_t>& filter, std::uint64_t hash) {
    if (filter.empty())
        return true;
    const std::uint64_t bit = hash & (filter.size() * 64 - 1);
    return (filter[bit / 64] >> (bit % 64)) & 1;
}

QuillmateUUID end_of_overriding_chain(const QuillmateExpansionCache& cache,
                                      QuillmateUUID overriding, std::size_t max_steps) {
    for (std::size_t step = 0; step < max_steps; ++step) {
        if (cache.rule_states.state(overriding) != QuillmateRuleState::overridden)
            break;
        const auto next = cache.overriding_rules.find(overriding);
        if (next == cache.overriding_rules.end())
            break;
        overriding = next->second;
    }
    return overriding;
}

void resolve_overridden_rule_references(QuillmateExpansionCache& cache) {
    auto& map = cache.overriding_rules;
    for (auto& [overridden, overriding] : map) {
        if (cache.rule_states.state(overridden) != QuillmateRuleState::overridden)
            continue;
        overriding = end_of_overriding_chain(cache, overriding, map.size());
    }
}

boost::unordered_flat_map<QuillmateRuleState, std::size_t> make_rule_state_tally(
    const QuillmateExpansionModel& expansion_model) {
    boost::unordered_flat_map<QuillmateRuleState, std::size_t> tally;
    for (const QuillmateExpansionCache& cache : expansion_model.caches) {
        std::array<std::size_t, 128> counts{};
        for (const std::uint8_t byte : cache.rule_states.states)
            ++counts[byte & QuillmateRuleStates::state_mask];
        // A byte of 0 holds no state yet and is not counted.
        for (std::size_t state = 1; state < counts.size(); ++state) {
            if (counts[state] != 0)
                tally[static_cast<QuillmateRuleState>(state)] += counts[state];
        }
    }
    return tally;
}

}  // namespace internal

// ------------------------------------------------------------------- log

void log_expansion_model_stats(const QuillmateExpansionModel& expansion_model) {
    spdlog::logger* logger = internal::core_logger();
    if (logger == nullptr || !logger->should_log(spdlog::level::info))
        return;
    std::size_t rule_states = 0;
    std::size_t references = 0;
    std::size_t literal = 0;
    std::size_t regex = 0;
    for (const QuillmateExpansionCache& cache : expansion_model.caches) {
        rule_states += cache.rule_states.given_count;
        references += cache.overriding_rules.size();
        literal += cache.literal_abbreviations.size() + cache.caseless_literal_abbreviations.size();
        regex += cache.regex_abbreviations.size();
    }
    const auto tally = internal::make_rule_state_tally(expansion_model);
    const auto count = [&tally](QuillmateRuleState state) -> std::size_t {
        const auto found = tally.find(state);
        return found == tally.end() ? 0 : found->second;
    };
    QM_LOG_INFO(
        "expansion model with {} app caches, {} rule states, {} rule state references, {} "
        "literal, {} regex, {} active, {} deleted, {} disabled, {} inactive, {} invalid, {} "
        "orphaned, {} overridden, {} unsupported, {} compiled",
        expansion_model.caches.size(), rule_states, references, literal, regex,
        count(QuillmateRuleState::active), count(QuillmateRuleState::deleted),
        count(QuillmateRuleState::disabled), count(QuillmateRuleState::inactive),
        count(QuillmateRuleState::invalid), count(QuillmateRuleState::orphaned),
        count(QuillmateRuleState::overridden), count(QuillmateRuleState::unsupported),
        expansion_model.compiled_expansions.size());
}

void log_expansion_model(const QuillmateModel&, const QuillmateExpansionModel&) {}

}  // namespace quillmate
