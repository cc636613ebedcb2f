#include "expansion/QuillmateExpansionLiteral.h"

#include <algorithm>
#include <array>
#include <deque>
#include <iterator>
#include <unordered_map>

#include "expansion/QuillmateExpansionModel.h"
#include "expansion/QuillmateExpansionSort.h"
#include "model/QuillmateModelConstruction.h"
#include "model/QuillmateModelOrdering.h"
#include "support/ParallelForEach.h"
#include "support/UnicodeText.h"
#include "support/Utf.h"

namespace quillmate {

namespace {

using suffix = internal::literal_abbreviation_conflict_index::suffix;
using suffix_list = internal::literal_abbreviation_conflict_index::suffix_list;
constexpr std::uint32_t none = internal::literal_abbreviation_conflict_index::none;

// The visible space key sign, which the effective abbreviation turns into a
// blank.
constexpr std::string_view modifier_space_key = "\xCB\xBD";

// `text` occurs in `in` at byte offset `at`.
bool occurs_at(std::string_view in, std::size_t at, std::string_view text) {
    return at <= in.size() && in.size() - at >= text.size() &&
           in.compare(at, text.size(), text) == 0;
}

bool is_prefix_of(std::string_view prefix, std::string_view text) {
    return prefix.size() <= text.size() && text.compare(0, prefix.size(), prefix) == 0;
}

const QuillmateRule& rule_of(const QuillmateModel& model, QuillmateRuleRecords records,
                             const QuillmateLiteralAbbreviation& pair) {
    if (pair.rule_index < records.size())
        return *records[pair.rule_index];
    return model.rules.at(pair.rule_uuid);
}

bool has_index(const QuillmateExpansionCache& cache, const QuillmateLiteralAbbreviation& pair) {
    return pair.rule_index < cache.rule_states.states.size();
}

QuillmateRuleState state_of(const QuillmateExpansionCache& cache,
                            const QuillmateLiteralAbbreviation& pair) {
    return has_index(cache, pair) ? cache.rule_states.state_at(pair.rule_index)
                                  : cache.rule_states.state(pair.rule_uuid);
}

void override_rule(QuillmateExpansionCache& cache, const QuillmateLiteralAbbreviation& loser,
                   const QuillmateUUID& winner) {
    if (has_index(cache, loser))
        cache.rule_states.assign(loser.rule_index, QuillmateRuleState::overridden);
    else
        cache.rule_states.assign(loser.rule_uuid, QuillmateRuleState::overridden);
    cache.overriding_rules.insert_or_assign(loser.rule_uuid, winner);
}

}  // namespace

namespace internal {

bool is_word_break(char32_t code_point) {
    static const std::array<bool, 128> ascii = [] {
        std::array<bool, 128> table{};
        for (char32_t c = 0; c < table.size(); ++c)
            table[c] = is_word_break_code_point(c);
        return table;
    }();
    return code_point < ascii.size() ? ascii[code_point] : is_word_break_code_point(code_point);
}

}  // namespace internal

QuillmateWordOffsets word_boundary_offsets(std::string_view text) {
    QuillmateWordOffsets offsets;
    internal::for_each_word_start(text, [&](std::uint32_t offset) { offsets.push_back(offset); });
    return offsets;
}

namespace {

// How two texts overlap, before any rule option is read: not at all; so
// that typing the longer completes the shorter (they are equal, or the
// shorter stands at one of the longer's word starts and ends where the
// longer does or before a word break); or only so that typing the longer
// passes the shorter, which is followed by a word character wherever it
// stands.
enum class TextOverlap : std::uint8_t { none, completed, passed };

// Only the longer text's offsets are read (with equal lengths, a's).
TextOverlap literal_text_overlap(std::string_view a, const QuillmateWordOffsets& offsets_a,
                                 std::string_view b, const QuillmateWordOffsets& offsets_b) {
    if (a == b)
        return TextOverlap::completed;
    const bool a_longer = a.size() >= b.size();
    const std::string_view longer = a_longer ? a : b;
    const std::string_view shorter = a_longer ? b : a;
    const QuillmateWordOffsets& offsets = a_longer ? offsets_a : offsets_b;
    bool occurs = false;
    for (const std::uint32_t offset : offsets) {
        if (!occurs_at(longer, offset, shorter))
            continue;
        occurs = true;
        const std::size_t end = offset + shorter.size();
        if (end == longer.size() || string_starts_with_word_break(longer.substr(end)))
            return TextOverlap::completed;
    }
    return occurs ? TextOverlap::passed : TextOverlap::none;
}

// Whether two rows whose texts overlap so conflict: passing the shorter one
// fires it only when it expands as soon as it is typed.
template <typename ExpandsOnMatch>
bool overlap_conflicts(TextOverlap overlap, const QuillmateLiteralAbbreviation& a,
                       const QuillmateLiteralAbbreviation& b, ExpandsOnMatch&& expands_on_match) {
    switch (overlap) {
        case TextOverlap::completed:
            return true;
        case TextOverlap::passed:
            return expands_on_match(a.text.size() >= b.text.size() ? b : a);
        case TextOverlap::none:
            break;
    }
    return false;
}

// conflict_with_boundaries, with the shorter rule's expand option asked of
// `expands_on_match`.
template <typename ExpandsOnMatch>
bool conflict_with_boundaries_given(const QuillmateLiteralAbbreviation& a,
                                    const QuillmateWordOffsets& offsets_a,
                                    const QuillmateLiteralAbbreviation& b,
                                    const QuillmateWordOffsets& offsets_b,
                                    ExpandsOnMatch&& expands_on_match) {
    return overlap_conflicts(literal_text_overlap(a.text, offsets_a, b.text, offsets_b), a, b,
                             expands_on_match);
}

}  // namespace

bool conflict_with_boundaries(const QuillmateModel& model, const QuillmateLiteralAbbreviation& a,
                              const QuillmateWordOffsets& offsets_a,
                              const QuillmateLiteralAbbreviation& b,
                              const QuillmateWordOffsets& offsets_b) {
    return conflict_with_boundaries_given(a, offsets_a, b, offsets_b,
                                          [&model](const QuillmateLiteralAbbreviation& shorter) {
                                              return rule_expand_option(model, shorter.rule_uuid) ==
                                                     QuillmateRuleExpandOption::expand_on_match;
                                          });
}

bool literal_abbreviations_conflict_each_other(const QuillmateModel& model,
                                               const QuillmateLiteralAbbreviation& a,
                                               const QuillmateLiteralAbbreviation& b) {
    return conflict_with_boundaries(model, a, word_boundary_offsets(a.text), b,
                                    word_boundary_offsets(b.text));
}

bool literal_abbreviations_may_conflict_each_other(const QuillmateLiteralAbbreviation& a,
                                                   const QuillmateLiteralAbbreviation& b) {
    const auto occurs_at_word_start = [](std::string_view in, std::string_view text) {
        for (const std::uint32_t offset : word_boundary_offsets(in)) {
            if (occurs_at(in, offset, text))
                return true;
        }
        return false;
    };
    return occurs_at_word_start(a.text, b.text) || occurs_at_word_start(b.text, a.text);
}

// ------------------------------------------------------ effective abbreviation

EffectiveAbbreviationView::EffectiveAbbreviationView(const QuillmateModel& model,
                                                     const QuillmateRule& rule,
                                                     const QuillmateSet* set, bool apply_case) {
    bool compute = false;
    if (rule.abbreviation.find(modifier_space_key) != std::string::npos) {
        compute = true;
    } else if (set != nullptr) {
        if (!set->common_prefix.empty() || !set->common_suffix.empty())
            compute = true;
        else if (rule_abbreviation_is_literal(rule))
            compute =
                apply_case && rule_case_option(*set, rule) != QuillmateRuleCaseOption::case_match;
        else
            compute = !set->macros.empty();
    } else if (rule_abbreviation_is_literal(rule) && apply_case) {
        compute = rule_case_option(model, rule) != QuillmateRuleCaseOption::case_match;
    }
    if (!compute) {
        view_ = rule.abbreviation;
        return;
    }
    owned_ = set != nullptr ? make_effective_abbreviation(*set, rule)
                            : make_effective_abbreviation(model, rule);
    view_ = owned_;
}

namespace internal {

std::string table_lower_case(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80)
            return to_lower_case(text);
        if (byte >= 'A' && byte <= 'Z')
            c = static_cast<char>(byte - 'A' + 'a');
    }
    return lower;
}

std::string effective_abbreviation_for_table(const QuillmateSet& set, const QuillmateRule& rule) {
    if (rule_abbreviation_is_regex(rule) || !set.common_prefix.empty() ||
        !set.common_suffix.empty() ||
        rule.abbreviation.find(modifier_space_key) != std::string::npos)
        return make_effective_abbreviation(set, rule);
    if (rule_case_option(set, rule) == QuillmateRuleCaseOption::case_match)
        return rule.abbreviation;
    return table_lower_case(rule.abbreviation);
}

// ----------------------------------------------------------------- sorting

namespace {

// -1, 1, or 0 when the key cannot decide; ranks that are not numbers
// leave the decision to the next key, as the model's rule order does.
int compare_rank_key(double a, double b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

// rule_rank_abbreviation_less of the pairs' rules, from the rank keys where
// both pairs have them: rules of one set go by their own ranks, rules of two
// sets by set rank, then rule rank. Whatever the keys leave undecided (a
// missing set, equal or unordered ranks) goes to the model's order, which
// then decides it the same way.
bool pair_rank_less(const QuillmateModel& model, QuillmateRuleRecords records,
                    const QuillmateLiteralAbbreviation& a, const QuillmateLiteralAbbreviation& b) {
    const QuillmateRule& rule_a = rule_of(model, records, a);
    const QuillmateRule& rule_b = rule_of(model, records, b);
    if (a.rule_index < records.ranks.size() && b.rule_index < records.ranks.size()) {
        const QuillmateRuleRankKey& key_a = records.ranks[a.rule_index];
        const QuillmateRuleRankKey& key_b = records.ranks[b.rule_index];
        if (key_a.set_index != QuillmateRuleRankKey::no_set &&
            key_b.set_index != QuillmateRuleRankKey::no_set) {
            if (key_a.set_index == key_b.set_index)
                return rule_rank_abbreviation_less_in_set(rule_a, rule_b);
            if (const int by_set = compare_rank_key(key_a.set_rank, key_b.set_rank); by_set != 0)
                return by_set < 0;
            if (key_a.set_rank == key_b.set_rank) {
                if (const int by_rule = compare_rank_key(rule_a.rank, rule_b.rank); by_rule != 0)
                    return by_rule < 0;
            }
        }
    }
    return rule_rank_abbreviation_less(model, rule_a, rule_b);
}

// Texts by unsigned bytes (a prefix first), equal texts by rank.
auto literal_pair_less(const QuillmateModel& model, QuillmateRuleRecords records) {
    return [&model, records](const QuillmateLiteralAbbreviation& a,
                             const QuillmateLiteralAbbreviation& b) {
        if (const int by_text = a.text.compare(b.text); by_text != 0)
            return by_text < 0;
        if (a.rule_uuid == b.rule_uuid)
            return false;
        return pair_rank_less(model, records, a, b);
    };
}

}  // namespace

void sort_literal_abbreviations(const QuillmateModel& model, QuillmateLiteralTable& table,
                                QuillmateRuleRecords records) {
    expansion_parallel_sort<1024>(table.begin(), table.end(), literal_pair_less(model, records));
}

bool literal_abbreviation_less(const QuillmateModel& model, const QuillmateLiteralAbbreviation& a,
                               const QuillmateLiteralAbbreviation& b) {
    return literal_pair_less(model, {})(a, b);
}

void insert_literal_abbreviations(const QuillmateModel& model, QuillmateLiteralTable& table,
                                  QuillmateLiteralTable rows) {
    if (rows.empty())
        return;
    const auto less = literal_pair_less(model, {});
    std::sort(rows.begin(), rows.end(), less);
    const auto middle = static_cast<std::ptrdiff_t>(table.size());
    table.insert(table.end(), std::make_move_iterator(rows.begin()),
                 std::make_move_iterator(rows.end()));
    std::inplace_merge(table.begin(), table.begin() + middle, table.end(), less);
}

bool literal_pairs_conflict(const QuillmateLiteralAbbreviation& a,
                            const QuillmateLiteralAbbreviation& b,
                            QuillmateRuleOptionBits options) {
    const auto expands = [&options](const QuillmateLiteralAbbreviation& pair) {
        return pair.rule_index < options.size() &&
               (options[pair.rule_index] & rule_option_expands_on_match) != 0;
    };
    return literal_pairs_conflict(a, expands(a), b, expands(b));
}

bool literal_pairs_conflict(const QuillmateLiteralAbbreviation& a, bool a_expands_on_match,
                            const QuillmateLiteralAbbreviation& b, bool b_expands_on_match) {
    const bool a_longer = a.text.size() >= b.text.size();
    const QuillmateWordOffsets offsets = word_boundary_offsets(a_longer ? a.text : b.text);
    const QuillmateWordOffsets none_needed;
    return conflict_with_boundaries_given(
        a, a_longer ? offsets : none_needed, b, a_longer ? none_needed : offsets,
        [&](const QuillmateLiteralAbbreviation& shorter) {
            return &shorter == &a ? a_expands_on_match : b_expands_on_match;
        });
}

// ----------------------------------------------------------------- lookups

namespace {

const QuillmateLiteralAbbreviation* first_not_less(std::string_view text,
                                                   const QuillmateLiteralTable& table) {
    return std::lower_bound(table.data(), table.data() + table.size(), text,
                            [](const QuillmateLiteralAbbreviation& pair, std::string_view key) {
                                return std::string_view{pair.text} < key;
                            });
}

}  // namespace

QuillmateUUID lookup_input(std::string_view text, const QuillmateLiteralTable& table) {
    const QuillmateLiteralAbbreviation* found = first_not_less(text, table);
    if (found != table.data() + table.size() && found->text == text)
        return found->rule_uuid;
    return {};
}

std::span<const QuillmateLiteralAbbreviation> lookup_prefix(std::string_view text,
                                                            const QuillmateLiteralTable& table) {
    const QuillmateLiteralAbbreviation* end = table.data() + table.size();
    const QuillmateLiteralAbbreviation* first = first_not_less(text, table);
    const QuillmateLiteralAbbreviation* last = std::partition_point(
        first, end,
        [text](const QuillmateLiteralAbbreviation& pair) { return is_prefix_of(text, pair.text); });
    if (first == last)
        return {};
    return {first, static_cast<std::size_t>(last - first)};
}

// ---------------------------------------------------------- conflict index

literal_abbreviation_conflict_index::literal_abbreviation_conflict_index(
    std::span<const QuillmateLiteralAbbreviation> pairs)
    : pairs_(pairs) {
    whole_.reserve(pairs.size());
    boundary_slots_.reserve(pairs.size() + 1);
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        const auto index = static_cast<std::uint32_t>(i);
        whole_.push_back({index, 0, none});
        boundary_slots_.push_back(static_cast<std::uint32_t>(boundary_.size()));
        // Until the links are made, a boundary suffix's link holds its slot.
        internal::for_each_word_start(pairs[i].text, [&](std::uint32_t offset) {
            if (offset != 0)
                boundary_.push_back({index, offset, static_cast<std::uint32_t>(boundary_.size())});
        });
    }
    boundary_slots_.push_back(static_cast<std::uint32_t>(boundary_.size()));
    expansion_parallel_sort<2048>(
        boundary_.begin(), boundary_.end(),
        [this](const suffix& a, const suffix& b) { return text(a) < text(b); });
    // The whole list is in table order, which sorts the texts.
    whole_after_.resize(boundary_.size());
    std::size_t after = 0;
    for (const suffix& entry : boundary_) {
        const std::string_view key = text(entry);
        while (after < whole_.size() && !(key < text(whole_[after])))
            ++after;
        whole_after_[entry.prefix_link] = static_cast<std::uint32_t>(after);
    }
    link_prefixes(whole_);
    link_prefixes(boundary_);
    run_start_.resize(pairs.size());
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        run_start_[i] = i > 0 && pairs[i].text == pairs[i - 1].text ? run_start_[i - 1]
                                                                     : static_cast<std::uint32_t>(i);
    }
}

void literal_abbreviation_conflict_index::link_prefixes(suffix_list& list) const {
    std::vector<std::uint32_t> stack;
    for (std::size_t k = 0; k < list.size(); ++k) {
        const std::string_view current = text(list[k]);
        while (!stack.empty() && !is_prefix_of(text(list[stack.back()]), current))
            stack.pop_back();
        list[k].prefix_link = stack.empty() ? none : stack.back();
        stack.push_back(static_cast<std::uint32_t>(k));
    }
}

namespace {

// The first position from `from` on where `after(position)` holds, given that
// it holds for a suffix of the list: steps of 1, 2, 4, ... then a binary
// search within the last step, so that a nearby answer costs a few tests.
template <typename After>
std::size_t gallop(std::size_t from, std::size_t size, After&& after) {
    std::size_t low = from;
    std::size_t step = 1;
    std::size_t high = from;
    while (high < size && !after(high)) {
        low = high + 1;
        high = std::min(size, high + step);
        step *= 2;
    }
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        if (after(middle))
            high = middle;
        else
            low = middle + 1;
    }
    return low;
}

}  // namespace

template <typename Collector>
std::size_t literal_abbreviation_conflict_index::collect_prefixes(const suffix_list& list,
                                                                  std::string_view key,
                                                                  bool all_prefixes,
                                                                  Collector&& collect,
                                                                  std::size_t hint) const {
    // First suffix ordered after the key, where the key's prefixes and the
    // key itself count as not after it.
    if (hint > list.size() || (hint > 0 && key < text(list[hint - 1])))
        hint = 0;
    const auto after = [&](std::size_t at) { return key < text(list[at]); };
    std::size_t first = 0;
    if (hint == 0) {
        // No hint: a plain binary search beats galloping from the start.
        std::size_t count = list.size();
        while (count > 0) {
            const std::size_t half = count / 2;
            if (after(first + half)) {
                count = half;
            } else {
                first += half + 1;
                count -= half + 1;
            }
        }
    } else {
        first = gallop(hint, list.size(), after);
    }

    // The longest text of the list that is a prefix of the key: the nearest
    // earlier suffix, or one reached through the links of the ones before.
    std::uint32_t at = first == 0 ? none : static_cast<std::uint32_t>(first - 1);
    while (at != none && !is_prefix_of(text(list[at]), key))
        at = list[at].prefix_link;
    for (; at != none; at = list[at].prefix_link) {
        const std::string_view found = text(list[at]);
        if (found.empty() || (!all_prefixes && found.size() < key.size()))
            break;
        collect(list[at]);
    }
    return first;
}

template <typename Collector>
std::pair<std::size_t, std::size_t> literal_abbreviation_conflict_index::narrow(
    const suffix_list& list, std::string_view key, bool all_prefixes, Collector&& collect,
    std::size_t hint) const {
    const std::size_t first = collect_prefixes(list, key, all_prefixes, collect, hint);
    const std::size_t last = gallop(first, list.size(), [&](std::size_t position) {
        return !is_prefix_of(key, text(list[position]));
    });
    return {first, last};
}

void literal_abbreviation_conflict_index::conflict_candidates(
    std::uint32_t f, std::size_t& boundary_hint, std::vector<std::uint32_t>& found,
    bool equal_texts) const {
    found.clear();
    const auto collect = [&](const suffix& entry) {
        if (entry.abbreviation_index < f)
            found.push_back(entry.abbreviation_index);
    };
    const std::string_view whole = pairs_[f].text;
    // Earlier texts that occur in f at one of f's word starts. The whole
    // list is in table order, so f's own text is found at f; the texts from
    // f's other word starts were placed by the constructor.
    // Only the prefixes are wanted here, not the run of longer texts.
    std::uint32_t slot = boundary_slots_[f];
    internal::for_each_word_start(whole, [&](std::uint32_t offset) {
        if (offset == 0 && !equal_texts) {
            // The shorter texts only: the links from the first pair of f's
            // run lead past the pairs equal to f, as a search would after them.
            for (std::uint32_t at = whole_[run_start_[f]].prefix_link; at != none;
                 at = whole_[at].prefix_link) {
                if (text(whole_[at]).empty())
                    break;
                collect(whole_[at]);
            }
            return;
        }
        collect_prefixes(whole_, whole.substr(offset), true, collect,
                         offset == 0 ? f : whole_after_[slot++]);
    });
    // Earlier texts in which f occurs at a word start after their first.
    const auto [first, last] = narrow(boundary_, whole, false, collect, boundary_hint);
    boundary_hint = first;
    for (std::size_t k = first; k < last; ++k)
        collect(boundary_[k]);
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
}

std::vector<std::uint32_t> literal_abbreviation_conflict_index::find_conflicts(
    std::uint32_t f, const QuillmateExpansionCache& cache) {
    std::vector<std::uint32_t> found;
    conflict_candidates(f, boundary_hint_, found);
    std::erase_if(found, [&](std::uint32_t c) {
        return state_of(cache, pairs_[c]) == QuillmateRuleState::overridden;
    });
    return found;
}

// --------------------------------------------------------------- resolving

namespace {

// Pairs examined per piece of work when conflicts are found on several
// threads, and the pieces that make another thread worth starting (a small
// table stays on the calling thread, as its sort does).
constexpr std::size_t pairs_per_piece = 2048;
constexpr std::size_t pieces_per_thread = 4;

// Whether table_lower_case can change the text: it holds an ASCII capital
// or a byte outside ASCII.
bool may_change_in_lower_case(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 0x80 || (byte >= 'A' && byte <= 'Z');
    });
}

// The table of both kinds of rules that conflicts are found in: the exact
// pairs with their texts in lower case, and the caseless pairs. Lowered
// texts that differ go to `lowered` (a deque, so that the views stay valid
// as it grows); the others are viewed where they are.
QuillmateLiteralTable make_combined_table(const QuillmateModel& model, QuillmateRuleRecords records,
                                          const QuillmateLiteralTable& exact,
                                          const QuillmateLiteralTable& caseless,
                                          std::deque<std::string>& lowered) {
    const auto less = literal_pair_less(model, records);
    const auto lowered_pair = [&lowered](const QuillmateLiteralAbbreviation& pair) {
        if (!may_change_in_lower_case(pair.text))
            return pair;
        return QuillmateLiteralAbbreviation{lowered.emplace_back(table_lower_case(pair.text)),
                                            pair.rule_uuid, pair.rule_index};
    };
    QuillmateLiteralTable combined;
    combined.reserve(exact.size() + caseless.size());
    // Most exact texts are in lower case already, so the lowered exact table
    // keeps its order, and merging it with the sorted caseless table gives
    // the sorted combined one (the order is total, so any way of sorting
    // gives the same table). Lower-casing happens during the merge; the
    // first exact text that falls out of order sends the table to a full
    // sort instead.
    if (std::is_sorted(caseless.begin(), caseless.end(), less)) {
        std::size_t next_caseless = 0;
        bool in_order = true;
        const QuillmateLiteralAbbreviation* previous = nullptr;
        for (const QuillmateLiteralAbbreviation& pair : exact) {
            const QuillmateLiteralAbbreviation lower = lowered_pair(pair);
            if (previous != nullptr && less(lower, *previous)) {
                in_order = false;
                break;
            }
            while (next_caseless < caseless.size() && less(caseless[next_caseless], lower))
                combined.push_back(caseless[next_caseless++]);
            combined.push_back(lower);
            previous = &combined.back();
        }
        if (in_order) {
            combined.insert(combined.end(),
                            caseless.begin() + static_cast<std::ptrdiff_t>(next_caseless),
                            caseless.end());
            return combined;
        }
        combined.clear();
        lowered.clear();
    }
    for (const QuillmateLiteralAbbreviation& pair : exact)
        combined.push_back(lowered_pair(pair));
    combined.insert(combined.end(), caseless.begin(), caseless.end());
    sort_literal_abbreviations(model, combined, records);
    return combined;
}

}  // namespace

QuillmateLiteralConflicts::QuillmateLiteralConflicts(const QuillmateModel& model,
                                                     const QuillmateLiteralTable& exact,
                                                     const QuillmateLiteralTable& caseless,
                                                     QuillmateRuleRecords records,
                                                     QuillmateRuleOptionBits options) {
    const bool mixed = !exact.empty() && !caseless.empty();
    if (mixed) {
        combined_ = make_combined_table(model, records, exact, caseless, lowered_texts_);
        rows_ = {combined_.data(), combined_.size()};
    } else {
        const QuillmateLiteralTable& single = exact.empty() ? caseless : exact;
        rows_ = {single.data(), single.size()};
    }
    const std::span<const QuillmateLiteralAbbreviation> pairs = rows_;
    if (pairs.empty())
        return;
    const literal_abbreviation_conflict_index index(pairs);

    const auto case_match = [&options](const QuillmateLiteralAbbreviation& pair) {
        return (options[pair.rule_index] & rule_option_matches_case) != 0;
    };
    const auto expands_on_match = [&options](const QuillmateLiteralAbbreviation& pair) {
        return (options[pair.rule_index] & rule_option_expands_on_match) != 0;
    };
    // An exact rule's own text is its row in the exact table (the table
    // holds the effective abbreviation of every case_match rule).
    std::vector<std::uint32_t> exact_rows;
    if (mixed) {
        exact_rows.assign(options.size(), none);
        for (std::uint32_t row = 0; row < exact.size(); ++row)
            exact_rows[exact[row].rule_index] = row;
    }
    const auto own_pair = [&](const QuillmateLiteralAbbreviation& pair)
        -> const QuillmateLiteralAbbreviation& {
        return exact[exact_rows[pair.rule_index]];
    };

    // Runs of equal texts, whose conflicts among themselves are kept as runs.
    // Exact rows of one run conflict when their own texts do: with own
    // texts of one length, when these are equal, which the kinds tell.
    std::vector<std::uint8_t> in_run(pairs.size(), 0);
    const auto add_run = [&](std::uint32_t first, std::uint32_t last) {
        QuillmateEqualTextRun run{first, last, static_cast<std::uint32_t>(run_kinds_.size()), 1};
        if (mixed) {
            std::size_t own_length = std::string_view::npos;
            for (std::uint32_t row = first; row < last; ++row) {
                if (!case_match(pairs[row]))
                    continue;
                const std::size_t length = own_pair(pairs[row]).text.size();
                if (own_length != std::string_view::npos && length != own_length)
                    return;  // kept as pairs
                own_length = length;
            }
        }
        std::unordered_map<std::string_view, std::uint32_t> kinds;
        for (std::uint32_t row = first; row < last; ++row) {
            std::uint32_t kind = 0;
            if (mixed && case_match(pairs[row])) {
                const auto [entry, added] =
                    kinds.try_emplace(own_pair(pairs[row]).text, run.kind_count);
                run.kind_count += added ? 1 : 0;
                kind = entry->second;
            }
            run_kinds_.push_back(kind);
        }
        runs_.push_back(run);
        std::fill(in_run.begin() + first, in_run.begin() + last, std::uint8_t{1});
    };
    for (std::uint32_t first = 0; first < pairs.size();) {
        std::uint32_t last = first + 1;
        while (last < pairs.size() && pairs[last].text == pairs[first].text)
            ++last;
        if (last - first >= 2)
            add_run(first, last);
        first = last;
    }

    // Found on several threads, piece by piece.
    const std::size_t pieces = (pairs.size() + pairs_per_piece - 1) / pairs_per_piece;
    found_.resize(pieces);
    const QuillmateWordOffsets no_offsets;
    parallel_for_each_index(
        pieces, pieces_per_thread,
        [&](std::size_t piece) {
            std::vector<std::uint32_t> candidates;
            std::size_t boundary_hint = 0;
            const std::size_t end = std::min(pairs.size(), (piece + 1) * pairs_per_piece);
            for (std::size_t position = piece * pairs_per_piece; position < end; ++position) {
                const auto f = static_cast<std::uint32_t>(position);
                index.conflict_candidates(f, boundary_hint, candidates, in_run[f] == 0);
                if (candidates.empty())
                    continue;
                const QuillmateLiteralAbbreviation& pair_f = pairs[f];
                const QuillmateWordOffsets offsets_f = word_boundary_offsets(pair_f.text);
                // Candidates come in table order, so rows with equal texts (short
                // texts are often shared by many rules) follow each other, and
                // how their texts overlap f's is worked out once per text.
                std::string_view last_text;
                TextOverlap overlap = TextOverlap::none;
                for (const std::uint32_t c : candidates) {
                    const QuillmateLiteralAbbreviation& pair_c = pairs[c];
                    if (c == candidates.front() || pair_c.text != last_text) {
                        last_text = pair_c.text;
                        overlap = literal_text_overlap(pair_c.text,
                                                       pair_c.text.size() >= pair_f.text.size()
                                                           ? word_boundary_offsets(pair_c.text)
                                                           : no_offsets,
                                                       pair_f.text, offsets_f);
                    }
                    if (!overlap_conflicts(overlap, pair_c, pair_f, expands_on_match))
                        continue;
                    if (mixed && case_match(pair_c) && case_match(pair_f)) {
                        const QuillmateLiteralAbbreviation& own_c = own_pair(pair_c);
                        const QuillmateLiteralAbbreviation& own_f = own_pair(pair_f);
                        if (!conflict_with_boundaries_given(
                                own_c, word_boundary_offsets(own_c.text), own_f,
                                word_boundary_offsets(own_f.text), expands_on_match))
                            continue;
                    }
                    found_[piece].push_back(
                        {f, c, pair_rank_less(model, records, pair_f, pair_c)});
                }
            }
        },
        expansion_threads());
}

void decide_literal_conflicts(const QuillmateModel& model,
                              const QuillmateLiteralConflicts& conflicts,
                              QuillmateExpansionCache& cache, QuillmateRuleRecords records) {
    const std::span<const QuillmateLiteralAbbreviation> pairs = conflicts.rows();
    const auto takes_part = [&cache](const QuillmateLiteralAbbreviation& pair) {
        return state_of(cache, pair) == QuillmateRuleState::active;
    };
    // Rows are decided in table order: those with conflicts as pairs, and
    // every row of a run of equal texts.
    const std::vector<std::vector<QuillmateLiteralConflict>>& pieces = conflicts.found();
    std::size_t piece = 0;
    std::size_t k = 0;
    const std::vector<QuillmateEqualTextRun>& runs = conflicts.equal_text_runs();
    std::size_t run = 0;
    std::uint32_t run_row = runs.empty() ? none : runs.front().first;
    // Within the current run: the first row still taking part, and the first
    // of each kind. A row of a run loses only by its own decision while the
    // run is decided (the rows a decision beats have other texts, so lie in
    // earlier runs), and rows of equal texts are in rank order, so the best
    // earlier row of the run a row conflicts with is the first of these.
    const QuillmateLiteralAbbreviation* first_of_run = nullptr;
    std::vector<const QuillmateLiteralAbbreviation*> first_of_kind;
    const auto start_run = [&] {
        first_of_run = nullptr;
        first_of_kind.assign(run < runs.size() ? runs[run].kind_count : 0, nullptr);
    };
    start_run();
    QuillmateVector<const QuillmateLiteralAbbreviation*> beaten;
    for (;;) {
        while (piece < pieces.size() && k >= pieces[piece].size()) {
            ++piece;
            k = 0;
        }
        const std::uint32_t paired_f = piece < pieces.size() ? pieces[piece][k].f : none;
        const std::uint32_t f = std::min(paired_f, run_row);
        if (f == none)
            break;
        const QuillmateLiteralAbbreviation& pair_f = pairs[f];
        const bool takes_part_f = takes_part(pair_f);
        const QuillmateLiteralAbbreviation* best = nullptr;
        beaten.clear();
        // A piece holds the conflicts of a range of rows: f's are in one.
        for (; f == paired_f && k < pieces[piece].size() && pieces[piece][k].f == f; ++k) {
            const QuillmateLiteralAbbreviation& pair_c = pairs[pieces[piece][k].c];
            if (!takes_part_f || !takes_part(pair_c))
                continue;
            if (pieces[piece][k].f_ranks_first)
                beaten.push_back(&pair_c);
            else if (best == nullptr || pair_rank_less(model, records, pair_c, *best))
                best = &pair_c;
        }
        std::uint32_t kind_f = 0;
        if (f == run_row) {
            kind_f = conflicts.run_kind(runs[run], f);
            // The earlier rows of the run follow those with other texts.
            const QuillmateLiteralAbbreviation* earlier = first_of_run;
            if (kind_f != 0) {
                earlier = first_of_kind[0];
                if (first_of_kind[kind_f] != nullptr &&
                    (earlier == nullptr || first_of_kind[kind_f] < earlier))
                    earlier = first_of_kind[kind_f];
            }
            if (takes_part_f && earlier != nullptr &&
                (best == nullptr || pair_rank_less(model, records, *earlier, *best)))
                best = earlier;
        }
        if (takes_part_f) {
            if (best != nullptr) {
                override_rule(cache, pair_f, best->rule_uuid);
            } else {
                for (const QuillmateLiteralAbbreviation* loser : beaten)
                    override_rule(cache, *loser, pair_f.rule_uuid);
            }
        }
        if (f == run_row) {
            if (takes_part(pair_f)) {
                if (first_of_run == nullptr)
                    first_of_run = &pair_f;
                if (first_of_kind[kind_f] == nullptr)
                    first_of_kind[kind_f] = &pair_f;
            }
            if (++run_row == runs[run].last) {
                ++run;
                run_row = run < runs.size() ? runs[run].first : none;
                start_run();
            }
        }
    }
    resolve_overridden_rule_references(cache);
}

}  // namespace internal

}  // namespace quillmate
