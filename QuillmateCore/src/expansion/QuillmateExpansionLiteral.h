#pragma once
// Literal abbreviation tables: sorted by strict byte order for binary
// search, with the conflicts between abbreviations of one application
// resolved when the expansion model is built. Two literal abbreviations
// conflict when the shorter stands at a word start inside the longer one and
// typing the longer one would complete it there (at its end, or followed by
// a word break), or when the shorter expands as soon as it is typed. The
// better-ranked rule stays; the others are overridden and leave the tables.
#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/QuillmateRecords.h"
#include "support/Utf.h"

namespace quillmate {

struct QuillmateExpansionCache;

// A rule's effective abbreviation (valid UTF-8), viewed rather than owned:
// the rows of an expansion model's tables view the texts its rule index
// keeps, so that every cache shares one copy of each text and rows stay
// small to sort and move. Rows a caller makes view texts the caller keeps.
using QuillmateAbbreviation = std::string_view;

// One row of a literal table. The rule index is the rule's position in the
// expansion model's rule index (no_rule_index when the row was made without
// one), so that its state is read without searching for its UUID. The text
// is valid while whatever it views lives, and does not change.
struct QuillmateLiteralAbbreviation {
    static constexpr std::uint32_t no_rule_index = 0xFFFFFFFF;

    QuillmateAbbreviation text;
    QuillmateUUID rule_uuid;
    std::uint32_t rule_index = no_rule_index;
};

// Per rule index, the rule's set as a position in the rule index
// (QuillmateRuleIndex::no_set when the model has no such set) and that
// set's rank: worked out once per build, so that ordering the rows of equal
// texts does not look the rules' sets up for every comparison.
struct QuillmateRuleRankKey {
    static constexpr std::uint32_t no_set = 0xFFFFFFFF;
    std::uint32_t set_index = no_set;
    double set_rank = 0.0;
};

// The model's rules by rule index, for the build, with their rank keys when
// the build has them (`ranks` is empty or as long as `rules`); empty when a
// caller has none, and rules are then looked up by UUID.
struct QuillmateRuleRecords {
    std::span<const QuillmateRule* const> rules;
    std::span<const QuillmateRuleRankKey> ranks;

    std::size_t size() const { return rules.size(); }
    bool empty() const { return rules.empty(); }
    const QuillmateRule* operator[](std::size_t i) const { return rules[i]; }
};

// Per rule index, the two options conflict resolution reads of the rules it
// compares, worked out by the build, which knows each rule's set; empty when
// a caller has none, and the options are then read through the model.
namespace internal {
inline constexpr std::uint8_t rule_option_expands_on_match = 1;
inline constexpr std::uint8_t rule_option_matches_case = 2;
using QuillmateRuleOptionBits = std::span<const std::uint8_t>;
}  // namespace internal

// After the build a table holds no rule twice and no overridden rule.
using QuillmateLiteralTable = QuillmateVector<QuillmateLiteralAbbreviation>;

// Byte offsets at which a word starts inside a text: 0, then the offset after
// every word-break code point that is not the text's last.
using QuillmateWordOffsets = QuillmateVector<std::uint32_t>;

QuillmateWordOffsets word_boundary_offsets(std::string_view text);

namespace internal {
// is_word_break_code_point, answered from a table for ASCII: finding and the
// build ask it for every byte they walk.
bool is_word_break(char32_t code_point);

// Calls `found(offset)` for every offset word_boundary_offsets gives, in
// order, without making the list.
template <typename Found>
void for_each_word_start(std::string_view text, Found&& found) {
    found(std::uint32_t{0});
    std::size_t position = 0;
    while (position < text.size()) {
        const auto lead = static_cast<unsigned char>(text[position]);
        char32_t code_point = lead;
        if (lead < 0x80) {
            ++position;
        } else {
            const auto decoded = decode_utf8(text, position);
            code_point = decoded.code_point;
            position += decoded.length;
        }
        if (position < text.size() && is_word_break(code_point))
            found(static_cast<std::uint32_t>(position));
    }
}
}  // namespace internal

// Whether two literal abbreviations conflict. Only the longer text's offsets
// are read (with equal lengths, a's), so the shorter one's may be empty.
bool conflict_with_boundaries(const QuillmateModel& model, const QuillmateLiteralAbbreviation& a,
                              const QuillmateWordOffsets& offsets_a,
                              const QuillmateLiteralAbbreviation& b,
                              const QuillmateWordOffsets& offsets_b);
bool literal_abbreviations_conflict_each_other(const QuillmateModel& model,
                                               const QuillmateLiteralAbbreviation& a,
                                               const QuillmateLiteralAbbreviation& b);
// Whether either text occurs in the other at one of the other's word starts;
// a necessary condition for a conflict that needs neither ranks nor options.
bool literal_abbreviations_may_conflict_each_other(const QuillmateLiteralAbbreviation& a,
                                                   const QuillmateLiteralAbbreviation& b);

// A rule's effective abbreviation as a view, built only when it differs from
// the rule's own text. Valid while this object and the rule live; it cannot
// be copied or moved, since the view may point into its own text.
class EffectiveAbbreviationView {
  public:
    EffectiveAbbreviationView(const QuillmateModel& model, const QuillmateRule& rule,
                              const QuillmateSet* set, bool apply_case);
    EffectiveAbbreviationView(const EffectiveAbbreviationView&) = delete;
    EffectiveAbbreviationView& operator=(const EffectiveAbbreviationView&) = delete;

    std::string_view view() const noexcept { return view_; }
    operator std::string_view() const noexcept { return view_; }
    // True when the view shows a text computed for it rather than the rule's.
    bool computed() const noexcept { return view_.data() == owned_.data(); }

  private:
    std::string owned_;
    std::string_view view_;
};

namespace internal {

// The full Unicode lower-case mapping the caseless tables use, without the
// round trip through ICU for plain ASCII (which maps to ASCII lower case).
std::string table_lower_case(std::string_view text);

// make_effective_abbreviation(set, rule), without copying through the
// general path when the rule's text needs no prefix, suffix, macro or key
// sign replaced.
std::string effective_abbreviation_for_table(const QuillmateSet& set, const QuillmateRule& rule);

// Texts by unsigned bytes (a prefix first), equal texts by
// rule_rank_abbreviation_less of their rules.
void sort_literal_abbreviations(const QuillmateModel& model, QuillmateLiteralTable& table,
                                QuillmateRuleRecords records = {});

// The rule whose text equals `text`; the nil UUID when none does.
QuillmateUUID lookup_input(std::string_view text, const QuillmateLiteralTable& table);

// The run of the table whose texts start with `text`, in table order; empty
// when there is none, the whole table for an empty text.
std::span<const QuillmateLiteralAbbreviation> lookup_prefix(std::string_view text,
                                                            const QuillmateLiteralTable& table);

// Finds the conflicts of one sorted table through two sorted suffix lists:
// the whole texts, and every text from each of its word starts after the
// first. Each suffix links to the nearest earlier suffix of its list whose
// text is a prefix of its own, so the abbreviations that occur at the start
// of a key are reached by following links instead of comparing all pairs.
class literal_abbreviation_conflict_index {
  public:
    static constexpr std::uint32_t none = 0xFFFFFFFF;

    struct suffix {
        std::uint32_t abbreviation_index;
        std::uint32_t offset;
        std::uint32_t prefix_link;
    };
    using suffix_list = std::vector<suffix>;

    explicit literal_abbreviation_conflict_index(
        std::span<const QuillmateLiteralAbbreviation> pairs);

    std::string_view text(const suffix& entry) const {
        return std::string_view{pairs_[entry.abbreviation_index].text}.substr(entry.offset);
    }
    const suffix_list& whole_list() const noexcept { return whole_; }
    const suffix_list& boundary_list() const noexcept { return boundary_; }

    void link_prefixes(suffix_list& list) const;

    // Hands `collect` every suffix of the list whose text is a prefix of
    // `key` (with `all_prefixes` false: only those equal to it), longest
    // first, and returns the positions [first, last) of the suffixes that
    // are longer than the key and start with it. The search starts at
    // `hint`, a position not after `first`; a wrong hint only costs time.
    template <typename Collector>
    std::pair<std::size_t, std::size_t> narrow(const suffix_list& list, std::string_view key,
                                               bool all_prefixes, Collector&& collect,
                                               std::size_t hint = 0) const;

    // The positions of the earlier pairs of the table that may conflict with
    // pair `f` and are not overridden in the cache, ascending. Pairs are
    // usually asked for in table order; the index then remembers where the
    // last one fell in the boundary list and searches on from there.
    std::vector<std::uint32_t> find_conflicts(std::uint32_t f,
                                              const QuillmateExpansionCache& cache);

    // The same without regard to states, into `found` (cleared first); it
    // changes nothing, so several threads may ask at once, each with its own
    // `boundary_hint` (where its last pair fell in the boundary list). With
    // `equal_texts` false the earlier pairs whose text equals f's are left
    // out (a caller that keeps them as a run).
    void conflict_candidates(std::uint32_t f, std::size_t& boundary_hint,
                             std::vector<std::uint32_t>& found, bool equal_texts = true) const;

  private:
    // Steps of narrow without the range: hands over the prefixes of the key
    // and returns the first position ordered after it.
    template <typename Collector>
    std::size_t collect_prefixes(const suffix_list& list, std::string_view key, bool all_prefixes,
                                 Collector&& collect, std::size_t hint) const;

    std::span<const QuillmateLiteralAbbreviation> pairs_;
    suffix_list whole_;
    suffix_list boundary_;
    std::size_t boundary_hint_ = 0;
    // Per pair, where its word starts after the first begin in
    // whole_after_ (one more entry at the end); per such word start, in the
    // pair's order, the first position of the whole list ordered after the
    // text from there. Found with one merge of the two sorted lists, so that
    // looking them up costs no binary search over the whole list.
    std::vector<std::uint32_t> boundary_slots_;
    std::vector<std::uint32_t> whole_after_;
    // Per pair, the first pair of the run of pairs with its text.
    std::vector<std::uint32_t> run_start_;
};

// Whether two rows of one working table conflict (conflict_with_boundaries on
// their texts), the shorter rule's expand option read from `options`.
bool literal_pairs_conflict(const QuillmateLiteralAbbreviation& a,
                            const QuillmateLiteralAbbreviation& b, QuillmateRuleOptionBits options);
// The same with each rule's expand option given (true: expands on match).
bool literal_pairs_conflict(const QuillmateLiteralAbbreviation& a, bool a_expands_on_match,
                            const QuillmateLiteralAbbreviation& b, bool b_expands_on_match);

// The table order: texts by unsigned bytes, equal texts by
// rule_rank_abbreviation_less of their rules.
bool literal_abbreviation_less(const QuillmateModel& model, const QuillmateLiteralAbbreviation& a,
                               const QuillmateLiteralAbbreviation& b);

// Adds rows to a sorted table; the table stays sorted.
void insert_literal_abbreviations(const QuillmateModel& model, QuillmateLiteralTable& table,
                                  QuillmateLiteralTable rows);

// A conflict between row f of a working table and the earlier row c, found
// whatever the rule states: whether two rows conflict depends on them alone;
// only whether c still takes part when f is decided depends on the states.
struct QuillmateLiteralConflict {
    std::uint32_t f;
    std::uint32_t c;
    // rule_rank_abbreviation_less(f's rule, c's rule)
    bool f_ranks_first;
};

// The conflicts of one working table, in table order of f, then of c. With
// both tables in use the working table holds both kinds of rows, the exact
// texts in lower case (an exact rule conflicts with a caseless one when
// their texts meet in lower case; two exact rules must also conflict on
// their own texts); otherwise it is the one table in use.
//
// The rows the conflicts were found among need not all belong to one cache:
// found over every literal row of a model, they serve each cache with the
// rows of its rules, since a cache's table is the model's table without the
// rows of rules not active in it, in the same order.
//
// Every row's rule index points into `records` and `options`, which the
// build makes for all of the model's rules.
//
// Rows with equal texts (many sets may hold the same abbreviation) conflict
// with one another almost all alike, so a run of them is kept as the run,
// not as one conflict per two rows, which would grow with the square of the
// run: in a run every row conflicts with every earlier one, except two exact
// rows whose own texts differ (kept apart by a kind per row). Runs whose
// exact rows' own texts differ in length, which lower case alone cannot
// tell apart, keep their conflicts as pairs.
struct QuillmateEqualTextRun {
    std::uint32_t first;
    std::uint32_t last;      // one past the run's last row
    std::uint32_t kinds_at;  // where the run's rows' kinds begin
    std::uint32_t kind_count;
};

class QuillmateLiteralConflicts {
  public:
    QuillmateLiteralConflicts(const QuillmateModel& model, const QuillmateLiteralTable& exact,
                              const QuillmateLiteralTable& caseless, QuillmateRuleRecords records,
                              QuillmateRuleOptionBits options);
    QuillmateLiteralConflicts(const QuillmateLiteralConflicts&) = delete;
    QuillmateLiteralConflicts& operator=(const QuillmateLiteralConflicts&) = delete;

    // The working table; it views the tables given and this object.
    std::span<const QuillmateLiteralAbbreviation> rows() const noexcept { return rows_; }
    // The conflicts between rows of different texts, and between the rows of
    // equal texts outside the runs.
    const std::vector<std::vector<QuillmateLiteralConflict>>& found() const noexcept {
        return found_;
    }
    // The runs of equal texts, in table order.
    const std::vector<QuillmateEqualTextRun>& equal_text_runs() const noexcept { return runs_; }
    // Per row of a run (from the run's kinds_at on): 0 when the row conflicts
    // with every row of its run; otherwise a number shared by the exact rows
    // of one own text, which conflict with the rows of kind 0 and of their
    // own number only.
    std::uint32_t run_kind(const QuillmateEqualTextRun& run, std::uint32_t row) const {
        return run_kinds_[run.kinds_at + (row - run.first)];
    }

  private:
    QuillmateLiteralTable combined_;
    std::deque<std::string> lowered_texts_;
    std::span<const QuillmateLiteralAbbreviation> rows_;
    // By piece of the working table, each in table order.
    std::vector<std::vector<QuillmateLiteralConflict>> found_;
    std::vector<QuillmateEqualTextRun> runs_;
    std::vector<std::uint32_t> run_kinds_;
};

// Decides the conflicts for one cache, in table order: a row whose rule is
// not active in the cache (never was, or lost to an earlier decision) takes
// no part. Losers get the state overridden, the overriding-rules map names
// the end of their chain of winners. The tables are left as they are.
void decide_literal_conflicts(const QuillmateModel& model,
                              const QuillmateLiteralConflicts& conflicts,
                              QuillmateExpansionCache& cache, QuillmateRuleRecords records);

}  // namespace internal

}  // namespace quillmate
