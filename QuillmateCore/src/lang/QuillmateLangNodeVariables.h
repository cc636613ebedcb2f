#pragma once
// Variable markers, variable assignments and the clipboard marker.
#include <optional>
#include <string>
#include <string_view>

#include "lang/QuillmateLangJSONRead.h"
#include "lang/QuillmateLangNode.h"

namespace quillmate::internal {

// "{{name}}"
class QuillmateVariableEvaluation final : public QuillmateLangNode {
  public:
    explicit QuillmateVariableEvaluation(std::string variable_name);
    const std::string& variable_name() const noexcept { return variable_name_; }

    std::string unevaluated() const override;
    QuillmateLangEvaluationResult evaluate(QuillmateLangEvaluationContext& context) const override;
    QuillmateLangEvaluationResult evaluate_initializations(
        QuillmateLangEvaluationContext& context) const override;
    boost::json::value to_json(boost::json::storage_ptr storage) const override;

  private:
    std::string variable_name_;
};

// "{{name=value}}": the value is template text itself.
class QuillmateVariableAssignment final : public QuillmateLangNode {
  public:
    QuillmateVariableAssignment(std::string variable_name, QuillmateLangNodePtr argument);
    const std::string& variable_name() const noexcept { return variable_name_; }
    const QuillmateLangNode& argument() const noexcept { return *argument_; }

    bool is_evaluatable(QuillmateLangEvaluationContext& context) const override;
    std::string unevaluated() const override;
    QuillmateLangEvaluationResult evaluate(QuillmateLangEvaluationContext& context) const override;
    QuillmateLangEvaluationResult evaluate_initializations(
        QuillmateLangEvaluationContext& context) const override;
    boost::json::value to_json(boost::json::storage_ptr storage) const override;
    bool is_supported_for(QuillmatePlatform platform) const override;

  private:
    std::string variable_name_;
    QuillmateLangNodePtr argument_;
};

// "{clip}"
class QuillmateClipboard final : public QuillmateLangNode {
  public:
    static constexpr std::string_view marker = "{clip}";
    explicit QuillmateClipboard(std::string clipboard_name);
    const std::string& clipboard_name() const noexcept { return clipboard_name_; }

    bool is_evaluatable(QuillmateLangEvaluationContext& context) const override;
    std::string unevaluated() const override;
    QuillmateLangEvaluationResult evaluate(QuillmateLangEvaluationContext& context) const override;
    QuillmateLangEvaluationResult evaluate_initializations(
        QuillmateLangEvaluationContext& context) const override;
    boost::json::value to_json(boost::json::storage_ptr storage) const override;

  private:
    std::string clipboard_name_;
};

namespace lang_json {

// The template text of a variable marker, an assignment or the clipboard
// marker, read from its JSON form; no value for a kind of another family.
// Throws UnreadableNode when the node cannot be read.
std::optional<std::string> variables_text_from_json(std::string_view kind,
                                                    const boost::json::object& object,
                                                    const std::string& path, Placement placement);

// Appends to `lines` what is wrong with the members of a variable marker, an
// assignment or the clipboard marker; false for a kind of another family.
bool verify_variables_json(std::string_view kind, const boost::json::object& object,
                           const std::string& path, std::string& lines);

}  // namespace lang_json

}  // namespace quillmate::internal
