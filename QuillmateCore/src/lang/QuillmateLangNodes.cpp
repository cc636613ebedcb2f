#include "lang/QuillmateLangNodes.h"

#include <charconv>
#include <limits>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "support/QuillmateLog.h"

namespace quillmate {

QuillmatePlatform get_current_platform() noexcept {
    return QuillmatePlatform::this_library;
}

bool QuillmateLangNode::is_supported_for(QuillmatePlatform platform) const {
    return internal::is_known_platform(platform);
}

namespace internal {
namespace {

// Keys, delays and form elements need a program that types and shows forms.
bool supports_interaction(QuillmatePlatform platform) noexcept {
    return platform == QuillmatePlatform::without_scripts || platform == QuillmatePlatform::full ||
           platform == QuillmatePlatform::this_library;
}

// Inline scripts and assets need a program that runs them.
bool supports_scripts(QuillmatePlatform platform) noexcept {
    return platform == QuillmatePlatform::full || platform == QuillmatePlatform::this_library;
}

bool child_supported(const QuillmateLangNode* child, QuillmatePlatform platform) {
    return child == nullptr || child->is_supported_for(platform);
}

QuillmateLangNodePtr empty_literal_if_absent(QuillmateLangNodePtr node) {
    if (node)
        return node;
    return std::make_unique<QuillmateLangLiteral>(std::string());
}

// A node object with "kind" first; the members follow in insertion order.
boost::json::object node_object(std::string_view kind, std::size_t member_count,
                                const boost::json::storage_ptr& storage) {
    boost::json::object object(storage);
    object.reserve(member_count + 1);
    object.emplace("kind", kind);
    return object;
}

boost::json::value node_json_or_null(const QuillmateLangNode* node,
                                     const boost::json::storage_ptr& storage) {
    if (node == nullptr)
        return boost::json::value(nullptr, storage);
    return node->to_json(storage);
}

struct TextFunctionNames {
    std::string_view marker_name;
    std::string_view kind;
};

constexpr TextFunctionNames text_function_names(QuillmateTextFunction function) noexcept {
    switch (function) {
        case QuillmateTextFunction::lowercase:
            return {"Lowercase", "QuillmateLowercase"};
        case QuillmateTextFunction::uppercase:
            return {"Uppercase", "QuillmateUppercase"};
        case QuillmateTextFunction::capital:
            return {"Capital", "QuillmateCapital"};
        case QuillmateTextFunction::decode_html:
            return {"DecodeHTML", "QuillmateDecodeHtml"};
        case QuillmateTextFunction::encode_html:
            return {"EncodeHTML", "QuillmateEncodeHtml"};
        case QuillmateTextFunction::length:
            return {"Length", "QuillmateLength"};
        case QuillmateTextFunction::unicode:
            return {"Unicode", "QuillmateUnicode"};
        case QuillmateTextFunction::sort:
            return {"Sort", "QuillmateSort"};
        case QuillmateTextFunction::mid:
            return {"Mid", "QuillmateMid"};
        case QuillmateTextFunction::repeat:
            return {"Repeat", "QuillmateRepeat"};
        case QuillmateTextFunction::cases:
            return {"Case", "QuillmateCase"};
        case QuillmateTextFunction::replace:
            return {"Replace", "QuillmateReplace"};
        case QuillmateTextFunction::extract:
            return {"Extract", "QuillmateExtract"};
        case QuillmateTextFunction::regex:
            return {"Regex", "QuillmateRegex"};
        case QuillmateTextFunction::count:
            return {"Count", "QuillmateCount"};
        case QuillmateTextFunction::choose:
            return {"Choose", "QuillmateChoose"};
        case QuillmateTextFunction::index:
            return {"Index", "QuillmateIndex"};
        case QuillmateTextFunction::any:
            return {"Any", "QuillmateAny"};
        case QuillmateTextFunction::list:
            return {"List", "QuillmateList"};
    }
    return {};
}

}  // namespace

// ---- Shared pieces ------------------------------------------------------------

std::string_view text_function_marker_name(QuillmateTextFunction function) noexcept {
    return text_function_names(function).marker_name;
}

std::string_view text_function_kind(QuillmateTextFunction function) noexcept {
    return text_function_names(function).kind;
}

std::string text_function_marker(std::string_view marker_name, std::string_view argument_text) {
    std::string marker;
    marker.reserve(marker_name.size() + argument_text.size() + 4);
    marker.append("{/").append(marker_name);
    if (!argument_text.empty())
        marker.append(" ").append(argument_text);
    marker.append("}");
    return marker;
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

KeyStrokeParts key_stroke_parts(std::string_view marker) noexcept {
    std::string_view rest = marker;
    if (rest.size() >= 2 && rest.front() == '{' && rest.back() == '}') {
        rest = rest.substr(1, rest.size() - 2);
    }
    if (rest.size() >= 4 && (rest.starts_with("key:") || rest.starts_with("key#"))) {
        rest.remove_prefix(4);
    }
    const std::size_t star = rest.find('*');
    if (star == std::string_view::npos || star == 0)
        return {1, rest};

    // An optional sign, then digits only; anything else is part of the key.
    std::string_view number = rest.substr(0, star);
    std::string_view digits = number;
    if (digits.front() == '+' || digits.front() == '-')
        digits.remove_prefix(1);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
        return {1, rest};
    }
    if (number.front() == '+')
        number.remove_prefix(1);
    std::int64_t count = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), count);
    if (error != std::errc() || end != number.data() + number.size())
        return {1, rest};
    return {count, rest.substr(star + 1)};
}

// ---- Literal text and sequences ---------------------------------------------

QuillmateLangLiteral::QuillmateLangLiteral(std::string text) : text_(std::move(text)) {}

std::string QuillmateLangLiteral::unevaluated() const {
    return text_;
}

boost::json::value QuillmateLangLiteral::to_json(boost::json::storage_ptr storage) const {
    auto object = node_object("QuillmateLangLiteral", 1, storage);
    object.emplace("text", text_);
    return object;
}

QuillmateLangSequence::QuillmateLangSequence(QuillmateLangNodeList nodes)
    : nodes_(std::move(nodes)) {}

std::string QuillmateLangSequence::unevaluated() const {
    std::string text;
    for (const auto& node : nodes_) {
        if (node)
            text += node->unevaluated();
    }
    return text;
}

boost::json::value QuillmateLangSequence::to_json(boost::json::storage_ptr storage) const {
    auto object = node_object("QuillmateLangSequence", 1, storage);
    boost::json::array nodes(storage);
    nodes.reserve(nodes_.size());
    for (const auto& node : nodes_) {
        if (node)
            nodes.push_back(node->to_json(storage));
    }
    object.emplace("nodes", std::move(nodes));
    return object;
}

bool QuillmateLangSequence::is_supported_for(QuillmatePlatform platform) const {
    if (!is_known_platform(platform))
        return false;
    for (const auto& node : nodes_) {
        if (node && !node->is_supported_for(platform))
            return false;
    }
    return true;
}

// ---- Markers carried out by the program that inserts the text ---------------

std::string QuillmateCursorPosition::unevaluated() const {
    return std::string(marker);
}

boost::json::value QuillmateCursorPosition::to_json(boost::json::storage_ptr storage) const {
    return node_object("QuillmateCursorPosition", 0, storage);
}

std::string QuillmatePasteClipboard::unevaluated() const {
    return std::string(marker);
}

boost::json::value QuillmatePasteClipboard::to_json(boost::json::storage_ptr storage) const {
    auto object = node_object("QuillmatePasteClipboard", 1, storage);
    object.emplace("text", marker);
    return object;
}

QuillmateKeyStroke::QuillmateKeyStroke(std::string text) : text_(std::move(text)) {}

std::string QuillmateKeyStroke::unevaluated() const {
    return text_;
}

boost::json::value QuillmateKeyStroke::to_json(boost::json::storage_ptr storage) const {
    const KeyStrokeParts parts = key_stroke_parts(text_);
    auto object = node_object("QuillmateKeyStroke", 3, storage);
    object.emplace("text", text_);
    object.emplace("repeat_count", parts.repeat_count);
    object.emplace("key", parts.key);
    return object;
}

bool QuillmateKeyStroke::is_supported_for(QuillmatePlatform platform) const {
    return supports_interaction(platform);
}

QuillmateDelay::QuillmateDelay(std::string text) : text_(std::move(text)) {}

std::string QuillmateDelay::unevaluated() const {
    return text_;
}

boost::json::value QuillmateDelay::to_json(boost::json::storage_ptr storage) const {
    auto object = node_object("QuillmateDelay", 1, storage);
    object.emplace("text", text_);
    return object;
}

bool QuillmateDelay::is_supported_for(QuillmatePlatform platform) const {
    return supports_interaction(platform);
}

QuillmateInlineScript::QuillmateInlineScript(std::string lang, std::string code)
    : lang_(std::move(lang)), code_(std::move(code)) {}

std::string QuillmateInlineScript::unevaluated() const {
    std::string marker;
    marker.reserve(lang_.size() + code_.size() + 4);
    marker.append("{/").append(lang_).append(" ").append(code_).append("}");
    return marker;
}

boost::json::value QuillmateInlineScript::to_json(boost::json::storage_ptr storage) const {
    auto object = node_object("QuillmateInlineScript", 2, storage);
    object.emplace("lang", lang_);
    object.emplace("code", code_);
    return object;
}

bool QuillmateInlineScript::is_supported_for(QuillmatePlatform platform) const {
    return supports_scripts(platform);
}

QuillmateAssetInclude::QuillmateAssetInclude(std::string path) : path_(std::move(path)) {}

std::string QuillmateAssetInclude::unevaluated() const {
    return "{" + path_ + "}";
}

boost::json::value QuillmateAssetInclude::to_json(boost::json::storage_ptr storage) const {
    auto object = node_object("QuillmateAssetInclude", 1, storage);
    object.emplace("path", path_);
    return object;
}

bool QuillmateAssetInclude::is_supported_for(QuillmatePlatform platform) const {
    return supports_scripts(platform);
}

QuillmateLangCodeBundle::QuillmateLangCodeBundle(std::string text, QuillmateLangNodePtr inner)
    : text_(std::move(text)), inner_(empty_literal_if_absent(std::move(inner))) {}

std::string QuillmateLangCodeBundle::unevaluated() const {
    return text_;
}

boost::json::value QuillmateLangCodeBundle::to_json(boost::json::storage_ptr storage) const {
    auto object = node_object("QuillmateLangCodeBundle", 2, storage);
    object.emplace("text", text_);
    object.emplace("inner", inner_->to_json(storage));
    return object;
}

bool QuillmateLangCodeBundle::is_supported_for(QuillmatePlatform platform) const {
    return is_known_platform(platform) && inner_->is_supported_for(platform);
}

// ---- Nested abbreviations ----------------------------------------------------

QuillmateNestedAbbreviation::QuillmateNestedAbbreviation(std::string abbreviation)
    : abbreviation_(std::move(abbreviation)) {}

std::string QuillmateNestedAbbreviation::unevaluated() const {
    return "{\"" + abbreviation_ + "\"}";
}

boost::json::value QuillmateNestedAbbreviation::to_json(boost::json::storage_ptr storage) const {
    auto object = node_object("QuillmateNestedAbbreviation", 2, storage);
    object.emplace("text", unevaluated());
    object.emplace("abbreviation", abbreviation_);
    return object;
}

// ---- Dates and times ---------------------------------------------------------

QuillmateRefDate::QuillmateRefDate(std::string text, std::string format, bool has_no_prefixed_zeros,
                                   std::int32_t difference)
    : text_(std::move(text)),
      format_(std::move(format)),
      has_no_prefixed_zeros_(has_no_prefixed_zeros),
      difference_(difference) {}

std::string QuillmateRefDate::unevaluated() const {
    return text_;
}

// "format" carries the marker as written, not the pattern: the marker is
// what turns the node back into text.
boost::json::value QuillmateRefDate::to_json(boost::json::storage_ptr storage) const {
    auto object = node_object("QuillmateRefDate", 3, storage);
    object.emplace("format", text_);
    object.emplace("has_no_prefixed_zeros", has_no_prefixed_zeros_);
    object.emplace("difference", difference_);
    return object;
}

QuillmateICURefDate::QuillmateICURefDate(std::string text, std::string format)
    : text_(std::move(text)), format_(std::move(format)) {}

std::string QuillmateICURefDate::unevaluated() const {
    return text_;
}

boost::json::value QuillmateICURefDate::to_json(boost::json::storage_ptr storage) const {
    auto object = node_object("QuillmateICURefDate", 1, storage);
    object.emplace("format", text_);
    return object;
}

QuillmateTimeZone::QuillmateTimeZone(std::string format) : format_(std::move(format)) {}

std::string QuillmateTimeZone::unevaluated() const {
    return format_;
}

boost::json::value QuillmateTimeZone::to_json(boost::json::storage_ptr storage) const {
    auto object = node_object("QuillmateTimeZone", 1, storage);
    object.emplace("format", format_);
    return object;
}

QuillmateLangDateBundle::QuillmateLangDateBundle(std::string text, QuillmateLangNodePtr inner)
    : text_(std::move(text)), inner_(empty_literal_if_absent(std::move(inner))) {}

std::string QuillmateLangDateBundle::unevaluated() const {
    return text_;
}

boost::json::value QuillmateLangDateBundle::to_json(boost::json::storage_ptr storage) const {
    auto object = node_object("QuillmateLangDateBundle", 2, storage);
    object.emplace("text", text_);
    object.emplace("inner", inner_->to_json(storage));
    return object;
}

bool QuillmateLangDateBundle::is_supported_for(QuillmatePlatform platform) const {
    return is_known_platform(platform) && inner_->is_supported_for(platform);
}

// ---- Variables, clipboards and calculations ---------------------------------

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

// ---- Input forms -------------------------------------------------------------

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

// ---- Text functions ----------------------------------------------------------

template <QuillmateTextFunction function>
QuillmateTextFunctionNode<function>::QuillmateTextFunctionNode(QuillmateLangNodePtr argument)
    : argument_(empty_literal_if_absent(std::move(argument))) {}

template <QuillmateTextFunction function>
std::string QuillmateTextFunctionNode<function>::unevaluated() const {
    return text_function_marker(text_function_marker_name(function), argument_->unevaluated());
}

template <QuillmateTextFunction function>
boost::json::value QuillmateTextFunctionNode<function>::to_json(
    boost::json::storage_ptr storage) const {
    auto object = node_object(text_function_kind(function), 1, storage);
    object.emplace("argument", argument_->to_json(storage));
    return object;
}

template <QuillmateTextFunction function>
bool QuillmateTextFunctionNode<function>::is_supported_for(QuillmatePlatform platform) const {
    return is_known_platform(platform) && argument_->is_supported_for(platform);
}

template class QuillmateTextFunctionNode<QuillmateTextFunction::lowercase>;
template class QuillmateTextFunctionNode<QuillmateTextFunction::uppercase>;
template class QuillmateTextFunctionNode<QuillmateTextFunction::capital>;
template class QuillmateTextFunctionNode<QuillmateTextFunction::decode_html>;
template class QuillmateTextFunctionNode<QuillmateTextFunction::encode_html>;
template class QuillmateTextFunctionNode<QuillmateTextFunction::length>;
template class QuillmateTextFunctionNode<QuillmateTextFunction::unicode>;
template class QuillmateTextFunctionNode<QuillmateTextFunction::sort>;
template class QuillmateTextFunctionNode<QuillmateTextFunction::mid>;
template class QuillmateTextFunctionNode<QuillmateTextFunction::repeat>;
template class QuillmateTextFunctionNode<QuillmateTextFunction::cases>;
template class QuillmateTextFunctionNode<QuillmateTextFunction::replace>;
template class QuillmateTextFunctionNode<QuillmateTextFunction::extract>;
template class QuillmateTextFunctionNode<QuillmateTextFunction::regex>;
template class QuillmateTextFunctionNode<QuillmateTextFunction::count>;
template class QuillmateTextFunctionNode<QuillmateTextFunction::choose>;
template class QuillmateTextFunctionNode<QuillmateTextFunction::index>;
template class QuillmateTextFunctionNode<QuillmateTextFunction::any>;
template class QuillmateTextFunctionNode<QuillmateTextFunction::list>;

QuillmateLeftRight::QuillmateLeftRight(QuillmateLangNodePtr argument, bool is_left)
    : argument_(empty_literal_if_absent(std::move(argument))), is_left_(is_left) {}

std::string QuillmateLeftRight::unevaluated() const {
    return text_function_marker(is_left_ ? "Left" : "Right", argument_->unevaluated());
}

boost::json::value QuillmateLeftRight::to_json(boost::json::storage_ptr storage) const {
    auto object = node_object(is_left_ ? "QuillmateLeft" : "QuillmateRight", 1, storage);
    object.emplace("argument", argument_->to_json(storage));
    return object;
}

bool QuillmateLeftRight::is_supported_for(QuillmatePlatform platform) const {
    return is_known_platform(platform) && argument_->is_supported_for(platform);
}

}  // namespace internal

}  // namespace quillmate
