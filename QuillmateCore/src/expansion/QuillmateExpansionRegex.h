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
#include <string>
#include <string_view>

#include <unicode/regex.h>
#include <unicode/unistr.h>
#include <vector>

#include <boost/container/small_vector.hpp>
#include <boost/unordered/unordered_flat_map.hpp>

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
// ran into ICU's time limit, so that the warning is written once per rule
// rather than on every keystroke.
struct QuillmateRegexTimeOutRecord {
    std::atomic<std::uint32_t> time_out_count{0};
    std::atomic<bool> logged{false};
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

// The rules whose match timed out during one call of the finder: such a
// rule is not tried again until the call ends, so a pathological pattern
// costs one time limit per call instead of one per candidate.
struct QuillmateRegexCallState {
    QuillmateVector<QuillmateUUID> timed_out_rules;

    bool timed_out(const QuillmateUUID& rule_uuid) const;
};

enum class QuillmateRegexMatchOutcome : std::uint8_t {
    matched,
    not_matched,
    // ICU reported a failure (logged); counts as no match.
    failed,
    // ICU's time limit was hit (logged once per rule); counts as no match
    // and the rule is skipped for the rest of the call.
    timed_out,
    // Not run: the rule timed out earlier in this call, or has no matcher.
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

// Runs one entry's matcher over `text` (the UTF-16 form of `text_utf8`, which
// the log lines show) from index 0, then resets its match state. A rule that
// timed out earlier in `call` is skipped; a new time-out is recorded in
// `call` and in the entry's shared record.
QuillmateRegexMatchResult match_regex_abbreviation(const QuillmateRegexAbbreviation& entry,
                                                   const icu::UnicodeString& text,
                                                   std::string_view text_utf8,
                                                   QuillmateRegexCallState& call);

}  // namespace internal

}  // namespace quillmate
