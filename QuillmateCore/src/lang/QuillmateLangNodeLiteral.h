#pragma once
// Literal text and sequences of nodes: the leaves of every tree and the node
// that holds a text of several fragments.
#include <optional>
#include <string>
#include <string_view>

#include <boost/container/small_vector.hpp>

#include "lang/QuillmateLangJSONRead.h"
#include "lang/QuillmateLangNode.h"

namespace quillmate::internal {

// Plain text, a comment (empty text) or a marker that is not recognised.
class QuillmateLangLiteral final : public QuillmateLangNode {
  public:
    explicit QuillmateLangLiteral(std::string_view text);
    const std::string& text() const noexcept { return text_; }

    std::string unevaluated() const override;
    QuillmateLangEvaluationResult evaluate(QuillmateLangEvaluationContext& context) const override;
    QuillmateLangEvaluationResult evaluate_initializations(
        QuillmateLangEvaluationContext& context) const override;
    boost::json::value to_json(boost::json::storage_ptr storage) const override;

  private:
    std::string text_;
};

using QuillmateLangNodeList = boost::container::small_vector<QuillmateLangNodePtr, 4>;

// The nodes of a text of several fragments, in text order. Empty slots are
// skipped by every operation.
class QuillmateLangSequence final : public QuillmateLangNode {
  public:
    explicit QuillmateLangSequence(QuillmateLangNodeList nodes);
    const QuillmateLangNodeList& nodes() const noexcept { return nodes_; }

    bool is_evaluatable(QuillmateLangEvaluationContext& context) const override;
    std::string unevaluated() const override;
    QuillmateLangEvaluationResult evaluate(QuillmateLangEvaluationContext& context) const override;
    QuillmateLangEvaluationResult evaluate_initializations(
        QuillmateLangEvaluationContext& context) const override;
    boost::json::value to_json(boost::json::storage_ptr storage) const override;
    bool is_supported_for(QuillmatePlatform platform) const override;

  private:
    QuillmateLangNodeList nodes_;
};

// The child a node of every kind has: an absent one becomes an empty literal.
QuillmateLangNodePtr empty_literal_if_absent(QuillmateLangNodePtr node);

namespace lang_json {

// The template text of literal text or a sequence, read from its JSON form; no
// value for a kind of another family. Throws UnreadableNode when the node
// cannot be read.
std::optional<std::string> literal_text_from_json(std::string_view kind,
                                                  const boost::json::object& object,
                                                  const std::string& path, Placement placement);

// Appends to `lines` what is wrong with the members of literal text or a
// sequence; false for a kind of another family.
bool verify_literal_json(std::string_view kind, const boost::json::object& object,
                         const std::string& path, std::string& lines);

}  // namespace lang_json

}  // namespace quillmate::internal
