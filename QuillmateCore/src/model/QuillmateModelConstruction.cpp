#include "model/QuillmateModelConstruction.h"

#include <stdexcept>
#include <tuple>
#include <vector>

#include <boost/unordered/unordered_flat_set.hpp>

#include "model/QuillmateInterning.h"
#include "model/QuillmateUUIDs.h"
#include "support/DateTime.h"
#include "support/Digest.h"
#include "support/Environment.h"
#include "support/QuillmateLog.h"
#include "support/Substrings.h"
#include "support/UnicodeText.h"

namespace quillmate {

namespace internal {

namespace {

// Pools a text in the model's pool.
std::string_view pool_text(const QuillmateModel& model, std::string_view text) {
    return model.string_pool->insert(text);
}

const QuillmateSet* find_set(const QuillmateModel& model, const QuillmateUUID& set_uuid) {
    auto found = model.sets.find(set_uuid);
    return found == model.sets.end() ? nullptr : &found->second;
}

const QuillmateSet* find_rule_set(const QuillmateModel& model, const QuillmateRule& rule) {
    return find_set(model, rule.set_uuid());
}

// Of two tombstones that could be revived, the newer wins; equal time stamps
// fall back to the UUID so that the choice never depends on hash-map order.
template <typename Record>
bool newer_tombstone(const Record& candidate, const Record& chosen) {
    if (candidate.timestamp != chosen.timestamp)
        return candidate.timestamp > chosen.timestamp;
    return candidate.uuid.get() < chosen.uuid.get();
}

}  // namespace

}  // namespace internal

using internal::find_rule_set;

// ------------------------------------------------------------ construction

QuillmateModel make_empty_model(const QuillmateUUID& host_uuid, std::shared_ptr<string_pool> pool) {
    QuillmateModel model;
    if (pool)
        model.string_pool = std::move(pool);
    model.timestamp = current_time_stamp();
    model.host_uuid = host_uuid;
    return model;
}

QuillmateRule create_quillmate_rule(const QuillmateModel& model, const QuillmateSet& set,
                                    std::string_view abbreviation, std::string_view expansion) {
    QuillmateRule rule;
    rule.uuid = generate_uuid();
    rule.timestamp = current_time_stamp();
    rule.base_timestamp = rule.timestamp;
    rule.extras.set_placement(intern_rule_placement(std::nullopt, model.host_uuid, set.uuid));
    rule.abbreviation = std::string{abbreviation};
    rule.abbreviation_is_regex = false;
    rule.rank = 0;
    rule.expansion_type = QuillmateExpansionType::text_plain;
    rule.expansion_sha = internal::sha256(expansion);
    rule.expand_option = set.expand_option;
    rule.case_option = set.case_option;
    rule.chain_option = set.chain_option;
    rule.expansion_supported = 0;
    rule.enabled = true;
    rule.deleted = false;
    return rule;
}

QuillmateSet create_quillmate_rule_set(const QuillmateModel& model, std::string_view name) {
    constexpr double lowest = std::numeric_limits<double>::lowest();
    double largest = lowest;
    for (const auto& [uuid, set] : model.sets) {
        if (set.rule_type == SET_RULE_TYPE_ABBREVIATION_RULES && set.rank > largest)
            largest = set.rank;
    }
    return create_quillmate_rule_set(model, name, largest == lowest ? 1.0 : largest + 1);
}

QuillmateSet create_quillmate_rule_set(const QuillmateModel& model, std::string_view name,
                                       double rank) {
    QuillmateSet set;
    set.rank = rank;
    set.uuid = generate_uuid();
    set.timestamp = current_time_stamp();
    set.base_timestamp = set.timestamp;
    set.import_timestamp = set.timestamp;
    set.host_uuid = model.host_uuid;
    set.name = internal::pool_text(model, name);
    set.rule_type = SET_RULE_TYPE_ABBREVIATION_RULES;
    set.purpose = SET_PURPOSE_SHORTCUT_EXPANSION;
    set.applications.emplace("*", true);
    set.expand_option = QuillmateRuleExpandOption::expand_at_word_break;
    set.case_option = QuillmateRuleCaseOption::case_ignore;
    set.chain_option = QuillmateRuleChainOption::chain_none;
    set.quicksearch_inclusion_option = QuillmateQuickSearchInclusionOption::unset;
    set.access_option = QuillmateAccessOption::unset;
    set.permission_option = QuillmateSetPermissionOption::r;
    set.enabled = true;
    set.deleted = false;
    return set;
}

namespace {

template <typename Sets>
std::optional<QuillmateSet> choose_or_revive_set(const QuillmateModel& model, const Sets& sets,
                                                 std::string_view name, TimeStamp time) {
    // Several live sets may share a name; the one listed first (lowest rank,
    // then oldest, then UUID) is taken so the answer is the same every time.
    const QuillmateSet* live = nullptr;
    const QuillmateSet* tombstone = nullptr;
    for (const QuillmateSet* set : sets) {
        if (set->name != name)
            continue;
        if (!set->deleted) {
            if (!live || std::tuple(set->rank, set->timestamp, set->uuid.get()) <
                             std::tuple(live->rank, live->timestamp, live->uuid.get()))
                live = set;
        } else if (!tombstone || internal::newer_tombstone(*set, *tombstone)) {
            tombstone = set;
        }
    }
    if (live)
        return *live;
    if (!tombstone)
        return std::nullopt;
    QuillmateSet revived = *tombstone;
    revived.deleted = false;
    revived.timestamp = time;
    revived.base_timestamp = time;
    revived.host_uuid = model.host_uuid;
    return revived;
}

}  // namespace

std::optional<QuillmateSet> find_or_revive_quillmate_rule_set(const QuillmateModel& model,
                                                              std::string_view name,
                                                              TimeStamp time) {
    std::vector<const QuillmateSet*> named;
    for (const auto& [uuid, set] : model.sets) {
        if (set.name == name)
            named.push_back(&set);
    }
    return choose_or_revive_set(model, named, name, time);
}

std::optional<QuillmateSet> find_or_revive_quillmate_rule_set(
    const QuillmateModel& model, std::span<const QuillmateSet* const> named, std::string_view name,
    TimeStamp time) {
    return choose_or_revive_set(model, named, name, time);
}

std::optional<QuillmateRule> find_or_revive_quillmate_rule(const QuillmateModel& model,
                                                           const QuillmateSet& set,
                                                           std::string_view abbreviation,
                                                           std::string_view expansion,
                                                           TimeStamp time) {
    // All rules of the set with this abbreviation are looked at before
    // deciding: a live one means the rule exists, whatever tombstones lie
    // beside it, so reviving never makes a second live rule.
    const QuillmateRule* tombstone = nullptr;
    for (const auto& [uuid, rule] : model.rules) {
        if (rule.set_uuid() != set.uuid || rule.abbreviation != abbreviation)
            continue;
        if (!rule_is_deleted(model, rule))
            return std::nullopt;
        if (!tombstone || internal::newer_tombstone(rule, *tombstone))
            tombstone = &rule;
    }
    if (!tombstone)
        return create_quillmate_rule(model, set, abbreviation, expansion);

    QuillmateRule revived = *tombstone;
    revived.deleted = false;
    revived.timestamp = time;
    revived.base_timestamp = time;
    revived.extras.set_host_uuid(model.host_uuid);
    revived.abbreviation = std::string{abbreviation};
    revived.expansion_sha = internal::sha256(expansion);
    return revived;
}

bool rule_is_deleted(const QuillmateModel& model, const QuillmateRule& rule) {
    if (rule.deleted)
        return true;
    const QuillmateSet* set = find_rule_set(model, rule);
    return set && set->deleted;
}

void add_local_host(QuillmateModel& model) {
    if (model.hosts.contains(model.host_uuid))
        return;
    // Each environment lookup counts as one request to the pool.
    std::string user_id = get_env_str("USER");
    ++model.string_pool->insert_count;
    if (user_id.empty()) {
        user_id = get_env_str("USERNAME");
        ++model.string_pool->insert_count;
    }

    QuillmateHost host;
    host.uuid = model.host_uuid;
    host.timestamp = current_time_stamp();
    host.base_timestamp = host.timestamp;
    host.user_id = model.string_pool->emplace(std::move(user_id));
    host.enabled = true;
    model.hosts.emplace(host.uuid, host);
}

bool init_missing_host_uuids(QuillmateModel& model, const QuillmateUUID& host_uuid) {
    bool changed = false;
    auto fill = [&](auto& map) {
        for (auto& [uuid, record] : map) {
            if (record.host_uuid.get().is_nil()) {
                record.host_uuid = host_uuid;
                changed = true;
            }
        }
    };
    fill(model.sets);
    fill(model.subscriptions);
    fill(model.variables);
    fill(model.extensions);
    for (auto& [uuid, rule] : model.rules) {
        if (rule.host_uuid().get().is_nil()) {
            rule.extras.set_host_uuid(host_uuid);
            changed = true;
        }
    }
    return changed;
}

void trim_expansion_data(QuillmateModel& model, expansion_preload_option option) {
    const std::uint64_t limit = expansion_preload_option_to_size(option);
    boost::unordered::erase_if(
        model.expansions, [limit](const auto& entry) { return entry.second.data.size() > limit; });
}

void remove_unreferenced_expansion_data(QuillmateModel& model) {
    if (model.expansions.empty())
        return;
    boost::unordered_flat_set<Digest, DigestHash> referenced;
    referenced.reserve(model.rules.size());
    for (const auto& [uuid, rule] : model.rules)
        referenced.insert(rule.expansion_sha);
    boost::unordered::erase_if(model.expansions, [&referenced](const auto& entry) {
        return !referenced.contains(entry.first);
    });
}

bool model_empty(const QuillmateModel& model) {
    bool empty = model.expansions.empty() && model.expansion_stats.empty();
    for_each_record_map(model, [&](const auto& map, auto) { empty = empty && map.empty(); });
    return empty;
}

void log_model_stats(const QuillmateModel& model) {
    // The figures walk every expansion and pooled text: not worth it after
    // each small save unless someone reads them.
    spdlog::logger* logger = internal::core_logger();
    if (logger == nullptr || !logger->should_log(spdlog::level::info))
        return;
    std::uint64_t expansion_size = 0;
    for (const auto& [digest, expansion] : model.expansions)
        expansion_size += expansion.data.size();
    const std::size_t strings = model.string_pool->size();
    const std::uint64_t string_size = model.string_pool->total_string_size();
    const std::uint64_t inserts = model.string_pool->insert_count;
    const double repeated =
        inserts == 0 ? 0.0 : 1.0 - static_cast<double>(strings) / static_cast<double>(inserts);
    QM_LOG_INFO(
        "model {} with {} hosts, {} sets, {} rules, {} subscriptions, {} variables, {} stats, {} "
        "loaded expansions (size {}) {} strings (size {}, sdr {:.2f})",
        to_utc_iso_time_stamp_str_millis(model.timestamp), model.hosts.size(), model.sets.size(),
        model.rules.size(), model.subscriptions.size(), model.variables.size(),
        model.expansion_stats.size(), model.expansions.size(), expansion_size, strings, string_size,
        repeated);
}

// ------------------------------------------------------------ rank, options

std::pair<double, double> rule_absolute_rank(const QuillmateModel& model,
                                             const QuillmateRule& rule) {
    const QuillmateSet* set = find_rule_set(model, rule);
    return {set ? set->rank : missing_set_rank, rule.rank};
}

std::pair<double, double> rule_absolute_rank(const QuillmateModel& model,
                                             const QuillmateUUID& rule_uuid) {
    auto found = model.rules.find(rule_uuid);
    if (found == model.rules.end())
        return {missing_set_rank, missing_set_rank};
    return rule_absolute_rank(model, found->second);
}

namespace {

// The rule's own option when set, else the set's when set, else `fallback`.
template <typename Option>
Option effective_option(Option own, const QuillmateSet* set, Option QuillmateSet::*member,
                        Option fallback) {
    if (own != Option{})
        return own;
    if (set && set->*member != Option{})
        return set->*member;
    return fallback;
}

}  // namespace

QuillmateRuleExpandOption rule_expand_option(const QuillmateModel& model,
                                             const QuillmateRule& rule) {
    return effective_option(rule.expand_option, find_rule_set(model, rule),
                            &QuillmateSet::expand_option,
                            QuillmateRuleExpandOption::expand_on_match);
}

QuillmateRuleExpandOption rule_expand_option(const QuillmateModel& model,
                                             const QuillmateUUID& rule_uuid) {
    auto found = model.rules.find(rule_uuid);
    if (found == model.rules.end())
        return QuillmateRuleExpandOption::unset;
    return rule_expand_option(model, found->second);
}

QuillmateRuleCaseOption rule_case_option(const QuillmateSet& set, const QuillmateRule& rule) {
    return effective_option(rule.case_option, &set, &QuillmateSet::case_option,
                            QuillmateRuleCaseOption::case_match);
}

QuillmateRuleCaseOption rule_case_option(const QuillmateModel& model, const QuillmateRule& rule) {
    return effective_option(rule.case_option, find_rule_set(model, rule),
                            &QuillmateSet::case_option, QuillmateRuleCaseOption::case_match);
}

QuillmateRuleCaseOption rule_case_option(const QuillmateModel& model,
                                         const QuillmateUUID& rule_uuid) {
    auto found = model.rules.find(rule_uuid);
    if (found == model.rules.end())
        return QuillmateRuleCaseOption::case_match;
    return rule_case_option(model, found->second);
}

QuillmateRuleChainOption rule_chain_option(const QuillmateModel& model, const QuillmateRule& rule) {
    return effective_option(rule.chain_option, find_rule_set(model, rule),
                            &QuillmateSet::chain_option, QuillmateRuleChainOption::chain_none);
}

// --------------------------------------------------- effective abbreviation

std::string make_effective_abbreviation(std::string abbreviation, std::string_view prefix,
                                        std::string_view suffix, bool is_regex, bool case_match,
                                        const QuillmateStringMap<std::string_view>& macros) {
    std::string text;
    if (!prefix.empty() || !suffix.empty()) {
        text.reserve(prefix.size() + abbreviation.size() + suffix.size());
        text.append(prefix).append(abbreviation).append(suffix);
    } else {
        text = std::move(abbreviation);
    }
    // Macros name pieces of patterns; a literal abbreviation means its text.
    if (is_regex) {
        for (const auto& [name, value] : macros)
            str_replace_all_inplace(text, name, value);
    }
    text = replace_modifier_space_key_with_space(std::move(text));
    if (is_regex || case_match)
        return text;
    return to_lower_case(text);
}

std::string make_effective_abbreviation(const QuillmateSet& set, const QuillmateRule& rule) {
    return make_effective_abbreviation(
        rule.abbreviation, set.common_prefix, set.common_suffix, rule.abbreviation_is_regex,
        rule_case_option(set, rule) == QuillmateRuleCaseOption::case_match, set.macros);
}

std::string make_effective_abbreviation(const QuillmateModel& model, const QuillmateRule& rule) {
    if (const QuillmateSet* set = find_rule_set(model, rule))
        return make_effective_abbreviation(*set, rule);
    static const QuillmateStringMap<std::string_view> no_macros;
    return make_effective_abbreviation(
        rule.abbreviation, {}, {}, rule.abbreviation_is_regex,
        rule_case_option(model, rule) == QuillmateRuleCaseOption::case_match, no_macros);
}

std::string make_effective_abbreviation(const QuillmateModel& model,
                                        const QuillmateUUID& rule_uuid) {
    auto found = model.rules.find(rule_uuid);
    if (found == model.rules.end())
        return {};
    return make_effective_abbreviation(model, found->second);
}

}  // namespace quillmate
