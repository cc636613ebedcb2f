#pragma once
// Regular-expression abbreviations: each pattern is compiled once per set
// and expansion model into an ICU matcher, and described by a prefilter (a
// minimum length and the literal runs every match must contain) so that the
// finder can skip most patterns without running ICU at all.
//
// Copies of one compiled entry (one per application cache of its set) share
// the prefilter, the matcher and the time-out record. A matcher holds match
// state, so whoever owns the expansion model serialises all matching.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <unicode/regex.h>
#include <unicode/unistr.h>
#include <vector>

#include <boost/container/small_vector.hpp>
#include <boost/unordered/unordered_flat_map.hpp>

#include "expansion/QuillmateExpansionBudget.h"
#include "model/QuillmateRecords.h"

namespace quillmate {

// What every match of a pattern needs: a least number of characters and
// literal runs it must contain. Minimum 0 and no literals rejects nothing,
// which is what a pattern gets whose syntax the prefilter does not follow.
struct QuillmateRegexPrefilter {
    std::uint32_t minimum_length = 0;
    QuillmateVector<std::string> required_literals;
    // The pattern ignores case; the literals are then held in ASCII lower case.
    bool case_insensitive = false;
};

// Shared by all copies of one compiled entry: whether a match of it ever
// ran out of time, so that the warning is written once per rule rather than
// on every keystroke, and whether the rule has been found unusable. An edit
// of the rule compiles a new entry with a fresh record.
struct QuillmateRegexTimeOutRecord {
    std::atomic<std::uint32_t> time_out_count{0};
    std::atomic<bool> logged{false};
    // Lookups in a row in which this rule alone used up the budget.
    std::atomic<std::uint32_t> exhausted_streak{0};
    // Set once, after the reason is written; never cleared.
    std::atomic<bool> invalid{false};

    // The reason the rule was marked invalid; empty while it is not.
    std::string invalid_reason() const;
    // Marks the rule invalid; true for the call that did (it logs the reason).
    bool mark_invalid(std::string reason);

  private:
    mutable std::mutex reason_mutex_;
    std::string reason_;
};

struct QuillmateRegexAbbreviation {
    QuillmateUUID rule_uuid;
    std::shared_ptr<const QuillmateRegexPrefilter> prefilter;
    double set_rank = 0;
    double rule_rank = 0;
    bool word_break_required = false;
    // None when the pattern did not compile.
    std::shared_ptr<icu::RegexMatcher> matcher;
    // Present exactly when `matcher` is.
    std::shared_ptr<QuillmateRegexTimeOutRecord> time_outs;
    // The pattern may look at text before where its match starts (an anchor,
    // a word boundary, a look-behind): whether it matches a tail of a text
    // then depends on where the tail starts. A pattern that cannot matches
    // some tail of a text exactly when it matches the text itself.
    bool reads_before_match = true;

    // Marked invalid since it was compiled (its matcher is never run again).
    bool invalid() const {
        return time_outs && time_outs->invalid.load(std::memory_order_acquire);
    }
};

using QuillmateRegexTable = boost::container::small_vector<QuillmateRegexAbbreviation, 4>;

// Which entries of a regex table a typed text can reach at all, so that a
// keystroke does not run a thousand prefilters. Every entry with a required
// literal is filed under the first one or two bytes of its longest literal;
// a text reaches it only when it holds those bytes. Entries without a
// literal (the prefilter gave up, or the pattern has none) are always
// reached. The index narrows the entries to try; the prefilter and the
// matcher still decide, in table (rank) order.
struct QuillmateRegexReachIndex {
    // Table positions of the entries without a literal, ascending.
    std::vector<std::uint32_t> unindexed;
    // Key -> table positions, ascending. A key is the literal's first two
    // bytes, or 0x10000 plus its only byte.
    boost::unordered_flat_map<std::uint32_t, std::vector<std::uint32_t>> by_key;
    // One bit per two-byte key in by_key, so that most bytes of a text cost
    // one bit test.
    std::vector<std::uint64_t> pair_bits;
    // Case-insensitive entries with literals: their prefilter lets every text
    // with a byte outside ASCII through, so such a text reaches them all.
    std::vector<std::uint32_t> caseless_indexed;
    bool any_single_byte_key = false;

    bool empty() const noexcept { return unindexed.empty() && by_key.empty(); }
};

// Two indexes per table: over all entries, and over those that do not need a
// word break after the match (all a text that does not end with a word break
// can reach).
struct QuillmateRegexCandidateIndex {
    // The size of the table the indexes were built for; a table changed
    // since is indexed again before use.
    std::size_t table_size = SIZE_MAX;
    QuillmateRegexReachIndex all;
    QuillmateRegexReachIndex without_word_break;
};

// ICU's limit for one match, in steps of its match engine (about 40 ms for
// a runaway pattern on a current machine).
inline constexpr std::int32_t regex_match_time_limit = 200;

// The regex work of one call of the finder: its time budget (none: ICU's own
// step limit alone), and the rules whose match ran out of time: such a rule
// is not tried again until the call ends, so a pathological pattern costs
// one cut-short match per call instead of one per candidate.
struct QuillmateRegexCallState {
    QuillmateRegexBudget* budget = nullptr;
    QuillmateVector<QuillmateUUID> timed_out_rules;
    // Rules this call marked invalid.
    QuillmateVector<QuillmateUUID> invalidated_rules;
    // Some match was cut short or left unrun for want of time: a "no match"
    // of this call is not final and must not be remembered.
    bool interrupted = false;

    bool timed_out(const QuillmateUUID& rule_uuid) const;
};

enum class QuillmateRegexMatchOutcome : std::uint8_t {
    matched,
    not_matched,
    // ICU reported a failure (logged); counts as no match.
    failed,
    // The budget or ICU's step limit ran out (logged once per rule); counts
    // as no match and the rule is skipped for the rest of the call.
    timed_out,
    // Not run: the rule timed out earlier in this call, is invalid, has no
    // matcher, or the call's budget is used up.
    skipped,
};

struct QuillmateRegexMatchResult {
    QuillmateRegexMatchOutcome outcome = QuillmateRegexMatchOutcome::not_matched;
    // The match in UTF-16 units of the text, when matched.
    std::int32_t start = 0;
    std::int32_t end = 0;
};

namespace internal {

// Compiles the effective abbreviation (UREGEX_UWORD, caseless when the
// rule's case option is case_ignore or case_apply) with the time limit set.
// An entry without matcher when ICU refuses the pattern. Ranks and the word
// break flag are left 0 and false for the cache's copy to fill in.
QuillmateRegexAbbreviation compile_regex_abbreviation(const QuillmateSet& set,
                                                      const QuillmateRule& rule,
                                                      const std::string& effective_abbreviation);

// By rule_rank_abbreviation_less of the entries' rules.
void sort_regex_abbreviations(const QuillmateModel& model, QuillmateRegexTable& table);

QuillmateRegexPrefilter make_regex_prefilter(std::string_view pattern, bool case_insensitive);

// True when the text cannot hold a match.
bool regex_prefilter_rejects(const QuillmateRegexPrefilter& prefilter, std::string_view text);

// Builds the reach indexes of a sorted table.
QuillmateRegexCandidateIndex make_regex_candidate_index(const QuillmateRegexTable& table);

// The table positions below `limit` that a text can reach through the
// index, ascending; `lowered` is the text in ASCII lower case.
void reachable_regex_entries(const QuillmateRegexReachIndex& index, std::string_view text,
                             std::string_view lowered, std::uint32_t limit,
                             QuillmateVector<std::uint32_t>& positions);

// Runs one entry's matcher over `text` (the UTF-16 form of `text_utf8`, whose
// length the log lines show) from index 0 under the call's budget, then
// resets its match state. A rule that timed out earlier in `call` is
// skipped; a new time-out is recorded in `call` and in the entry's shared
// record, and a rule that alone used up the budget in
// regex_exhaustions_before_invalid calls in a row is marked invalid.
QuillmateRegexMatchResult match_regex_abbreviation(const QuillmateRegexAbbreviation& entry,
                                                   const icu::UnicodeString& text,
                                                   std::string_view text_utf8,
                                                   QuillmateRegexCallState& call);

// Whether a pattern may look before the start of its match (see
// QuillmateRegexAbbreviation::reads_before_match). Errs towards true.
bool pattern_reads_before_match(std::string_view pattern);

// Marks the entry's rule invalid with the reason, logged once per compiled
// entry (with the rule's UUID, never typed text). True when this call marked it.
bool mark_regex_rule_invalid(const QuillmateRegexAbbreviation& entry, std::string reason);

}  // namespace internal

}  // namespace quillmate
