#pragma once
// Input-form elements: text fields, check boxes, lists of choices, headings,
// descriptions and separators.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lang/QuillmateLangJSONRead.h"
#include "lang/QuillmateLangNode.h"

namespace quillmate::internal {

// "{{?Label}}" with an optional variable, line count, parenthesised text and
// default. `number_of_lines` holds the digits as written (empty when absent);
// `default_value` is absent when the marker gave none.
class QuillmateInputFieldText final : public QuillmateLangNode {
  public:
    QuillmateInputFieldText(std::string text, std::string variable_name, std::string label_name,
                            std::string number_of_lines, std::string choices_text,
                            QuillmateLangNodePtr default_value);
    const std::string& text() const noexcept { return text_; }
    const std::string& variable_name() const noexcept { return variable_name_; }
    const std::string& label_name() const noexcept { return label_name_; }
    const std::string& number_of_lines() const noexcept { return number_of_lines_; }
    const std::string& choices_text() const noexcept { return choices_text_; }
    const QuillmateLangNode* default_value() const noexcept { return default_value_.get(); }

    bool is_evaluatable(QuillmateLangEvaluationContext& context) const override;
    std::string unevaluated() const override;
    QuillmateLangEvaluationResult evaluate(QuillmateLangEvaluationContext& context) const override;
    QuillmateLangEvaluationResult evaluate_initializations(
        QuillmateLangEvaluationContext& context) const override;
    boost::json::value to_json(boost::json::storage_ptr storage) const override;
    bool is_supported_for(QuillmatePlatform platform) const override;

  private:
    std::string text_;
    std::string variable_name_;
    std::string label_name_;
    std::string number_of_lines_;
    std::string choices_text_;
    QuillmateLangNodePtr default_value_;
};

// A check box: "{{?Label(1:on|0:off)}}". Without a default it gets an empty
// literal, so `default_value` is never absent.
class QuillmateInputFieldOption final : public QuillmateLangNode {
  public:
    QuillmateInputFieldOption(std::string text, std::string variable_name, std::string label_name,
                              std::string selected_value, std::string unselected_value,
                              bool use_default_value, QuillmateLangNodePtr default_value);
    const std::string& text() const noexcept { return text_; }
    const std::string& variable_name() const noexcept { return variable_name_; }
    const std::string& label_name() const noexcept { return label_name_; }
    const std::string& selected_value() const noexcept { return selected_value_; }
    const std::string& unselected_value() const noexcept { return unselected_value_; }
    bool use_default_value() const noexcept { return use_default_value_; }
    const QuillmateLangNode& default_value() const noexcept { return *default_value_; }

    bool is_evaluatable(QuillmateLangEvaluationContext& context) const override;
    std::string unevaluated() const override;
    QuillmateLangEvaluationResult evaluate(QuillmateLangEvaluationContext& context) const override;
    QuillmateLangEvaluationResult evaluate_initializations(
        QuillmateLangEvaluationContext& context) const override;
    boost::json::value to_json(boost::json::storage_ptr storage) const override;
    bool is_supported_for(QuillmatePlatform platform) const override;

  private:
    std::string text_;
    std::string variable_name_;
    std::string label_name_;
    std::string selected_value_;
    std::string unselected_value_;
    bool use_default_value_;
    QuillmateLangNodePtr default_value_;
};

// (shown choice, output value)
using QuillmateInputChoice = std::pair<std::string, std::string>;

// A list of choices, or a combo box when the list held an ellipsis item.
// Without a default it gets an empty literal, so `default_value` is never
// absent.
class QuillmateInputFieldAlternatives final : public QuillmateLangNode {
  public:
    QuillmateInputFieldAlternatives(std::string text, std::string variable_name,
                                    std::string label_name,
                                    std::vector<QuillmateInputChoice> choices, bool combobox,
                                    std::string multiple_choice_separator,
                                    QuillmateLangNodePtr default_value, bool use_default_value);
    const std::string& text() const noexcept { return text_; }
    const std::string& variable_name() const noexcept { return variable_name_; }
    const std::string& label_name() const noexcept { return label_name_; }
    const std::vector<QuillmateInputChoice>& choices() const noexcept { return choices_; }
    bool combobox() const noexcept { return combobox_; }
    const std::string& multiple_choice_separator() const noexcept {
        return multiple_choice_separator_;
    }
    const QuillmateLangNode& default_value() const noexcept { return *default_value_; }
    bool use_default_value() const noexcept { return use_default_value_; }

    bool is_evaluatable(QuillmateLangEvaluationContext& context) const override;
    std::string unevaluated() const override;
    QuillmateLangEvaluationResult evaluate(QuillmateLangEvaluationContext& context) const override;
    QuillmateLangEvaluationResult evaluate_initializations(
        QuillmateLangEvaluationContext& context) const override;
    boost::json::value to_json(boost::json::storage_ptr storage) const override;
    bool is_supported_for(QuillmatePlatform platform) const override;

  private:
    std::string text_;
    std::string variable_name_;
    std::string label_name_;
    std::vector<QuillmateInputChoice> choices_;
    bool combobox_;
    std::string multiple_choice_separator_;
    QuillmateLangNodePtr default_value_;
    bool use_default_value_;
};

// "{{?*Heading*}}": `text` is the heading between the asterisks.
class QuillmateInputFieldHeading final : public QuillmateLangNode {
  public:
    explicit QuillmateInputFieldHeading(std::string text);
    const std::string& text() const noexcept { return text_; }

    bool is_evaluatable(QuillmateLangEvaluationContext& context) const override;
    std::string unevaluated() const override;
    QuillmateLangEvaluationResult evaluate(QuillmateLangEvaluationContext& context) const override;
    QuillmateLangEvaluationResult evaluate_initializations(
        QuillmateLangEvaluationContext& context) const override;
    boost::json::value to_json(boost::json::storage_ptr storage) const override;
    bool is_supported_for(QuillmatePlatform platform) const override;

  private:
    std::string text_;
};

// "{{?_Description_}}": `text` is the description between the underscores.
class QuillmateInputFieldDescription final : public QuillmateLangNode {
  public:
    explicit QuillmateInputFieldDescription(std::string text);
    const std::string& text() const noexcept { return text_; }

    bool is_evaluatable(QuillmateLangEvaluationContext& context) const override;
    std::string unevaluated() const override;
    QuillmateLangEvaluationResult evaluate(QuillmateLangEvaluationContext& context) const override;
    QuillmateLangEvaluationResult evaluate_initializations(
        QuillmateLangEvaluationContext& context) const override;
    boost::json::value to_json(boost::json::storage_ptr storage) const override;
    bool is_supported_for(QuillmatePlatform platform) const override;

  private:
    std::string text_;
};

// "{{?--}}"
class QuillmateInputFieldSeparator final : public QuillmateLangNode {
  public:
    static constexpr std::string_view marker = "{{?--}}";
    bool is_evaluatable(QuillmateLangEvaluationContext& context) const override;
    std::string unevaluated() const override;
    QuillmateLangEvaluationResult evaluate(QuillmateLangEvaluationContext& context) const override;
    QuillmateLangEvaluationResult evaluate_initializations(
        QuillmateLangEvaluationContext& context) const override;
    boost::json::value to_json(boost::json::storage_ptr storage) const override;
    bool is_supported_for(QuillmatePlatform platform) const override;
};

// The JSON form of a text field's line count: the digits as a number from 1
// to the largest 32-bit value. No digits, and a count of 0, read as 1 (one
// line); a count too large for 32 bits is written as that largest value, so
// no marker text can make the conversion fail.
std::int32_t json_number_of_lines(std::string_view digits) noexcept;

namespace lang_json {

// The template text of an input-form element, read from its JSON form; no value
// for a kind of another family. Throws UnreadableNode when the node cannot be
// read.
std::optional<std::string> input_field_text_from_json(std::string_view kind,
                                                      const boost::json::object& object,
                                                      const std::string& path, Placement placement);

// Appends to `lines` what is wrong with the members of an input-form element;
// false for a kind of another family.
bool verify_input_field_json(std::string_view kind, const boost::json::object& object,
                             const std::string& path, std::string& lines);

}  // namespace lang_json

}  // namespace quillmate::internal
