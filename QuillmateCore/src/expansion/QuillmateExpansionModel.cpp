#include "expansion/QuillmateExpansionModel.h"

#include <algorithm>
#include <array>
#include <functional>
#include <span>

#include "db/QuillmateDBBlobsRead.h"
#include "lang/QuillmateLangParser.h"
#include "model/QuillmateModelConstruction.h"
#include "model/QuillmateModelOrdering.h"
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

    records.clear();
    records.reserve(model.rules.size());
    for (const auto& entry : model.rules)
        records.push_back(&entry.second);
    std::sort(records.begin(), records.end(), [](const QuillmateRule* a, const QuillmateRule* b) {
        return uuid_identity_less(a->uuid, b->uuid);
    });
    index->rule_uuids.reserve(records.size());
    index->set_indexes.reserve(records.size());
    for (const QuillmateRule* rule : records) {
        index->rule_uuids.push_back(rule->uuid);
        const auto set = set_positions.find(rule->set_uuid());
        index->set_indexes.push_back(set == set_positions.end() ? QuillmateRuleIndex::no_set
                                                                : set->second);
    }
    index->platform_support.assign(index->rule_uuids.size(), QuillmatePlatformSupport::unknown);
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

// Gives the states of one set's rules in every cache the set takes part in,
// and fills those caches' tables.
class SetBuilder {
  public:
    SetBuilder(const QuillmateModel& model, QuillmateExpansionModel& expansion_model,
               QuillmateRuleIndex& index, std::span<const QuillmateRule* const> records,
               const QuillmateSet& set, std::span<const std::uint32_t> rules)
        : model_(model), expansion_model_(expansion_model), index_(index), set_(set) {
        rules_.reserve(rules.size());
        for (const std::uint32_t rule_index : rules)
            rules_.push_back({records[rule_index], rule_index});
        live_ = set.enabled && !set.deleted;
        if (live_) {
            effective_.reserve(rules_.size());
            for (const Member& member : rules_)
                effective_.push_back(internal::effective_abbreviation_for_table(set, *member.rule));
            compiled_.resize(rules_.size());
        }
    }

    void add_to(const QuillmateApplicationID& application_id, bool active) {
        QuillmateExpansionCache& cache =
            make_expansion_cache(expansion_model_, application_id, model_.rules.size());
        QuillmateRuleStates& states = cache.rule_states;
        if (!active || set_.deleted || !set_.enabled) {
            const QuillmateRuleState state = !active        ? QuillmateRuleState::inactive
                                             : set_.deleted ? QuillmateRuleState::deleted
                                                            : QuillmateRuleState::disabled;
            for (const Member& member : rules_)
                states.emplace(member.index, state, true);
            return;
        }
        for (std::size_t i = 0; i < rules_.size(); ++i)
            add_rule(cache, i);
    }

  private:
    struct Member {
        const QuillmateRule* rule;
        std::uint32_t index;
    };

    bool supported(const Member& member) {
        QuillmatePlatformSupport& answer = index_.platform_support[member.index];
        if (answer == QuillmatePlatformSupport::unknown) {
            answer = expansion_is_supported(model_, *member.rule)
                         ? QuillmatePlatformSupport::supported
                         : QuillmatePlatformSupport::unsupported;
        }
        return answer == QuillmatePlatformSupport::supported;
    }

    void add_rule(QuillmateExpansionCache& cache, std::size_t i) {
        const Member& member = rules_[i];
        const QuillmateRule& rule = *member.rule;
        QuillmateRuleStates& states = cache.rule_states;
        if (states.states[member.index] != 0)
            return;  // an earlier entry decided
        const std::string& effective = effective_[i];
        if (rule.deleted) {
            states.emplace(member.index, QuillmateRuleState::deleted, false);
        } else if (!rule.enabled) {
            states.emplace(member.index, QuillmateRuleState::disabled, false);
        } else if (effective.empty() || effective.find('\t') != std::string::npos) {
            states.emplace(member.index, QuillmateRuleState::invalid, false);
        } else if (rule_abbreviation_is_literal(rule)) {
            if (!supported(member)) {
                states.emplace(member.index, QuillmateRuleState::unsupported, false);
                return;
            }
            QuillmateLiteralTable& table =
                rule_case_option(set_, rule) == QuillmateRuleCaseOption::case_match
                    ? cache.literal_abbreviations
                    : cache.caseless_literal_abbreviations;
            table.push_back({effective, rule.uuid, member.index});
            states.emplace(member.index, QuillmateRuleState::active, false);
        } else {
            // Compiled once per set, shared by the caches of all its
            // applications.
            std::optional<QuillmateRegexAbbreviation>& compiled = compiled_[i];
            if (!compiled)
                compiled = internal::compile_regex_abbreviation(set_, rule, effective);
            if (!compiled->matcher) {
                states.emplace(member.index, QuillmateRuleState::invalid, false);
                return;
            }
            if (!supported(member)) {
                states.emplace(member.index, QuillmateRuleState::unsupported, false);
                return;
            }
            QuillmateRegexAbbreviation entry = *compiled;
            entry.set_rank = set_.rank;
            entry.rule_rank = rule.rank;
            entry.word_break_required =
                rule_expand_option(model_, rule) == QuillmateRuleExpandOption::expand_at_word_break;
            cache.regex_abbreviations.push_back(std::move(entry));
            states.emplace(member.index, QuillmateRuleState::active, false);
        }
    }

    const QuillmateModel& model_;
    QuillmateExpansionModel& expansion_model_;
    QuillmateRuleIndex& index_;
    const QuillmateSet& set_;
    QuillmateVector<Member> rules_;
    bool live_ = false;
    std::vector<std::string> effective_;
    std::vector<std::optional<QuillmateRegexAbbreviation>> compiled_;
};

void finish_cache(const QuillmateModel& model, QuillmateRuleRecords records,
                  QuillmateExpansionCache& cache) {
    internal::sort_literal_abbreviations(model, cache.literal_abbreviations, records);
    internal::sort_literal_abbreviations(model, cache.caseless_literal_abbreviations, records);
    internal::resolve_literal_abbreviation_conflicts(model, cache, records);
    internal::sort_regex_abbreviations(model, cache.regex_abbreviations);
    QuillmateRuleStates& states = cache.rule_states;
    if (states.given_count != model.rules.size()) {
        for (std::uint32_t i = 0; i < states.states.size(); ++i) {
            if (states.states[i] == 0)
                states.emplace(i, QuillmateRuleState::orphaned, false);
        }
    }
    cache.literal_abbreviations.shrink_to_fit();
    cache.caseless_literal_abbreviations.shrink_to_fit();
    cache.regex_abbreviations.shrink_to_fit();
}

}  // namespace

QuillmateExpansionModel make_expansion_model(const QuillmateModel& model) {
    QuillmateExpansionModel expansion_model;
    expansion_model.string_pool = model.string_pool;
    std::vector<const QuillmateRule*> records;
    const std::shared_ptr<QuillmateRuleIndex> index = make_rule_index(model, records);
    expansion_model.rule_index = index;

    const std::vector<QuillmateVector<std::uint32_t>> groups = rules_by_set_index(*index);
    for (const auto& [set_uuid, set] : model.sets) {
        QuillmateStringMap<bool> applications = set.applications;
        applications.try_emplace(std::string{}, true);
        const std::uint32_t set_index = *index->find_set(set_uuid);
        SetBuilder builder(model, expansion_model, *index, records, set,
                           {groups[set_index].data(), groups[set_index].size()});
        for (const auto& [application_id, active] : applications)
            builder.add_to(application_id, active);
    }
    for (QuillmateExpansionCache& cache : expansion_model.caches)
        finish_cache(model, records, cache);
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

void resolve_overridden_rule_references(QuillmateExpansionCache& cache) {
    auto& map = cache.overriding_rules;
    const QuillmateRuleStates& states = cache.rule_states;
    for (auto& [overridden, overriding] : map) {
        if (states.state(overridden) != QuillmateRuleState::overridden)
            continue;
        // Winners rank strictly before losers, so chains end; the bound only
        // guards against ranks that are no numbers.
        for (std::size_t step = 0; step < map.size(); ++step) {
            if (states.state(overriding) != QuillmateRuleState::overridden)
                break;
            const auto next = map.find(overriding);
            if (next == map.end())
                break;
            overriding = next->second;
        }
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
