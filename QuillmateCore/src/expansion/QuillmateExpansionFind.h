#pragma once
// Finding the rule whose abbreviation the typed text ends with, and the rules
// that could still be completed from it (suggestions).
//
// The typed text is cut into tails that begin at word boundaries, the
// candidates, from the longest to the shortest; an abbreviation matches only
// a whole candidate. Literal tables answer first; their hit bounds the
// regex search, so patterns ranked beyond it are never run.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "expansion/QuillmateExpansionModel.h"
#include "model/QuillmateRecords.h"

namespace quillmate {

// The typed text, UTF-8 (ill-formed sequences read as U+FFFD).
using QuillmateInput = std::string;

struct QuillmateExpansionCandidate {
    std::string text;
    // Begins at the start of the input, at a word break or right behind one.
    bool starts_at_boundary = false;
    // Cut before the input's last code point, which is a word break.
    bool word_break_follows = false;

    friend bool operator==(const QuillmateExpansionCandidate&,
                           const QuillmateExpansionCandidate&) = default;
};

using QuillmateExpansionCandidates = QuillmateVector<QuillmateExpansionCandidate>;

// (set rank, rule rank), compared set rank first.
using QuillmateRankPair = std::pair<double, double>;
inline constexpr QuillmateRankPair open_rank_bound{1.7976931348623157e308, 1.7976931348623157e308};

// The rule the input ends with in that application; nil when none.
QuillmateUUID find_expansion(const QuillmateModel& model, QuillmateExpansionModel& expansion_model,
                             const QuillmateInput& input,
                             const QuillmateApplicationID& application_id);

// Up to `maximum_count` rules whose abbreviation begins with the tail of the
// input, best first, and at most one regex rule.
QuillmateVector<QuillmateUUID> find_applicable_expansions(
    const QuillmateModel& model, QuillmateExpansionModel& expansion_model,
    const QuillmateInput& input, const QuillmateApplicationID& application_id,
    std::uint64_t maximum_count);

namespace internal {

QuillmateExpansionCandidates ranked_candidates(const QuillmateInput& input);

// Whether the candidate may stand for the rule: it starts at a boundary and,
// for a rule that expands at a word break, one follows.
bool verify_rule_word_boundaries(const QuillmateModel& model,
                                 const QuillmateExpansionCandidate& candidate,
                                 const QuillmateRule& rule);

const QuillmateRule* find_literal_abbreviation(const QuillmateModel& model,
                                               const QuillmateExpansionCache& cache,
                                               const QuillmateExpansionCandidate& candidate);
const QuillmateRule* find_literal_abbreviation(
    const QuillmateModel& model, const QuillmateExpansionCache& cache,
    std::span<const QuillmateExpansionCandidate> candidates);

// One candidate against the regex table up to `bound`; `stopped_at_bound`
// tells whether entries were left unrun because of it. A rule that timed out
// earlier in `call` is not run again.
const QuillmateRule* find_regex_abbreviation(const QuillmateModel& model,
                                             QuillmateExpansionCache& cache,
                                             const QuillmateExpansionCandidate& candidate,
                                             QuillmateRankPair bound, bool* stopped_at_bound,
                                             QuillmateRegexCallState& call);
// All candidates in order, through the cache's memo.
const QuillmateRule* find_regex_abbreviation(
    const QuillmateModel& model, QuillmateExpansionCache& cache,
    std::span<const QuillmateExpansionCandidate> candidates, QuillmateRankPair bound);

QuillmateVector<const QuillmateRule*> find_literal_abbreviations_by_prefix(
    const QuillmateModel& model, const QuillmateExpansionCache& cache, const QuillmateInput& input);

}  // namespace internal

}  // namespace quillmate
