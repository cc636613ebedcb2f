#pragma once
// Limits on the work one lookup may do, so that no rule and no typed text can
// stall typing.
//
// The text: only the tail of the typed text can end an abbreviation, so
// finding looks at the last find_input_window_bytes of it at most (further
// back only as far as the longest literal abbreviation needs). Regular-
// expression rules see that window too: a match that starts before it is not
// found.
//
// The time: all regular-expression work of one lookup shares one budget on a
// monotonic clock, and all lookups and expansions of one evaluation (nested
// abbreviations included) share another. ICU's own time limit counts steps of
// its engine per match, not time, and only per match; the budget is checked
// from ICU's match and find-progress callbacks, so a runaway match stops
// within a fraction of a millisecond of the deadline. A rule cut short counts
// as no match; a rule that uses up the budget lookup after lookup is marked
// invalid.
#include <chrono>
#include <cstddef>
#include <cstdint>

#include <unicode/regex.h>

namespace quillmate {

inline constexpr std::size_t find_input_window_bytes = 4096;

// Well above what any ordinary pattern needs on a short text (microseconds),
// well below what a user notices between two keys.
inline constexpr std::chrono::milliseconds regex_lookup_allowance{15};
// For a whole evaluation: every nested lookup and expansion together.
inline constexpr std::chrono::milliseconds regex_evaluation_allowance{80};
// Lookups in a row in which a rule alone uses up the budget before it is
// marked invalid.
inline constexpr std::uint32_t regex_exhaustions_before_invalid = 3;

class QuillmateRegexBudget {
  public:
    using Clock = std::chrono::steady_clock;

    // A budget inside `enclosing` (an evaluation's) ends no later than it.
    explicit QuillmateRegexBudget(Clock::duration allowance,
                                  QuillmateRegexBudget* enclosing = nullptr);

    // Starts the clock, once: lookups that run no pattern never read it.
    void start();
    // Whether the deadline has passed (reads the clock once started).
    bool expired();
    // The deadline passed during some earlier check.
    bool exhausted() const { return exhausted_; }
    Clock::duration allowance() const { return allowance_; }

    // Makes the matcher's next runs stop at this budget's deadline.
    void attach(icu::RegexMatcher& matcher);
    // Leaves the matcher with ICU's own step limit alone.
    static void detach(icu::RegexMatcher& matcher);

  private:
    static UBool on_match_step(const void* budget, std::int32_t steps);
    static UBool on_find_progress(const void* budget, std::int64_t index);

    Clock::duration allowance_;
    QuillmateRegexBudget* enclosing_;
    Clock::time_point deadline_{};
    bool started_ = false;
    bool exhausted_ = false;
    // The find-progress callback comes once per start position: the clock is
    // read every few of them.
    std::uint32_t progress_calls_ = 0;
};

}  // namespace quillmate
