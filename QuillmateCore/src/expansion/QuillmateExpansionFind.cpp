#include "expansion/QuillmateExpansionFind.h"

#include <algorithm>

#include <unicode/unistr.h>

#include "expansion/QuillmateExpansionLiteral.h"
#include "expansion/QuillmateExpansionSort.h"
#include "model/QuillmateModelConstruction.h"
#include "model/QuillmateModelOrdering.h"
#include "support/UnicodeText.h"
#include "support/Utf.h"

namespace quillmate {

namespace {

bool rank_beyond(QuillmateRankPair rank, QuillmateRankPair bound) {
    return rank.first > bound.first || (rank.first == bound.first && rank.second > bound.second);
}

const QuillmateRule* rule_or_null(const QuillmateModel& model, const QuillmateUUID& uuid) {
    if (uuid.get().is_nil())
        return nullptr;
    const auto found = model.rules.find(uuid);
    return found == model.rules.end() ? nullptr : &found->second;
}

}  // namespace

namespace internal {

QuillmateExpansionCandidates ranked_candidates(const QuillmateInput& input) {
    QuillmateExpansionCandidates candidates;
    if (input.empty())
        return candidates;
    QuillmateVector<std::size_t> offsets{0};
    std::size_t last_start = 0;
    for (std::size_t at = 0; at < input.size();) {
        const DecodedCodePoint decoded = decode_utf8(input, at);
        last_start = at;
        if (is_word_break_code_point(decoded.code_point)) {
            if (offsets.back() != at)
                offsets.push_back(at);
            offsets.push_back(at + decoded.length);
        }
        at += decoded.length;
    }
    const bool ends_with_break = offsets.back() == input.size();
    for (const std::size_t offset : offsets) {
        if (offset < input.size())
            candidates.push_back({input.substr(offset), true, false});
        if (ends_with_break && offset < last_start)
            candidates.push_back({input.substr(offset, last_start - offset), true, true});
    }
    return candidates;
}

bool verify_rule_word_boundaries(const QuillmateModel& model,
                                 const QuillmateExpansionCandidate& candidate,
                                 const QuillmateRule& rule) {
    if (!candidate.starts_at_boundary)
        return false;
    return rule_expand_option(model, rule) != QuillmateRuleExpandOption::expand_at_word_break ||
           candidate.word_break_follows;
}

const QuillmateRule* find_literal_abbreviation(const QuillmateModel& model,
                                               const QuillmateExpansionCache& cache,
                                               const QuillmateExpansionCandidate& candidate) {
    const QuillmateRule* exact =
        rule_or_null(model, lookup_input(candidate.text, cache.literal_abbreviations));
    if (exact && !verify_rule_word_boundaries(model, candidate, *exact))
        exact = nullptr;
    if (cache.caseless_literal_abbreviations.empty())
        return exact;
    const QuillmateRule* caseless = rule_or_null(
        model,
        lookup_input(table_lower_case(candidate.text), cache.caseless_literal_abbreviations));
    if (!caseless || !verify_rule_word_boundaries(model, candidate, *caseless))
        return exact;
    if (!exact)
        return caseless;
    return rule_rank_less(model, *exact, *caseless) ? exact : caseless;
}

const QuillmateRule* find_literal_abbreviation(
    const QuillmateModel& model, const QuillmateExpansionCache& cache,
    std::span<const QuillmateExpansionCandidate> candidates) {
    for (const QuillmateExpansionCandidate& candidate : candidates) {
        if (const QuillmateRule* rule = find_literal_abbreviation(model, cache, candidate))
            return rule;
    }
    return nullptr;
}

const QuillmateRule* find_regex_abbreviation(const QuillmateModel& model,
                                             QuillmateExpansionCache& cache,
                                             const QuillmateExpansionCandidate& candidate,
                                             QuillmateRankPair bound, bool* stopped_at_bound,
                                             QuillmateRegexCallState& call) {
    if (stopped_at_bound)
        *stopped_at_bound = false;
    std::optional<icu::UnicodeString> text16;
    for (const QuillmateRegexAbbreviation& entry : cache.regex_abbreviations) {
        if (rank_beyond({entry.set_rank, entry.rule_rank}, bound)) {
            if (stopped_at_bound)
                *stopped_at_bound = true;
            break;
        }
        if (!candidate.starts_at_boundary ||
            (entry.word_break_required && !candidate.word_break_follows))
            continue;
        if (entry.prefilter && regex_prefilter_rejects(*entry.prefilter, candidate.text))
            continue;
        if (!text16)
            text16 = icu::UnicodeString::fromUTF8(candidate.text);
        const QuillmateRegexMatchResult match =
            match_regex_abbreviation(entry, *text16, candidate.text, call);
        if (match.outcome == QuillmateRegexMatchOutcome::matched)
            return &model.rules.at(entry.rule_uuid);
    }
    return nullptr;
}

const QuillmateRule* find_regex_abbreviation(
    const QuillmateModel& model, QuillmateExpansionCache& cache,
    std::span<const QuillmateExpansionCandidate> candidates, QuillmateRankPair bound) {
    if (cache.regex_abbreviations.empty())
        return nullptr;
    // One call: a rule that runs into ICU's time limit is not run again for
    // the other candidates.
    QuillmateRegexCallState call;
    for (const QuillmateExpansionCandidate& candidate : candidates) {
        const QuillmateRegexLookupMemoEntry* memorised = nullptr;
        for (const QuillmateRegexLookupMemoEntry& entry : cache.regex_lookup_memo) {
            if (entry.text == candidate.text &&
                entry.starts_at_boundary == candidate.starts_at_boundary &&
                entry.word_break_follows == candidate.word_break_follows) {
                memorised = &entry;
                break;
            }
        }
        if (memorised) {
            if (memorised->rule_uuid.get().is_nil())
                continue;
            if (const QuillmateRule* rule = rule_or_null(model, memorised->rule_uuid)) {
                if (rank_beyond(rule_absolute_rank(model, *rule), bound))
                    continue;
                return rule;
            }
        }
        bool stopped = false;
        const QuillmateRule* rule =
            find_regex_abbreviation(model, cache, candidate, bound, &stopped, call);
        if (rule) {
            cache.regex_lookup_memo.push_back({candidate.text, candidate.starts_at_boundary,
                                               candidate.word_break_follows, rule->uuid});
            return rule;
        }
        if (!stopped) {
            cache.regex_lookup_memo.push_back({candidate.text, candidate.starts_at_boundary,
                                               candidate.word_break_follows, QuillmateUUID{}});
        }
    }
    return nullptr;
}

QuillmateVector<const QuillmateRule*> find_literal_abbreviations_by_prefix(
    const QuillmateModel& model, const QuillmateExpansionCache& cache,
    const QuillmateInput& input) {
    QuillmateVector<const QuillmateRule*> rules;
    for (const QuillmateLiteralAbbreviation& pair :
         lookup_prefix(input, cache.literal_abbreviations))
        rules.push_back(&model.rules.at(pair.rule_uuid));
    if (!cache.caseless_literal_abbreviations.empty()) {
        for (const QuillmateLiteralAbbreviation& pair :
             lookup_prefix(table_lower_case(input), cache.caseless_literal_abbreviations))
            rules.push_back(&model.rules.at(pair.rule_uuid));
    }
    std::sort(rules.begin(), rules.end(), [&](const QuillmateRule* a, const QuillmateRule* b) {
        return rule_rank_abbreviation_less(model, *a, *b);
    });
    return rules;
}

}  // namespace internal

QuillmateUUID find_expansion(const QuillmateModel& model, QuillmateExpansionModel& expansion_model,
                             const QuillmateInput& input,
                             const QuillmateApplicationID& application_id) {
    if (expansion_model.caches.empty())
        return {};
    QuillmateExpansionCache* cache = find_expansion_cache(expansion_model, application_id);
    if (!cache)
        return {};
    const QuillmateExpansionCandidates candidates = internal::ranked_candidates(input);
    const QuillmateRule* literal = internal::find_literal_abbreviation(model, *cache, candidates);
    const QuillmateRankPair bound = literal ? rule_absolute_rank(model, *literal) : open_rank_bound;
    const QuillmateRule* regex =
        internal::find_regex_abbreviation(model, *cache, candidates, bound);
    if (regex && (!literal || rule_rank_less(model, *regex, *literal)))
        return regex->uuid;
    return literal ? literal->uuid : QuillmateUUID{};
}

QuillmateVector<QuillmateUUID> find_applicable_expansions(
    const QuillmateModel& model, QuillmateExpansionModel& expansion_model,
    const QuillmateInput& input, const QuillmateApplicationID& application_id,
    std::uint64_t maximum_count) {
    QuillmateVector<QuillmateUUID> uuids;
    if (expansion_model.caches.empty())
        return uuids;
    QuillmateExpansionCache* cache = find_expansion_cache(expansion_model, application_id);
    if (!cache)
        return uuids;
    const std::size_t limit =
        static_cast<std::size_t>(std::min<std::uint64_t>(maximum_count, model.rules.size()));
    const auto less = [&](const QuillmateRule* a, const QuillmateRule* b) {
        return rule_rank_abbreviation_less(model, *a, *b);
    };

    const QuillmateExpansionCandidates candidates = internal::ranked_candidates(input);
    QuillmateVector<const QuillmateRule*> rules;
    for (const QuillmateExpansionCandidate& candidate : candidates) {
        if (!candidate.starts_at_boundary)
            continue;
        rules = internal::find_literal_abbreviations_by_prefix(model, *cache, candidate.text);
        if (!rules.empty())
            break;
    }
    QuillmateRankPair bound = open_rank_bound;
    if (rules.size() > limit) {
        std::nth_element(rules.begin(), rules.begin() + static_cast<std::ptrdiff_t>(limit),
                         rules.end(), less);
        bound = rule_absolute_rank(model, *rules[limit]);
        rules.erase(rules.begin() + static_cast<std::ptrdiff_t>(limit), rules.end());
    }
    const QuillmateRule* regex =
        internal::find_regex_abbreviation(model, *cache, candidates, bound);
    if (!regex && !string_ends_with_word_break(input)) {
        const QuillmateExpansionCandidates spaced = internal::ranked_candidates(input + " ");
        regex = internal::find_regex_abbreviation(model, *cache, spaced, bound);
    }
    if (regex)
        rules.push_back(regex);
    internal::expansion_parallel_sort<4096>(rules.begin(), rules.end(), less);
    for (std::size_t i = 0; i < rules.size() && i < limit; ++i)
        uuids.push_back(rules[i]->uuid);
    return uuids;
}

}  // namespace quillmate
