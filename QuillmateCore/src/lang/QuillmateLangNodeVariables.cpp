// Variable markers, assignments and the clipboard marker: construction,
// JSON form and evaluation.
#include "lang/QuillmateLangNodeVariables.h"
#include <fmt/format.h>
#include <optional>
#include "lang/QuillmateLangJSONChecks.h"

#include "lang/QuillmateLangNodeLiteral.h"
#include "lang/QuillmateLangVariables.h"

namespace quillmate::internal {

QuillmateVariableEvaluation::QuillmateVariableEvaluation(std::string variable_name)
    : variable_name_(std::move(variable_name)) {}

std::string QuillmateVariableEvaluation::unevaluated() const {
    return "{{" + variable_name_ + "}}";
}

boost::json::value QuillmateVariableEvaluation::to_json(boost::json::storage_ptr storage) const {
    auto object = node_object("QuillmateVariableEvaluation", 1, storage);
    object.emplace("variable_name", variable_name_);
    return object;
}

QuillmateVariableAssignment::QuillmateVariableAssignment(std::string variable_name,
                                                         QuillmateLangNodePtr argument)
    : variable_name_(std::move(variable_name)),
      argument_(empty_literal_if_absent(std::move(argument))) {}

std::string QuillmateVariableAssignment::unevaluated() const {
    return "{{" + variable_name_ + "=" + argument_->unevaluated() + "}}";
}

boost::json::value QuillmateVariableAssignment::to_json(boost::json::storage_ptr storage) const {
    auto object = node_object("QuillmateVariableAssignment", 2, storage);
    object.emplace("variable_name", variable_name_);
    object.emplace("argument", argument_->to_json(storage));
    return object;
}

bool QuillmateVariableAssignment::is_supported_for(QuillmatePlatform platform) const {
    return is_known_platform(platform) && argument_->is_supported_for(platform);
}

QuillmateClipboard::QuillmateClipboard(std::string clipboard_name)
    : clipboard_name_(std::move(clipboard_name)) {}

std::string QuillmateClipboard::unevaluated() const {
    return std::string(marker);
}

boost::json::value QuillmateClipboard::to_json(boost::json::storage_ptr storage) const {
    auto object = node_object("QuillmateClipboard", 2, storage);
    object.emplace("text", marker);
    object.emplace("clipboard_name", clipboard_name_);
    return object;
}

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

namespace lang_json {

std::optional<std::string> variables_text_from_json(std::string_view kind,
                                                    const boost::json::object& object,
                                                    const std::string& path, Placement) {
    if (kind == "QuillmateClipboard")
        return std::string(string_member(object, path, "text"));
    if (kind == "QuillmateVariableAssignment") {
        const std::string_view name = string_member(object, path, "variable_name");
        return fmt::format("{{{{{}={}}}}}", name, optional_node_text(object, path, "argument"));
    }
    if (kind == "QuillmateVariableEvaluation") {
        return fmt::format("{{{{{}}}}}", string_member(object, path, "variable_name"));
    }
    return std::nullopt;
}

bool verify_variables_json(std::string_view kind, const boost::json::object& object,
                           const std::string& path, std::string& lines) {
    if (kind == "QuillmateClipboard") {
        lines += expect_strings(object, path, {"clipboard_name", "text"});
    } else if (kind == "QuillmateVariableAssignment") {
        lines += expect_strings(object, path, {"variable_name"});
        lines += expect_present(object, path, {"argument"});
    } else if (kind == "QuillmateVariableEvaluation") {
        lines += expect_strings(object, path, {"variable_name"});
    } else {
        return false;
    }
    return true;
}

}  // namespace lang_json

}  // namespace quillmate::internal
