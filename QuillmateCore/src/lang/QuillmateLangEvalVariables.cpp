// Evaluation of variable markers, assignments and the clipboard marker.
#include "lang/QuillmateLangNodes.h"
#include "lang/QuillmateLangVariables.h"

namespace quillmate::internal {

QuillmateLangEvaluationResult QuillmateVariableEvaluation::evaluate(
    QuillmateLangEvaluationContext& context) const {
    return produce_text(context, effective_variable_value(context, variable_name_));
}

QuillmateLangEvaluationResult QuillmateVariableEvaluation::evaluate_initializations(
    QuillmateLangEvaluationContext& context) const {
    return produce_text(context, unevaluated());
}

bool QuillmateVariableAssignment::is_evaluatable(QuillmateLangEvaluationContext& context) const {
    return argument_->is_evaluatable(context);
}

// The argument's output becomes the value and never reaches the result, so
// markers it left for the caller mark no text of the output: their ranges
// are dropped again.
QuillmateLangEvaluationResult QuillmateVariableAssignment::evaluate(
    QuillmateLangEvaluationContext& context) const {
    const std::uint64_t start = context.output_offset;
    const std::size_t range_count = context.unevaluated_positions.size();
    auto value = argument_->evaluate(context);
    upsert_variable_value(context, variable_name_, std::move(value.text));
    context.unevaluated_positions.resize(range_count);
    context.output_offset = start;
    return make_result(context, {});
}

QuillmateLangEvaluationResult QuillmateVariableAssignment::evaluate_initializations(
    QuillmateLangEvaluationContext& context) const {
    const std::uint64_t start = context.output_offset;
    std::string text = "{{" + variable_name_ + "=";
    // Ranges that the argument records fall at their place inside the text.
    context.output_offset = start + text.size();
    text += argument_->evaluate_initializations(context).text;
    text += "}}";
    context.output_offset = start + text.size();
    return make_result(context, std::move(text));
}

bool QuillmateClipboard::is_evaluatable(QuillmateLangEvaluationContext& context) const {
    return !context.preview && effective_clipboard_value(context, clipboard_name_).has_value();
}

// Without the clipboard's content, or in a preview, the marker is left for
// the program that pastes the real clipboard.
QuillmateLangEvaluationResult QuillmateClipboard::evaluate(
    QuillmateLangEvaluationContext& context) const {
    if (!context.preview) {
        if (auto value = effective_clipboard_value(context, clipboard_name_))
            return produce_text(context, std::move(*value));
    }
    return emit_marker(context, std::string(marker));
}

QuillmateLangEvaluationResult QuillmateClipboard::evaluate_initializations(
    QuillmateLangEvaluationContext& context) const {
    return emit_marker(context, std::string(marker));
}

}  // namespace quillmate::internal
