// Evaluation of input-form elements. The initialization pass writes each
// element as a form marker in canonical form for the caller to build its
// form from; the full evaluation, once the form is answered, gives the
// answers (or stores them in variables).
#include "lang/QuillmateLangNodes.h"
#include "lang/QuillmateLangVariables.h"
#include "support/TextCodecs.h"

namespace quillmate::internal {

namespace {

bool value_field_is_evaluatable(const QuillmateLangEvaluationContext& context,
                                std::string_view label) {
    return !context.input_pending && effective_placeholder_value(context, label).has_value();
}

// The form marker of a value field: "{{", an optional "variable=", "?",
// the label, the kind's own part (`write_field_part`), an optional default
// in angle brackets (evaluated fully, so a default date shows the date),
// "}}". Its range is recorded after any range the default recorded.
template <typename WriteFieldPart>
QuillmateLangEvaluationResult value_field_form_marker(QuillmateLangEvaluationContext& context,
                                                      const std::string& variable_name,
                                                      const std::string& label_name,
                                                      WriteFieldPart&& write_field_part,
                                                      const QuillmateLangNode* default_value) {
    register_placeholder(context, label_name);
    const std::uint64_t start = context.output_offset;
    std::string text = "{{";
    if (!variable_name.empty())
        text.append(variable_name).append("=");
    text.append("?").append(label_name);
    write_field_part(text);
    if (default_value != nullptr) {
        text.append("<");
        context.output_offset = start + text.size();
        text.append(default_value->evaluate(context).text);
        text.append(">");
    }
    text.append("}}");
    context.output_offset = start;
    return emit_form_element(context, std::move(text));
}

// The answer goes to the output, or into the variable the field names.
QuillmateLangEvaluationResult give_answer(QuillmateLangEvaluationContext& context,
                                          const std::string& variable_name, std::string answer) {
    if (variable_name.empty())
        return produce_text(context, std::move(answer));
    upsert_variable_value(context, variable_name, std::move(answer));
    return make_result(context, {});
}

}  // namespace

// ---- text field ----------------------------------------------------------------

bool QuillmateInputFieldText::is_evaluatable(QuillmateLangEvaluationContext& context) const {
    return value_field_is_evaluatable(context, label_name_);
}

QuillmateLangEvaluationResult QuillmateInputFieldText::evaluate_initializations(
    QuillmateLangEvaluationContext& context) const {
    return value_field_form_marker(
        context, variable_name_, label_name_,
        [this](std::string& text) {
            if (!number_of_lines_.empty() && number_of_lines_ != "1")
                text.append("//#").append(number_of_lines_);
            if (!choices_text_.empty())
                text.append("(").append(choices_text_).append(")");
        },
        default_value_.get());
}

QuillmateLangEvaluationResult QuillmateInputFieldText::evaluate(
    QuillmateLangEvaluationContext& context) const {
    register_placeholder(context, label_name_);
    auto answer = effective_placeholder_value(context, label_name_);
    if (!answer)
        return evaluate_initializations(context);
    return give_answer(context, variable_name_, std::move(*answer));
}

// ---- option (check box) ----------------------------------------------------------

bool QuillmateInputFieldOption::is_evaluatable(QuillmateLangEvaluationContext& context) const {
    return value_field_is_evaluatable(context, label_name_);
}

QuillmateLangEvaluationResult QuillmateInputFieldOption::evaluate_initializations(
    QuillmateLangEvaluationContext& context) const {
    return value_field_form_marker(
        context, variable_name_, label_name_,
        [this](std::string& text) {
            text.append("(1:").append(selected_value_).append("|0:").append(unselected_value_);
            text.append(")");
        },
        use_default_value_ ? default_value_.get() : nullptr);
}

QuillmateLangEvaluationResult QuillmateInputFieldOption::evaluate(
    QuillmateLangEvaluationContext& context) const {
    register_placeholder(context, label_name_);
    const auto answer = effective_placeholder_value(context, label_name_);
    if (!answer)
        return evaluate_initializations(context);
    return give_answer(context, variable_name_,
                       *answer == "1" ? selected_value_ : unselected_value_);
}

// ---- list of choices, combo box ---------------------------------------------------

bool QuillmateInputFieldAlternatives::is_evaluatable(
    QuillmateLangEvaluationContext& context) const {
    return value_field_is_evaluatable(context, label_name_);
}

QuillmateLangEvaluationResult QuillmateInputFieldAlternatives::evaluate_initializations(
    QuillmateLangEvaluationContext& context) const {
    return value_field_form_marker(
        context, variable_name_, label_name_,
        [this](std::string& text) {
            text.append("(");
            bool first = true;
            for (const auto& [shown, output] : choices_) {
                if (!first)
                    text.append("|");
                first = false;
                text.append(escape_for_quillmate_lang(shown));
                if (output != shown)
                    text.append(":").append(escape_for_quillmate_lang(output));
            }
            if (combobox_) {
                if (!choices_.empty())
                    text.append("|");
                text.append("\u2026");
            }
            text.append(")");
        },
        use_default_value_ ? default_value_.get() : nullptr);
}

QuillmateLangEvaluationResult QuillmateInputFieldAlternatives::evaluate(
    QuillmateLangEvaluationContext& context) const {
    register_placeholder(context, label_name_);
    auto answer = effective_placeholder_value(context, label_name_);
    if (!answer)
        return evaluate_initializations(context);
    // A text that is no shown choice was typed into a combo box.
    for (const auto& [shown, output] : choices_) {
        if (shown == *answer)
            return give_answer(context, variable_name_, output);
    }
    return give_answer(context, variable_name_, std::move(*answer));
}

// ---- elements that only structure the form -----------------------------------------

bool QuillmateInputFieldHeading::is_evaluatable(QuillmateLangEvaluationContext& context) const {
    return !context.input_pending;
}

QuillmateLangEvaluationResult QuillmateInputFieldHeading::evaluate(
    QuillmateLangEvaluationContext& context) const {
    return make_result(context, {});
}

QuillmateLangEvaluationResult QuillmateInputFieldHeading::evaluate_initializations(
    QuillmateLangEvaluationContext& context) const {
    return emit_form_element(context, unevaluated());
}

bool QuillmateInputFieldDescription::is_evaluatable(QuillmateLangEvaluationContext& context) const {
    return !context.input_pending;
}

QuillmateLangEvaluationResult QuillmateInputFieldDescription::evaluate(
    QuillmateLangEvaluationContext& context) const {
    return make_result(context, {});
}

QuillmateLangEvaluationResult QuillmateInputFieldDescription::evaluate_initializations(
    QuillmateLangEvaluationContext& context) const {
    return emit_form_element(context, unevaluated());
}

bool QuillmateInputFieldSeparator::is_evaluatable(QuillmateLangEvaluationContext& context) const {
    return !context.input_pending;
}

QuillmateLangEvaluationResult QuillmateInputFieldSeparator::evaluate(
    QuillmateLangEvaluationContext& context) const {
    return make_result(context, {});
}

QuillmateLangEvaluationResult QuillmateInputFieldSeparator::evaluate_initializations(
    QuillmateLangEvaluationContext& context) const {
    return emit_form_element(context, std::string(marker));
}

}  // namespace quillmate::internal
