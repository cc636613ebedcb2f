// Evaluation of literal text and of sequences.
#include "lang/QuillmateLangNodes.h"

namespace quillmate::internal {

QuillmateLangEvaluationResult QuillmateLangLiteral::evaluate(
    QuillmateLangEvaluationContext& context) const {
    return produce_text(context, text_);
}

QuillmateLangEvaluationResult QuillmateLangLiteral::evaluate_initializations(
    QuillmateLangEvaluationContext& context) const {
    return produce_text(context, text_);
}

bool QuillmateLangSequence::is_evaluatable(QuillmateLangEvaluationContext& context) const {
    for (const auto& node : nodes_) {
        if (node && !node->is_evaluatable(context))
            return false;
    }
    return true;
}

// The children advance `output_offset` themselves, in text order, so it
// always equals the length of what precedes the next child.
QuillmateLangEvaluationResult QuillmateLangSequence::evaluate(
    QuillmateLangEvaluationContext& context) const {
    auto result = make_result(context, {});
    for (const auto& node : nodes_) {
        if (node)
            result.append(node->evaluate(context));
    }
    return result;
}

// A preview shows the final text of every child that needs no answer and
// has no side effect; otherwise each child gives its markers back.
QuillmateLangEvaluationResult QuillmateLangSequence::evaluate_initializations(
    QuillmateLangEvaluationContext& context) const {
    auto result = make_result(context, {});
    for (const auto& node : nodes_) {
        if (!node)
            continue;
        if (context.preview && node->is_evaluatable(context))
            result.append(node->evaluate(context));
        else
            result.append(node->evaluate_initializations(context));
    }
    return result;
}

}  // namespace quillmate::internal
