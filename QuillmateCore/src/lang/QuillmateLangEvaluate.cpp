#include "lang/QuillmateLangEvaluate.h"

#include <algorithm>

#include "support/UnicodeText.h"

namespace quillmate {

bool QuillmateLangNode::is_evaluatable(QuillmateLangEvaluationContext&) const {
    return true;
}

QuillmateLangEvaluationResult QuillmateLangNode::evaluate(
    QuillmateLangEvaluationContext& context) const {
    return internal::produce_text(context, unevaluated());
}

QuillmateLangEvaluationResult QuillmateLangNode::evaluate_initializations(
    QuillmateLangEvaluationContext& context) const {
    return internal::produce_text(context, unevaluated());
}

QuillmateLangEvaluationResult evaluate_quillmate_lang(const QuillmateLangNode& root,
                                                      QuillmateLangEvaluationContext& context) {
    QuillmateLangEvaluationResult result = root.is_evaluatable(context)
                                               ? root.evaluate(context)
                                               : root.evaluate_initializations(context);

    // Every range recorded with this context, also by earlier calls and by
    // nested evaluations, is converted against this call's text.
    auto& graphemes = context.unevaluated_grapheme_positions;
    graphemes.clear();
    graphemes.reserve(context.unevaluated_positions.size());
    for (const auto& [start, end] : context.unevaluated_positions) {
        const auto [first, last] = to_grapheme_position(
            result.text, {static_cast<std::size_t>(start), static_cast<std::size_t>(end)});
        if (first != last)
            graphemes.emplace_back(first, last);
    }
    return result;
}

}  // namespace quillmate
