#include "lang/QuillmateLangEvaluate.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "lang/QuillmateLangDateSettings.h"
#include "support/QuillmateLog.h"
#include "support/UnicodeText.h"

namespace quillmate {

QuillmateLangEvaluationResult evaluate_quillmate_lang(const QuillmateLangNode& root,
                                                      QuillmateLangEvaluationContext& context) {
    const internal::EvaluationOutputScope output_scope;
    const internal::DateSettingsMemoScope date_settings_scope(context);
    QuillmateLangEvaluationResult result = root.is_evaluatable(context)
                                               ? root.evaluate(context)
                                               : root.evaluate_initializations(context);
    if (output_scope.exceeded(result.text.size())) {
        QM_LOG_WARN("template output beyond {} bytes; the evaluation gives no text",
                    internal::evaluation_output_limit());
        result.text.clear();
    }

    // Every range recorded with this context, also by earlier calls and by
    // nested evaluations, is converted against this call's text.
    auto& graphemes = context.unevaluated_grapheme_positions;
    graphemes.clear();
    graphemes.reserve(context.unevaluated_positions.size());
    std::vector<std::pair<std::size_t, std::size_t>> byte_ranges;
    byte_ranges.reserve(context.unevaluated_positions.size());
    for (const auto& [start, end] : context.unevaluated_positions) {
        byte_ranges.emplace_back(static_cast<std::size_t>(start), static_cast<std::size_t>(end));
    }
    for (const auto& [first, last] : to_grapheme_positions(result.text, byte_ranges)) {
        if (first != last)
            graphemes.emplace_back(first, last);
    }
    return result;
}

}  // namespace quillmate
