#pragma once
// The calculation marker: an arithmetic expression, itself template text,
// whose value is output or stored in a variable.
#include <optional>
#include <string>
#include <string_view>

#include "lang/QuillmateLangJSONRead.h"
#include "lang/QuillmateLangNode.h"

namespace quillmate::internal {

// "{{#expression}}" or "{{name=#expression}}"; `variable_name` is empty when
// the result is output rather than stored.
class QuillmateCalculation final : public QuillmateLangNode {
  public:
    QuillmateCalculation(std::string variable_name, QuillmateLangNodePtr argument);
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

namespace lang_json {

// The template text of a calculation, read from its JSON form; no value for a
// kind of another family. Throws UnreadableNode when the node cannot be read.
std::optional<std::string> calculation_text_from_json(std::string_view kind,
                                                      const boost::json::object& object,
                                                      const std::string& path, Placement placement);

// Appends to `lines` what is wrong with the members of a calculation; false for
// a kind of another family.
bool verify_calculation_json(std::string_view kind, const boost::json::object& object,
                             const std::string& path, std::string& lines);

}  // namespace lang_json

}  // namespace quillmate::internal
