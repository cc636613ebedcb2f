#include "model/QuillmateModelOrdering.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include <boost/sort/block_indirect_sort/block_indirect_sort.hpp>

#include "model/QuillmateModelConstruction.h"
#include "support/UnicodeText.h"

namespace quillmate {

namespace internal {

namespace {

// -1 when a goes first, 1 when b goes first, 0 when this key cannot decide.
int compare_uuid(const QuillmateUUID& a, const QuillmateUUID& b) {
    if (a == b)
        return 0;  // one interned copy per UUID
    return a.get() < b.get() ? -1 : 1;
}

int compare_time(TimeStamp a, TimeStamp b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

// Equal ranks, and ranks that are not numbers, leave the decision to the
// next key.
int compare_rank(double a, double b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

int compare_absolute_rank(std::pair<double, double> a, std::pair<double, double> b) {
    if (const int by_set = compare_rank(a.first, b.first); by_set != 0)
        return by_set;
    if (a.first != b.first)
        return 0;  // a set rank that is not a number: the pair is undecided
    return compare_rank(a.second, b.second);
}

bool same_set(const QuillmateRule& a, const QuillmateRule& b) {
    return a.extras.placement_ptr() == b.extras.placement_ptr() || a.set_uuid() == b.set_uuid();
}

// The last keys of every rule order: time stamp, then UUID.
bool time_uuid_less(const QuillmateRule& a, const QuillmateRule& b) {
    if (const int by_time = compare_time(a.timestamp, b.timestamp); by_time != 0)
        return by_time < 0;
    return compare_uuid(a.uuid, b.uuid) < 0;
}

bool abbreviation_time_uuid_less(const QuillmateRule& a, const QuillmateRule& b) {
    if (const int by_text = abbreviation_caseless_compare(a.abbreviation, b.abbreviation);
        by_text != 0)
        return by_text < 0;
    return time_uuid_less(a, b);
}

template <typename Record, typename Map>
QuillmateVector<std::reference_wrapper<const Record>> collect(const Map& map) {
    QuillmateVector<std::reference_wrapper<const Record>> list;
    list.reserve(map.size());
    for (const auto& entry : map)
        list.emplace_back(entry.second);
    return list;
}

// Sorts on worker threads; returns when the list is sorted. Every order here
// ends with the UUID, so the result does not depend on how the sort runs.
template <typename List, typename Less>
void parallel_sort(List& list, Less less) {
    if (list.size() < 2)
        return;
    boost::sort::block_indirect_sort(list.begin(), list.end(), less);
}

// A rule's grouping keys, read once before a sort instead of at every
// comparison: its set, its rank and the first bytes of its abbreviation
// folded to lower case. On 100,000 rules of one set with equal ranks every
// comparison reached the abbreviations, and comparing them was most of the
// start's listing of sets.
struct grouped_rule_key {
    const boost::uuids::uuid* set = nullptr;
    double rank = 0.0;
    // The abbreviation's first eight bytes, folded, most significant first
    // and padded with zero bytes; valid only when those bytes are ASCII.
    std::uint64_t prefix = 0;
    bool ascii_prefix = false;
    const QuillmateRule* rule = nullptr;
};

grouped_rule_key grouped_key_of(const QuillmateRule& rule) {
    grouped_rule_key key;
    key.set = &rule.set_uuid().get();
    key.rank = rule.rank;
    key.rule = &rule;
    const std::string_view text = rule.abbreviation;
    const std::size_t length = std::min<std::size_t>(text.size(), 8);
    key.ascii_prefix = true;
    for (std::size_t i = 0; i < 8; ++i) {
        unsigned char c = 0;
        if (i < length) {
            c = static_cast<unsigned char>(text[i]);
            if (c >= 0x80) {
                key.ascii_prefix = false;
                break;
            }
            if (c >= 'A' && c <= 'Z') {
                c = static_cast<unsigned char>(c + ('a' - 'A'));
            }
        }
        key.prefix = (key.prefix << 8) | c;
    }
    return key;
}

// The order of rules_grouped_by_set_uuid_and_ordered_by_rank. Where both
// prefixes are ASCII and differ, they decide as the caseless comparison of
// the whole texts would: a byte against a byte as it does, and a text that
// ended (a zero byte) before a longer one, as the shorter text goes first.
bool grouped_key_less(const grouped_rule_key& a, const grouped_rule_key& b) {
    if (a.set != b.set && *a.set != *b.set)
        return *a.set < *b.set;
    if (const int by_rank = compare_rank(a.rank, b.rank); by_rank != 0)
        return by_rank < 0;
    if (a.ascii_prefix && b.ascii_prefix && a.prefix != b.prefix)
        return a.prefix < b.prefix;
    return abbreviation_time_uuid_less(*a.rule, *b.rule);
}

// Every rule of the model, sorted by grouped_key_less.
std::vector<grouped_rule_key> grouped_rule_keys(const QuillmateModel& model) {
    std::vector<grouped_rule_key> keys;
    keys.reserve(model.rules.size());
    for (const auto& entry : model.rules)
        keys.push_back(grouped_key_of(entry.second));
    parallel_sort(keys, grouped_key_less);
    return keys;
}

}  // namespace

}  // namespace internal

using internal::compare_rank;
using internal::compare_time;
using internal::compare_uuid;

int abbreviation_caseless_compare(std::string_view a, std::string_view b) {
    // Plain ASCII folds to its lower case, one byte per code point, so the
    // common prefix of ASCII is compared in place; the rest (from the first
    // byte that is not ASCII on either side) goes through full case folding.
    // Both splits fall on code-point boundaries, so the outcome equals
    // folding the whole texts.
    const std::size_t length = std::min(a.size(), b.size());
    std::size_t i = 0;
    for (; i < length; ++i) {
        const auto ca = static_cast<unsigned char>(a[i]);
        const auto cb = static_cast<unsigned char>(b[i]);
        if (ca >= 0x80 || cb >= 0x80)
            return caseless_compare(a.substr(i), b.substr(i));
        const unsigned char fa = (ca >= 'A' && ca <= 'Z') ? ca + ('a' - 'A') : ca;
        const unsigned char fb = (cb >= 'A' && cb <= 'Z') ? cb + ('a' - 'A') : cb;
        if (fa != fb)
            return fa < fb ? -1 : 1;
    }
    if (a.size() == b.size())
        return 0;
    // One text is an ASCII prefix of the other: the shorter goes first.
    return a.size() < b.size() ? -1 : 1;
}

// ------------------------------------------------------------- comparisons

bool host_rank_less(const QuillmateModel&, const QuillmateHost& a, const QuillmateHost& b) {
    if (const int by_time = compare_time(a.timestamp, b.timestamp); by_time != 0)
        return by_time < 0;
    return compare_uuid(a.uuid, b.uuid) < 0;
}

bool set_rank_less(const QuillmateModel&, const QuillmateSet& a, const QuillmateSet& b) {
    if (const int by_rank = compare_rank(a.rank, b.rank); by_rank != 0)
        return by_rank < 0;
    if (const int by_time = compare_time(a.timestamp, b.timestamp); by_time != 0)
        return by_time < 0;
    return compare_uuid(a.uuid, b.uuid) < 0;
}

bool set_rank_less(const QuillmateModel& model, const QuillmateRule& a, const QuillmateRule& b) {
    auto set_a = model.sets.find(a.set_uuid());
    if (set_a == model.sets.end())
        return false;
    auto set_b = model.sets.find(b.set_uuid());
    if (set_b == model.sets.end())
        return true;
    return set_rank_less(model, set_a->second, set_b->second);
}

bool rule_rank_less(const QuillmateModel& model, const QuillmateRule& a, const QuillmateRule& b) {
    const int by_rank =
        internal::compare_absolute_rank(rule_absolute_rank(model, a), rule_absolute_rank(model, b));
    if (by_rank != 0)
        return by_rank < 0;
    return internal::time_uuid_less(a, b);
}

bool rule_rank_abbreviation_less(const QuillmateModel& model, const QuillmateRule& a,
                                 const QuillmateRule& b) {
    if (internal::same_set(a, b))
        return rule_rank_abbreviation_less_in_set(a, b);
    const int by_rank =
        internal::compare_absolute_rank(rule_absolute_rank(model, a), rule_absolute_rank(model, b));
    if (by_rank != 0)
        return by_rank < 0;
    return internal::abbreviation_time_uuid_less(a, b);
}

bool rule_rank_abbreviation_less_in_set(const QuillmateRule& a, const QuillmateRule& b) {
    if (const int by_rank = compare_rank(a.rank, b.rank); by_rank != 0)
        return by_rank < 0;
    return internal::abbreviation_time_uuid_less(a, b);
}

// ---------------------------------------------------------------- lists

QuillmateHostRefs hosts_ordered_by_rank(const QuillmateModel& model) {
    auto list = internal::collect<QuillmateHost>(model.hosts);
    internal::parallel_sort(list, [&model](const QuillmateHost& a, const QuillmateHost& b) {
        return host_rank_less(model, a, b);
    });
    return list;
}

QuillmateSetRefs rule_sets_ordered_by_rank(const QuillmateModel& model) {
    auto list = internal::collect<QuillmateSet>(model.sets);
    internal::parallel_sort(list, [&model](const QuillmateSet& a, const QuillmateSet& b) {
        return set_rank_less(model, a, b);
    });
    return list;
}

QuillmateRuleRefs rules_ordered_by_rank(const QuillmateModel& model) {
    auto list = internal::collect<QuillmateRule>(model.rules);
    internal::parallel_sort(list, [&model](const QuillmateRule& a, const QuillmateRule& b) {
        return rule_rank_abbreviation_less(model, a, b);
    });
    return list;
}

QuillmateRuleRefs rules_grouped_by_rules_set_uuid(const QuillmateModel& model) {
    auto list = internal::collect<QuillmateRule>(model.rules);
    internal::parallel_sort(list, [](const QuillmateRule& a, const QuillmateRule& b) {
        if (!internal::same_set(a, b))
            return compare_uuid(a.set_uuid(), b.set_uuid()) < 0;
        return compare_uuid(a.uuid, b.uuid) < 0;
    });
    return list;
}

QuillmateVector<QuillmateUUID> rules_grouped_by_set_uuid_and_ordered_by_rank(
    const QuillmateModel& model) {
    QuillmateVector<QuillmateUUID> uuids;
    const std::vector<internal::grouped_rule_key> keys = internal::grouped_rule_keys(model);
    uuids.reserve(keys.size());
    for (const internal::grouped_rule_key& key : keys)
        uuids.push_back(key.rule->uuid);
    return uuids;
}

QuillmateUUIDMap<QuillmateRuleRefs> rules_by_set_uuid(const QuillmateModel& model) {
    QuillmateUUIDMap<QuillmateRuleRefs> groups;
    groups.reserve(model.sets.size());
    // Consecutive rules usually share one interned placement: their group is
    // then the previous rule's, found without a lookup. The pointer is taken
    // after the last insertion into the map, so no rehash can move it.
    const QuillmateRulePlacementValue* previous_placement = nullptr;
    QuillmateRuleRefs* previous_group = nullptr;
    for (const auto& [uuid, rule] : model.rules) {
        const auto* placement = rule.extras.placement_ptr();
        if (!previous_group || placement != previous_placement) {
            previous_group = &groups[rule.set_uuid()];
            previous_placement = placement;
        }
        previous_group->emplace_back(rule);
    }
    return groups;
}

std::shared_ptr<const QuillmateVector<QuillmateUUID>> rules_by_group(const QuillmateModel& model) {
    return model.rules_by_group_cache.get(model);
}

std::shared_ptr<const QuillmateRulesByGroupCache::rule_uuid_list> QuillmateRulesByGroupCache::get(
    const QuillmateModel& model) const {
    return get_or_build([&model] { return rules_grouped_by_set_uuid_and_ordered_by_rank(model); });
}

QuillmateRulesByGroupCache::with_counts rules_by_group_with_undeleted_counts(
    const QuillmateModel& model) {
    return model.rules_by_group_cache.get_with_counts(model);
}

QuillmateRulesByGroupCache::with_counts QuillmateRulesByGroupCache::get_with_counts(
    const QuillmateModel& model) const {
    std::lock_guard lock(mutex);
    // The counts are never made without the list: with no list, both come
    // from one sort, the deletions read from the rules at hand rather than
    // looked up again in the model.
    if (!rule_uuids) {
        const std::vector<internal::grouped_rule_key> keys = internal::grouped_rule_keys(model);
        auto uuids = std::make_shared<rule_uuid_list>();
        auto counts = std::make_shared<undeleted_count_list>();
        uuids->reserve(keys.size());
        counts->reserve(keys.size() + 1);
        std::uint32_t undeleted = 0;
        for (const internal::grouped_rule_key& key : keys) {
            uuids->push_back(key.rule->uuid);
            counts->push_back(undeleted);
            if (!key.rule->deleted)
                ++undeleted;
        }
        counts->push_back(undeleted);
        rule_uuids = std::move(uuids);
        undeleted_before = std::move(counts);
    } else if (!undeleted_before) {
        // A rule missing from the model (a list older than its rules) counts
        // as deleted, as a listing leaves it out.
        auto counts = std::make_shared<undeleted_count_list>();
        counts->reserve(rule_uuids->size() + 1);
        std::uint32_t undeleted = 0;
        for (const QuillmateUUID& uuid : *rule_uuids) {
            counts->push_back(undeleted);
            const auto found = model.rules.find(uuid);
            if (found != model.rules.end() && !found->second.deleted)
                ++undeleted;
        }
        counts->push_back(undeleted);
        undeleted_before = std::move(counts);
    }
    return {rule_uuids, undeleted_before};
}

std::span<const QuillmateUUID> rules_of_set_in_group(const QuillmateModel& model,
                                                     std::span<const QuillmateUUID> grouped,
                                                     const QuillmateUUID& set_uuid) {
    // The set UUID of a listed rule; a rule missing from the model (a stale
    // list) reads as the nil set, which keeps the search inside the list.
    auto set_of = [&model](const QuillmateUUID& rule_uuid) -> const QuillmateUUID& {
        static const QuillmateUUID nil;
        auto found = model.rules.find(rule_uuid);
        return found == model.rules.end() ? nil : found->second.set_uuid();
    };
    std::size_t low = 0;
    std::size_t high = grouped.size();
    while (low < high) {  // first rule whose set is not before set_uuid
        const std::size_t middle = low + (high - low) / 2;
        if (compare_uuid(set_of(grouped[middle]), set_uuid) < 0)
            low = middle + 1;
        else
            high = middle;
    }
    const std::size_t first = low;
    high = grouped.size();
    while (low < high) {  // first rule whose set is after set_uuid
        const std::size_t middle = low + (high - low) / 2;
        if (compare_uuid(set_uuid, set_of(grouped[middle])) < 0)
            high = middle;
        else
            low = middle + 1;
    }
    return grouped.subspan(first, low - first);
}

}  // namespace quillmate
