// Input-form elements, built, written as JSON and evaluated. The initialization
// pass writes each element as a form marker in canonical form for the caller to
// build its form from; the full evaluation, once the form is answered, gives
// the answers (or stores them in variables).
#include "lang/QuillmateLangNodeInputFields.h"
#include <fmt/format.h>
#include <optional>
#include "lang/QuillmateLangFragments.h"
#include "lang/QuillmateLangJSONChecks.h"

#include <charconv>
#include <limits>

#include <boost/json/array.hpp>

#include "lang/QuillmateLangNodeLiteral.h"
#include "lang/QuillmateLangVariables.h"
#include "support/QuillmateLog.h"
#include "support/TextCodecs.h"

namespace quillmate::internal {

namespace {

// An absent child supports every platform.
bool child_supported(const QuillmateLangNode* child, QuillmatePlatform platform) {
    return child == nullptr || child->is_supported_for(platform);
}

// The node's JSON form, or null for an absent node.
boost::json::value node_json_or_null(const QuillmateLangNode* node,
                                     const boost::json::storage_ptr& storage) {
    if (node == nullptr)
        return boost::json::value(nullptr, storage);
    return node->to_json(storage);
}

}  // namespace

QuillmateInputFieldText::QuillmateInputFieldText(std::string text, std::string variable_name,
                                                 std::string label_name,
                                                 std::string number_of_lines,
                                                 std::string choices_text,
                                                 QuillmateLangNodePtr default_value)
    : text_(std::move(text)),
      variable_name_(std::move(variable_name)),
      label_name_(std::move(label_name)),
      number_of_lines_(std::move(number_of_lines)),
      choices_text_(std::move(choices_text)),
      default_value_(std::move(default_value)) {}

std::string QuillmateInputFieldText::unevaluated() const {
    return text_;
}

// The parenthesised text is written only when there is one, behind the
// members every text field has, so that it survives the way back to text.
boost::json::value QuillmateInputFieldText::to_json(boost::json::storage_ptr storage) const {
    const std::int32_t lines = json_number_of_lines(number_of_lines_);
    if (!number_of_lines_.empty()) {
        const std::size_t first_significant = number_of_lines_.find_first_not_of('0');
        const std::string_view significant =
            first_significant == std::string::npos
                ? std::string_view()
                : std::string_view(number_of_lines_).substr(first_significant);
        if (significant != std::to_string(lines)) {
            QM_LOG_WARN("line count '{}' of input field '{}' written as {}", number_of_lines_,
                        label_name_, lines);
        }
    }
    auto object = node_object("QuillmateInputFieldText", 7, storage);
    object.emplace("label_name", label_name_);
    object.emplace("number_of_lines", lines);
    object.emplace("assign_to_variable", !variable_name_.empty());
    object.emplace("variable_name", variable_name_);
    object.emplace("use_default_value", default_value_ != nullptr);
    object.emplace("default_value", node_json_or_null(default_value_.get(), storage));
    if (!choices_text_.empty())
        object.emplace("choices_text", choices_text_);
    return object;
}

bool QuillmateInputFieldText::is_supported_for(QuillmatePlatform platform) const {
    return supports_interaction(platform) && child_supported(default_value_.get(), platform);
}

QuillmateInputFieldOption::QuillmateInputFieldOption(
    std::string text, std::string variable_name, std::string label_name, std::string selected_value,
    std::string unselected_value, bool use_default_value, QuillmateLangNodePtr default_value)
    : text_(std::move(text)),
      variable_name_(std::move(variable_name)),
      label_name_(std::move(label_name)),
      selected_value_(std::move(selected_value)),
      unselected_value_(std::move(unselected_value)),
      use_default_value_(use_default_value),
      default_value_(empty_literal_if_absent(std::move(default_value))) {}

std::string QuillmateInputFieldOption::unevaluated() const {
    return text_;
}

boost::json::value QuillmateInputFieldOption::to_json(boost::json::storage_ptr storage) const {
    auto object = node_object("QuillmateInputFieldOption", 7, storage);
    object.emplace("label_name", label_name_);
    object.emplace("selected_value", selected_value_);
    object.emplace("unselected_value", unselected_value_);
    object.emplace("assign_to_variable", !variable_name_.empty());
    object.emplace("variable_name", variable_name_);
    object.emplace("use_default_value", use_default_value_);
    object.emplace("default_value", default_value_->to_json(storage));
    return object;
}

bool QuillmateInputFieldOption::is_supported_for(QuillmatePlatform platform) const {
    return supports_interaction(platform) && default_value_->is_supported_for(platform);
}

QuillmateInputFieldAlternatives::QuillmateInputFieldAlternatives(
    std::string text, std::string variable_name, std::string label_name,
    std::vector<QuillmateInputChoice> choices, bool combobox, std::string multiple_choice_separator,
    QuillmateLangNodePtr default_value, bool use_default_value)
    : text_(std::move(text)),
      variable_name_(std::move(variable_name)),
      label_name_(std::move(label_name)),
      choices_(std::move(choices)),
      combobox_(combobox),
      multiple_choice_separator_(std::move(multiple_choice_separator)),
      default_value_(empty_literal_if_absent(std::move(default_value))),
      use_default_value_(use_default_value) {}

std::string QuillmateInputFieldAlternatives::unevaluated() const {
    return text_;
}

boost::json::value QuillmateInputFieldAlternatives::to_json(
    boost::json::storage_ptr storage) const {
    auto object = node_object("QuillmateInputFieldAlternatives", 10, storage);
    object.emplace("label_name", label_name_);
    object.emplace("assign_to_variable", !variable_name_.empty());
    object.emplace("variable_name", variable_name_);
    object.emplace("style", combobox_ ? "combobox" : "single_choice");
    object.emplace("output_type", "custom");
    object.emplace("allow_multiple_choice", false);
    object.emplace("multiple_choice_separator", multiple_choice_separator_);
    object.emplace("use_default_value", use_default_value_);
    object.emplace("default_value", default_value_->to_json(storage));
    boost::json::array choices(storage);
    choices.reserve(choices_.size());
    for (const auto& [choice, output_value] : choices_) {
        boost::json::object item(storage);
        item.reserve(3);
        item.emplace("choice", choice);
        item.emplace("use_output_value", output_value != choice);
        item.emplace("output_value", output_value);
        choices.push_back(std::move(item));
    }
    object.emplace("choices", std::move(choices));
    return object;
}

bool QuillmateInputFieldAlternatives::is_supported_for(QuillmatePlatform platform) const {
    return supports_interaction(platform) && default_value_->is_supported_for(platform);
}

QuillmateInputFieldHeading::QuillmateInputFieldHeading(std::string text) : text_(std::move(text)) {}

std::string QuillmateInputFieldHeading::unevaluated() const {
    return "{{?*" + text_ + "*}}";
}

boost::json::value QuillmateInputFieldHeading::to_json(boost::json::storage_ptr storage) const {
    auto object = node_object("QuillmateInputFieldHeading", 1, storage);
    object.emplace("text", text_);
    return object;
}

bool QuillmateInputFieldHeading::is_supported_for(QuillmatePlatform platform) const {
    return supports_interaction(platform);
}

QuillmateInputFieldDescription::QuillmateInputFieldDescription(std::string text)
    : text_(std::move(text)) {}

std::string QuillmateInputFieldDescription::unevaluated() const {
    return "{{?_" + text_ + "_}}";
}

boost::json::value QuillmateInputFieldDescription::to_json(boost::json::storage_ptr storage) const {
    auto object = node_object("QuillmateInputFieldDescription", 1, storage);
    object.emplace("text", text_);
    return object;
}

bool QuillmateInputFieldDescription::is_supported_for(QuillmatePlatform platform) const {
    return supports_interaction(platform);
}

std::string QuillmateInputFieldSeparator::unevaluated() const {
    return std::string(marker);
}

boost::json::value QuillmateInputFieldSeparator::to_json(boost::json::storage_ptr storage) const {
    return node_object("QuillmateInputFieldSeparator", 0, storage);
}

bool QuillmateInputFieldSeparator::is_supported_for(QuillmatePlatform platform) const {
    return supports_interaction(platform);
}

std::int32_t json_number_of_lines(std::string_view digits) noexcept {
    constexpr auto largest = std::numeric_limits<std::int32_t>::max();
    if (digits.empty())
        return 1;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error == std::errc::result_out_of_range)
        return largest;
    if (error != std::errc() || end != digits.data() + digits.size())
        return 1;
    if (value == 0)
        return 1;
    return value > static_cast<std::uint64_t>(largest) ? largest : static_cast<std::int32_t>(value);
}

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

namespace lang_json {

namespace {

// "{{", the variable and "=" when the field assigns one, "?" and the label.
std::string field_opening(const boost::json::object& object, std::string_view path) {
    std::string out = "{{";
    if (boolean_member(object, path, "assign_to_variable")) {
        out.append(string_member(object, path, "variable_name")).append("=");
    }
    out.append("?").append(string_member(object, path, "label_name"));
    return out;
}

// "<default>" when the field uses its default value.
std::string default_part(const boost::json::object& object, const std::string& path) {
    if (!boolean_member(object, path, "use_default_value"))
        return {};
    const boost::json::value* value = object.if_contains("default_value");
    if (value == nullptr || value->is_null())
        return {};
    const auto text = nested_node_text(*value, path + "/default_value", Placement::nested);
    if (!text)
        return {};
    return "<" + *text + ">";
}

std::string text_field_text(const boost::json::object& object, const std::string& path) {
    std::string out = field_opening(object, path);
    require(expect_integers(object, path, {"number_of_lines"}));
    const boost::json::value& lines = object.at("number_of_lines");
    if (lines.is_uint64()) {
        out += fmt::format("//#{}", lines.get_uint64());
    } else if (lines.get_int64() > 1) {
        out += fmt::format("//#{}", lines.get_int64());
    }
    if (object.contains("choices_text")) {
        const std::string_view choices_text = string_member(object, path, "choices_text");
        if (!choices_text.empty())
            out.append("(").append(choices_text).append(")");
    }
    return out + default_part(object, path) + "}}";
}

std::string option_text(const boost::json::object& object, const std::string& path) {
    std::string out = field_opening(object, path);
    const std::string_view selected = string_member(object, path, "selected_value");
    const std::string_view unselected = string_member(object, path, "unselected_value");
    // Without a label the parser reads the values without escapes.
    if (string_member(object, path, "label_name").empty()) {
        out += fmt::format("(1:{}|0:{})", selected, unselected);
    } else {
        out += fmt::format("(1:{}|0:{})", escape_for_quillmate_lang(selected),
                           escape_for_quillmate_lang(unselected));
    }
    return out + default_part(object, path) + "}}";
}

std::string alternatives_text(const boost::json::object& object, const std::string& path) {
    std::string out = field_opening(object, path);
    const boost::json::array& choices = array_member(object, path, "choices");
    out += "(";
    for (std::size_t index = 0; index < choices.size(); ++index) {
        const std::string item_path = fmt::format("{}/choices/{}", path, index);
        const boost::json::object& item = object_of(choices[index], item_path);
        const std::string choice =
            escape_for_quillmate_lang(string_member(item, item_path, "choice"));
        const std::string output =
            escape_for_quillmate_lang(string_member(item, item_path, "output_value"));
        const bool uses_output = boolean_member(item, item_path, "use_output_value");
        if (index > 0)
            out += "|";
        out += choice;
        if (uses_output && output != choice)
            out.append(":").append(output);
    }
    if (string_member(object, path, "style") == "combobox") {
        out += choices.empty() ? "..." : "|...";
    }
    out += ")";
    return out + default_part(object, path) + "}}";
}

void verify_text_field(const boost::json::object& object, const std::string& path,
                       std::string& lines) {
    lines += expect_strings(object, path, {"label_name", "variable_name"});
    lines += expect_booleans(object, path, {"assign_to_variable", "use_default_value"});
    lines += expect_integers(object, path, {"number_of_lines"});
    lines += expect_optional_objects(object, path, {"default_value"});
    const boost::json::value* line_count = object.if_contains("number_of_lines");
    if (line_count != nullptr && line_count->is_int64() && line_count->get_int64() < 1) {
        lines += fmt::format("{}/number_of_lines must be >= 1\n", path);
    }
    // Written only for a field with a parenthesised text.
    if (object.contains("choices_text"))
        lines += expect_strings(object, path, {"choices_text"});
}

void verify_alternatives(const boost::json::object& object, const std::string& path,
                         std::string& lines) {
    lines += expect_strings(
        object, path,
        {"label_name", "variable_name", "style", "output_type", "multiple_choice_separator"});
    lines += expect_booleans(object, path,
                             {"assign_to_variable", "allow_multiple_choice", "use_default_value"});
    lines += expect_optional_objects(object, path, {"default_value"});
    const boost::json::value* choices = object.if_contains("choices");
    if (choices == nullptr) {
        lines += fmt::format("{}/choices array expected\n", path);
    } else if (!choices->is_array()) {
        lines += fmt::format("{}/choices is not an array\n", path);
    } else {
        std::size_t index = 0;
        for (const boost::json::value& choice : choices->get_array()) {
            const std::string choice_path = fmt::format("{}/choices/{}", path, index++);
            if (!choice.is_object()) {
                lines += fmt::format("{} is not an object\n", choice_path);
                continue;
            }
            lines += expect_strings(choice.get_object(), choice_path, {"choice", "output_value"});
            lines += expect_booleans(choice.get_object(), choice_path, {"use_output_value"});
        }
    }
}

}  // namespace

std::optional<std::string> input_field_text_from_json(std::string_view kind,
                                                      const boost::json::object& object,
                                                      const std::string& path, Placement) {
    if (kind == "QuillmateInputFieldHeading") {
        return fmt::format("{{{{?*{}*}}}}", string_member(object, path, "text"));
    }
    if (kind == "QuillmateInputFieldDescription") {
        return fmt::format("{{{{?_{}_}}}}", string_member(object, path, "text"));
    }
    if (kind == "QuillmateInputFieldSeparator")
        return "{{?--}}";
    if (kind == "QuillmateInputFieldText")
        return text_field_text(object, path);
    if (kind == "QuillmateInputFieldOption")
        return option_text(object, path);
    if (kind == "QuillmateInputFieldAlternatives")
        return alternatives_text(object, path);
    return std::nullopt;
}

bool verify_input_field_json(std::string_view kind, const boost::json::object& object,
                             const std::string& path, std::string& lines) {
    if (kind == "QuillmateInputFieldHeading" || kind == "QuillmateInputFieldDescription") {
        lines += expect_strings(object, path, {"text"});
    } else if (kind == "QuillmateInputFieldText") {
        verify_text_field(object, path, lines);
    } else if (kind == "QuillmateInputFieldOption") {
        lines += expect_strings(
            object, path, {"label_name", "selected_value", "unselected_value", "variable_name"});
        lines += expect_booleans(object, path, {"assign_to_variable", "use_default_value"});
        lines += expect_optional_objects(object, path, {"default_value"});
    } else if (kind == "QuillmateInputFieldAlternatives") {
        verify_alternatives(object, path, lines);
    } else if (kind != "QuillmateInputFieldSeparator") {
        return false;
    }
    return true;
}

}  // namespace lang_json

}  // namespace quillmate::internal
