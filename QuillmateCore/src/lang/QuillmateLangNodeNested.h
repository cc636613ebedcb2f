#pragma once
// Nested abbreviations: a marker that stands for the expansion of another
// rule.
#include <optional>
#include <string>
#include <string_view>

#include "lang/QuillmateLangJSONRead.h"
#include "lang/QuillmateLangNode.h"

namespace quillmate::internal {

// '{"abbreviation"}': the expansion of another rule.
class QuillmateNestedAbbreviation final : public QuillmateLangNode {
  public:
    explicit QuillmateNestedAbbreviation(std::string abbreviation);
    const std::string& abbreviation() const noexcept { return abbreviation_; }

    std::string unevaluated() const override;
    QuillmateLangEvaluationResult evaluate(QuillmateLangEvaluationContext& context) const override;
    QuillmateLangEvaluationResult evaluate_initializations(
        QuillmateLangEvaluationContext& context) const override;
    boost::json::value to_json(boost::json::storage_ptr storage) const override;

  private:
    std::string abbreviation_;
};

namespace lang_json {

// The template text of a nested abbreviation, read from its JSON form; no value
// for a kind of another family. Throws UnreadableNode when the node cannot be
// read.
std::optional<std::string> nested_text_from_json(std::string_view kind,
                                                 const boost::json::object& object,
                                                 const std::string& path, Placement placement);

// Appends to `lines` what is wrong with the members of a nested abbreviation;
// false for a kind of another family.
bool verify_nested_json(std::string_view kind, const boost::json::object& object,
                        const std::string& path, std::string& lines);

}  // namespace lang_json

}  // namespace quillmate::internal
