#pragma once
// Performing a rule on the typed input: where its abbreviation stands, the
// text before and after it that stays, and the expansion that replaces it
// (the template evaluated, the case of the typed abbreviation carried over
// when the rule asks for it, or the stored bytes of a non-text expansion).
#include <cstdint>
#include <memory>
#include <string>

#include "expansion/QuillmateExpansionFind.h"
#include "expansion/QuillmateExpansionModel.h"
#include "lang/QuillmateLangEvaluationContext.h"
#include "lang/QuillmateLangNode.h"
#include "model/QuillmateRecords.h"

namespace quillmate {

struct QuillmateExpansionResult {
    QuillmateUUID rule_uuid;
    TimeStamp rule_timestamp{};
    QuillmateUUID evaluation_context_uuid;
    std::string expansion;
    std::string mime_type;
    std::uint64_t prefix_length = 0;
    std::uint64_t suffix_length = 0;
    std::uint64_t prefix_code_points = 0;
    std::uint64_t expansion_code_points = 0;
    std::uint64_t suffix_code_points = 0;
    std::uint64_t prefix_graphemes = 0;
    std::uint64_t expansion_graphemes = 0;
    std::uint64_t suffix_graphemes = 0;
    // The rule was performed (an expansion took the abbreviation's place);
    // false for every pass-through answer. Callers count only these.
    bool performed = false;
    // The rule was found but its stored expansion cannot be read: the answer
    // is the error form (no MIME type, the reason as the text), never text to
    // type, and the caller still learns which rule it was.
    bool unreadable = false;

    friend bool operator==(const QuillmateExpansionResult&,
                           const QuillmateExpansionResult&) = default;
};

// How a literal abbreviation that does not occur in the input is handled.
enum class QuillmateLiteralNotFound : std::uint8_t {
    // The whole input is kept and no rule is performed (top-level calls).
    keep_input,
    // The expansion replaces the whole input (nested abbreviations, whose
    // input is the marker's own text).
    replace_input,
};

// Performs the rule the context names for the input. A regular-expression
// rule gets a budget of regex_lookup_allowance, inside `enclosing_budget`
// (an evaluation's) when given.
QuillmateExpansionResult perform_expansion(
    QuillmateModel& model, QuillmateExpansionModel& expansion_model,
    QuillmateLangEvaluationContext& context, const QuillmateInput& input,
    QuillmateLiteralNotFound not_found = QuillmateLiteralNotFound::keep_input,
    QuillmateRegexBudget* enclosing_budget = nullptr);

// Tells the caller to keep the whole input.
QuillmateExpansionResult make_pass_through_result(const QuillmateInput& input);

namespace internal {

QuillmateExpansionResult perform_literal_expansion(
    const QuillmateModel& model, QuillmateExpansionModel& expansion_model,
    const QuillmateRule& rule, QuillmateLangEvaluationContext& context, const QuillmateInput& input,
    QuillmateLiteralNotFound not_found = QuillmateLiteralNotFound::keep_input);

// Tries the candidates of the last `window_reach` bytes of the input, then
// that part itself, under `budget` (one of regex_lookup_allowance when
// null). A replacement that cannot be filled in marks the rule invalid.
QuillmateExpansionResult perform_regex_expansion(
    const QuillmateModel& model, const QuillmateRule& rule, const QuillmateRegexAbbreviation& entry,
    QuillmateLangEvaluationContext& context, const QuillmateInput& input,
    QuillmateRegexBudget* budget = nullptr, std::size_t window_reach = find_input_window_bytes);

// The answer for a rule whose expansion data cannot be read (missing, not
// decompressing or not matching its digest): the rule named, an empty MIME
// type and the reason as text, not performed. Damaged data is never served
// as an expansion.
QuillmateExpansionResult unreadable_expansion_result(const QuillmateModel& model,
                                                     const QuillmateRule& rule,
                                                     const QuillmateUUID& context_uuid,
                                                     const QuillmateInput& input);

// The rule's compiled template, from the expansion model's store of the 64
// most recently compiled (first in, first out) or compiled now; null when
// its data cannot be read.
std::shared_ptr<const QuillmateLangNode> get_compiled_expansion(
    QuillmateExpansionModel& expansion_model, const QuillmateModel& model,
    const QuillmateRule& rule);

// The expansion in the case of the typed abbreviation: all upper case when
// it is all upper case, title case when it starts upper and has lower case.
std::string apply_typed_case(const std::string& expansion, std::string_view typed);

// The byte range of the last occurrence of the abbreviation in the input
// that starts and ends where the rule allows, searched for in the last
// find_input_window_bytes of a longer input (or three times the
// abbreviation's length, when that is more).
std::optional<std::pair<std::size_t, std::size_t>> locate_literal_abbreviation(
    std::string_view input, std::string_view abbreviation, bool caseless, bool word_break_required);

}  // namespace internal

}  // namespace quillmate
