#pragma once
// The quick search: the search text split into quoted phrases, words and
// keywords; hosts, rules and variables scored with fuzzy measures against the
// whole (normalised) search text; the text evaluated as a calculation; the
// hits ranked best first. Records must contain every phrase and every word
// somewhere among their texts before they are scored; keywords choose which
// sets are searched.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "model/QuillmateRecords.h"
#include "search/QuillmateSearchContext.h"
#include "support/QuillmateError.h"

namespace quillmate::internal {

// The most results a search keeps and get_search_result returns.
inline constexpr std::size_t kept_search_result_count = 100;

// A rule's score with the expansion text read to compute it, so that the
// hit shows the expansion without reading it twice.
struct QuillmateRuleScore {
    double score = 0.0;
    std::optional<std::string> expansion;
};

// Texts a record is scored on.
using QuillmateSearchTexts = QuillmateVector<std::string_view>;

// Backslashes that escape nothing the tokenizer knows (anything but a double
// quote, a space or a backslash, and one at the very end) doubled, so that
// they reach the tokens as ordinary characters: "C:\Users" stays one token.
std::string escape_stray_backslashes(std::string_view text);

// Splits the context's search text into quoted terms, words and keywords
// (the keywords of every set of the model, deleted sets included, are the
// vocabulary). Terms are pooled in the context. An error only when the
// tokenizer itself fails.
QuillmateResult<void> prepare_quick_search_terms(const QuillmateModel& model,
                                                 QuillmateSearchContext& context);

// Fills the context's results: calculation results first, then the hosts,
// rules and variables scoring above 10, ordered by score (ties in the order
// the records were met). Only the best kept_search_result_count results are
// kept: no caller can read more.
void perform_quick_search(const QuillmateModel& model, QuillmateSearchContext& context);

// Every term occurs in at least one of the texts (true without terms).
bool contains_all(const QuillmateSearchOptions& options,
                  const QuillmateVector<std::string_view>& terms,
                  const QuillmateSearchTexts& texts);

// One text against the normalised query (see the definition for the
// measure each kind of text gets).
double score(const QuillmateSearchOptions& options, std::string_view normalized_query,
             std::string_view text, bool is_abbreviation, bool is_expansion);

// 0 without texts or when a phrase or word occurs in none of them; else the
// best score of the texts.
double calculate_score(const QuillmateSearchContext& context, std::string_view normalized_query,
                       const QuillmateSearchTexts& texts);
double calculate_score(const QuillmateSearchContext& context, std::string_view normalized_query,
                       const QuillmateHost& host);
double calculate_score(const QuillmateSearchContext& context, std::string_view normalized_query,
                       const QuillmateVariable& variable);
QuillmateRuleScore calculate_score(const QuillmateSearchContext& context,
                                   std::string_view normalized_query, const QuillmateModel& model,
                                   const QuillmateRule& rule, const QuillmateSet* set);
QuillmateRuleScore calculate_score(const QuillmateSearchContext& context,
                                   std::string_view normalized_query, const QuillmateModel& model,
                                   const QuillmateRule& rule);

QuillmateSearchResult to_result(QuillmateSearchContext& context, const QuillmateHost& host,
                                double score);
QuillmateSearchResult to_result(QuillmateSearchContext& context, const QuillmateModel& model,
                                const QuillmateRule& rule, double score,
                                const std::optional<std::string>& expansion);
QuillmateSearchResult to_result(QuillmateSearchContext& context, const QuillmateVariable& variable,
                                double score);
// A calculation result: `title` names the number format.
QuillmateSearchResult to_result(QuillmateSearchContext& context, std::string_view text,
                                std::string_view title, double score);

}  // namespace quillmate::internal
