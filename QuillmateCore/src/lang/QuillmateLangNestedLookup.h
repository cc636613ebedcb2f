#pragma once
// How a nested abbreviation marker reaches the expansion engine: the engine
// implements this interface and sets it in the evaluation context.
#include <cstddef>
#include <string>
#include <string_view>

#include "model/QuillmateExpansionRecords.h"
#include "model/QuillmateInterning.h"

namespace quillmate {

struct QuillmateLangEvaluationContext;

// What the expansion of a nested abbreviation gives back: the expanded text
// and how much of the typed text stood before and after the matched
// abbreviation (in bytes).
struct QuillmateLangNestedExpansion {
    std::string text;
    std::size_t length_before_match = 0;
    std::size_t length_after_match = 0;
};

class QuillmateLangNestedLookup {
  public:
    virtual ~QuillmateLangNestedLookup() = default;

    // The rule whose abbreviation applies to the end of the typed text in
    // that application, as matching picks it; the nil UUID when none does.
    virtual QuillmateUUID find_abbreviation(std::string_view typed_text,
                                            const QuillmateApplicationID& application_id) = 0;

    // Expands the rule named by the context's `rule_uuid` for the typed text,
    // evaluating its template in the same context (with the two-pass driver).
    virtual QuillmateLangNestedExpansion expand_nested_abbreviation(
        std::string_view typed_text, QuillmateLangEvaluationContext& context) = 0;
};

}  // namespace quillmate
