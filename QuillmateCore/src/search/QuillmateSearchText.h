#pragma once
// Text tests shared by the regular and the quick search: whether a term
// occurs in a text, whether two keywords are equal, the form a text takes
// before it is scored, blank texts, and a rule's effective abbreviation as
// the search sees it.
//
// Caseless tests compare Unicode case-folded code points. Most texts of a
// library are ASCII, so those take a byte-wise path that gives the same
// answers without decoding.
#include <string>
#include <string_view>

#include "model/QuillmateRecords.h"
#include "model/QuillmateSearchTypes.h"

namespace quillmate::internal {

// Empty, or only the ASCII white-space bytes space, tab, line feed, vertical
// tab, form feed and carriage return.
bool is_blank(std::string_view text) noexcept;

// The term occurs in the text; caseless unless `case_sensitive`. An empty
// term occurs in every text.
bool contains(const QuillmateSearchOptions& options, std::string_view text, std::string_view term);
bool text_contains(std::string_view text, std::string_view term, bool case_sensitive);

// The two keywords are equal; caseless unless `case_sensitive`.
bool keywords_equal(const QuillmateSearchOptions& options, std::string_view a, std::string_view b);

// Canonical decomposition, then (unless `case_sensitive`) the full Unicode
// lower-case mapping. Scores compare these bytes.
std::string normalize_for_scoring(const QuillmateSearchOptions& options, std::string_view text);
// The same into `out` (its storage reused), for scoring many texts.
void normalize_for_scoring_into(const QuillmateSearchOptions& options, std::string_view text,
                                std::string& out);

// The text a rule's abbreviation is typed as: the set's common prefix and
// suffix around it, macros of a regular-expression set replaced, the visible
// space sign as a space, and lower case for a caseless literal rule when
// `apply_case`. Built only when it differs from the rule's own abbreviation;
// the view is valid while this object and the rule live.
class EffectiveAbbreviationView {
  public:
    EffectiveAbbreviationView(const QuillmateModel& model, const QuillmateRule& rule,
                              const QuillmateSet* set, bool apply_case);
    EffectiveAbbreviationView(const EffectiveAbbreviationView&) = delete;
    EffectiveAbbreviationView& operator=(const EffectiveAbbreviationView&) = delete;

    std::string_view view() const noexcept { return view_; }

  private:
    std::string owned_;
    std::string_view view_;
};

}  // namespace quillmate::internal
