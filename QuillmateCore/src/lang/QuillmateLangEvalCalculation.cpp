// Evaluation of the calculation marker: its expression is template text
// itself, evaluated first so that markers inside it give their values, and
// then computed.
#include "lang/QuillmateLangCalculation.h"
#include "lang/QuillmateLangNodes.h"
#include "lang/QuillmateLangVariables.h"

namespace quillmate::internal {

bool QuillmateCalculation::is_evaluatable(QuillmateLangEvaluationContext& context) const {
    return argument_->is_evaluatable(context);
}

// The expression's own output never reaches the result, so markers it left
// for the caller mark no text of the output: their ranges are dropped again.
QuillmateLangEvaluationResult QuillmateCalculation::evaluate(
    QuillmateLangEvaluationContext& context) const {
    const std::uint64_t start = context.output_offset;
    const std::size_t range_count = context.unevaluated_positions.size();
    const std::string expression = argument_->evaluate(context).text;
    context.unevaluated_positions.resize(range_count);
    std::string value = evaluate_expression(expression, context, QuillmateNumberFormat::none);
    if (!variable_name_.empty()) {
        upsert_variable_value(context, variable_name_, std::move(value));
        context.output_offset = start;
        return make_result(context, {});
    }
    context.output_offset = start + value.size();
    return make_result(context, std::move(value));
}

// The marker comes back in its normalised form, with the expression's own
// initialization text inside, so markers there record their ranges in place.
QuillmateLangEvaluationResult QuillmateCalculation::evaluate_initializations(
    QuillmateLangEvaluationContext& context) const {
    const std::uint64_t start = context.output_offset;
    std::string text = variable_name_.empty() ? std::string("{{#") : "{{" + variable_name_ + "=#";
    context.output_offset = start + text.size();
    text += argument_->evaluate_initializations(context).text;
    text += "}}";
    context.output_offset = start + text.size();
    return make_result(context, std::move(text));
}

}  // namespace quillmate::internal
