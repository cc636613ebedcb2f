// The calculation marker, built, written as JSON and evaluated: its expression
// is template text itself, evaluated first so that markers inside it give their
// values, and then computed.
#include "lang/QuillmateLangNodeCalculation.h"
#include <fmt/format.h>
#include <optional>
#include "lang/QuillmateLangJSONChecks.h"

#include "lang/QuillmateLangCalculation.h"
#include "lang/QuillmateLangNodeLiteral.h"
#include "lang/QuillmateLangVariables.h"

namespace quillmate::internal {

QuillmateCalculation::QuillmateCalculation(std::string variable_name, QuillmateLangNodePtr argument)
    : variable_name_(std::move(variable_name)),
      argument_(empty_literal_if_absent(std::move(argument))) {}

std::string QuillmateCalculation::unevaluated() const {
    const std::string expression = argument_->unevaluated();
    if (variable_name_.empty())
        return "{{#" + expression + "}}";
    return "{{" + variable_name_ + "=#" + expression + "}}";
}

boost::json::value QuillmateCalculation::to_json(boost::json::storage_ptr storage) const {
    auto object = node_object("QuillmateCalculation", 2, storage);
    object.emplace("variable_name", variable_name_);
    object.emplace("argument", argument_->to_json(storage));
    return object;
}

bool QuillmateCalculation::is_supported_for(QuillmatePlatform platform) const {
    return is_known_platform(platform) && argument_->is_supported_for(platform);
}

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

namespace lang_json {

std::optional<std::string> calculation_text_from_json(std::string_view kind,
                                                      const boost::json::object& object,
                                                      const std::string& path, Placement) {
    if (kind != "QuillmateCalculation")
        return std::nullopt;
    const std::string argument = optional_node_text(object, path, "argument");
    const std::string_view name = string_member(object, path, "variable_name");
    if (name.empty())
        return fmt::format("{{{{#{}}}}}", argument);
    return fmt::format("{{{{{}=#{}}}}}", name, argument);
}

bool verify_calculation_json(std::string_view kind, const boost::json::object& object,
                             const std::string& path, std::string& lines) {
    if (kind != "QuillmateCalculation")
        return false;
    lines += expect_strings(object, path, {"variable_name"});
    lines += expect_objects(object, path, {"argument"});
    return true;
}

}  // namespace lang_json

}  // namespace quillmate::internal
