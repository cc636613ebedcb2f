#pragma once
// The vocabulary of a search: which search runs with which switches, and one
// hit of a quick search. The search itself, its contexts and its scoring
// build on these records; the JSON codec reads the options and writes the
// hits.
#include <cstdint>
#include <string_view>

#include "model/QuillmateInterning.h"
#include "support/TimeStamp.h"

namespace quillmate {

enum class QuillmateSearchKind : std::uint8_t {
    regular = 0,
    quick = 1,
};

// What a hit is. `set` has a text form but no search produces it.
enum class QuillmateSearchResultKind : std::uint8_t {
    none = 0,
    host = 1,
    set = 2,
    rule = 3,
    variable = 4,
    calculation_result = 5,
};

// "QuillmateHost", "QuillmateSet", "QuillmateRule", "QuillmateVariable",
// "CalculationResult"; the empty text for `none` and for values outside the
// enumeration.
std::string_view to_string(QuillmateSearchResultKind kind) noexcept;

// The kind whose text equals `text` exactly; `none` for any other text.
QuillmateSearchResultKind search_result_kind_from_string(std::string_view text) noexcept;

// Quick only for exactly "quick"; every other text, the empty one included,
// means a regular search.
QuillmateSearchKind search_kind_from_string(std::string_view text) noexcept;

// The default is a regular search with every switch off.
struct QuillmateSearchOptions {
    QuillmateSearchKind kind = QuillmateSearchKind::regular;
    bool case_sensitive = false;
    bool ignore_abbreviation = false;
    bool ignore_expansion = false;
    bool ignore_keywords = false;
    bool fuzzy_abbreviation = false;
    bool fuzzy_expansion = false;
    bool include_deleted = false;

    friend bool operator==(const QuillmateSearchOptions&, const QuillmateSearchOptions&) = default;
};

// One hit. The views point into the string pool of the search (or of the
// reader) that made the hit and live as long as that pool. The set and
// expansion members are filled for rule hits only; a calculation result has
// no record, so its UUID is nil and its time stamp zero.
struct QuillmateSearchResult {
    QuillmateSearchResultKind kind = QuillmateSearchResultKind::none;
    QuillmateUUID uuid;
    TimeStamp timestamp{};
    std::string_view title;
    std::string_view text;  // empty for rules
    QuillmateUUID set_uuid;
    std::string_view set_name;
    std::string_view description;
    std::string_view expansion;
    std::string_view expansion_type;
    double score = 0.0;  // 0 to 100, the higher the better
};

}  // namespace quillmate
