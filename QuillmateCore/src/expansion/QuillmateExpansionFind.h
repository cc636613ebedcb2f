#pragma once
// Finding the rule whose abbreviation the typed text ends with, and the rules
// that could still be completed from it (suggestions).
//
// The typed text is cut into tails that begin at word boundaries, the
// candidates, from the longest to the shortest; an abbreviation matches only
// a whole candidate. Literal tables answer first; their hit bounds the
// regex search, so patterns ranked beyond it are never run.
//
// Only the end of the typed text is looked at (find_input_window_bytes), and
// all regex work of one lookup shares one time budget
// (QuillmateExpansionBudget.h).
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "expansion/QuillmateExpansionBudget.h"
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

// The rule the input ends with in that application; nil when none. The
// regex work gets a budget of regex_lookup_allowance.
QuillmateUUID find_expansion(const QuillmateModel& model, QuillmateExpansionModel& expansion_model,
                             const QuillmateInput& input,
                             const QuillmateApplicationID& application_id);
// The same under the caller's budget (one per lookup, perhaps inside an
// evaluation's).
QuillmateUUID find_expansion(const QuillmateModel& model, QuillmateExpansionModel& expansion_model,
                             const QuillmateInput& input,
                             const QuillmateApplicationID& application_id,
                             QuillmateRegexBudget& budget);

// Why the regular-expression rule was marked invalid since the expansion
// model compiled it (it kept running out of time, or its expansion cannot be
// filled in from its matches); empty when it was not.
std::string regex_rule_invalid_reason(const QuillmateExpansionModel& expansion_model,
                                      const QuillmateUUID& rule_uuid);

// Up to `maximum_count` rules whose abbreviation begins with the tail of the
// input, best first, and at most one regex rule.
QuillmateVector<QuillmateUUID> find_applicable_expansions(
    const QuillmateModel& model, QuillmateExpansionModel& expansion_model,
    const QuillmateInput& input, const QuillmateApplicationID& application_id,
    std::uint64_t maximum_count);

namespace internal {

// Gives the rules, marked invalid in their compiled entries, the state
// invalid in every cache where they are active.
void note_invalid_regex_rules(QuillmateExpansionModel& expansion_model,
                              std::span<const QuillmateUUID> rule_uuids);

QuillmateExpansionCandidates ranked_candidates(const QuillmateInput& input);

// How many bytes at the end of the typed text finding looks at in the cache
// (find_input_window_bytes, more when a literal abbreviation needs it); the
// cache may be null.
std::size_t find_window_reach(const QuillmateExpansionCache* cache);

// A candidate as a byte range of the input.
struct QuillmateCandidateRange {
    std::size_t begin = 0;
    std::size_t end = 0;
    bool starts_at_boundary = false;
    bool word_break_follows = false;
};

// The candidates that begin within the last `reach` bytes of the input (cut
// at the start of a code point), longest first; `window_start` is where that
// part begins.
QuillmateVector<QuillmateCandidateRange> candidate_ranges(std::string_view input,
                                                          std::size_t reach,
                                                          std::size_t& window_start);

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
