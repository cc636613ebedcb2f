#pragma once
// The text-function markers ("{/Name argument}"): one class template for the
// functions of one argument, and Left/Right, which share a class.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lang/QuillmateLangJSONRead.h"
#include "lang/QuillmateLangNode.h"

namespace quillmate::internal {

// The text functions that have a class of their own; Left and Right share
// QuillmateLeftRight.
enum class QuillmateTextFunction : std::uint8_t {
    lowercase,
    uppercase,
    capital,
    decode_html,
    encode_html,
    length,
    unicode,
    sort,
    mid,
    repeat,
    cases,
    replace,
    extract,
    regex,
    count,
    choose,
    index,
    any,
    list,
};

// The name a text function has in marker text ("Lowercase", "DecodeHTML").
std::string_view text_function_marker_name(QuillmateTextFunction function) noexcept;
// The node kind of its JSON form ("QuillmateLowercase", "QuillmateDecodeHtml").
std::string_view text_function_kind(QuillmateTextFunction function) noexcept;
// The marker name of a text-function kind, Left and Right included
// ("QuillmateDecodeHtml" gives "DecodeHTML"); no value for any other text.
std::optional<std::string_view> text_function_name_for_kind(std::string_view kind) noexcept;

// "{/Name argument}": the argument is template text compiled into a tree
// (an empty literal when the marker has none).
template <QuillmateTextFunction function>
class QuillmateTextFunctionNode final : public QuillmateLangNode {
  public:
    explicit QuillmateTextFunctionNode(QuillmateLangNodePtr argument);
    const QuillmateLangNode& argument() const noexcept { return *argument_; }

    bool is_evaluatable(QuillmateLangEvaluationContext& context) const override;
    // "{/Name u}" with u the argument's marker text, or "{/Name}" when u is
    // empty.
    std::string unevaluated() const override;
    QuillmateLangEvaluationResult evaluate(QuillmateLangEvaluationContext& context) const override;
    QuillmateLangEvaluationResult evaluate_initializations(
        QuillmateLangEvaluationContext& context) const override;
    boost::json::value to_json(boost::json::storage_ptr storage) const override;
    bool is_supported_for(QuillmatePlatform platform) const override;

  private:
    QuillmateLangNodePtr argument_;
};

using QuillmateLowercase = QuillmateTextFunctionNode<QuillmateTextFunction::lowercase>;
using QuillmateUppercase = QuillmateTextFunctionNode<QuillmateTextFunction::uppercase>;
using QuillmateCapital = QuillmateTextFunctionNode<QuillmateTextFunction::capital>;
using QuillmateDecodeHtml = QuillmateTextFunctionNode<QuillmateTextFunction::decode_html>;
using QuillmateEncodeHtml = QuillmateTextFunctionNode<QuillmateTextFunction::encode_html>;
using QuillmateLength = QuillmateTextFunctionNode<QuillmateTextFunction::length>;
using QuillmateUnicode = QuillmateTextFunctionNode<QuillmateTextFunction::unicode>;
using QuillmateSort = QuillmateTextFunctionNode<QuillmateTextFunction::sort>;
using QuillmateMid = QuillmateTextFunctionNode<QuillmateTextFunction::mid>;
using QuillmateRepeat = QuillmateTextFunctionNode<QuillmateTextFunction::repeat>;
using QuillmateCase = QuillmateTextFunctionNode<QuillmateTextFunction::cases>;
using QuillmateReplace = QuillmateTextFunctionNode<QuillmateTextFunction::replace>;
using QuillmateExtract = QuillmateTextFunctionNode<QuillmateTextFunction::extract>;
using QuillmateRegex = QuillmateTextFunctionNode<QuillmateTextFunction::regex>;
using QuillmateCount = QuillmateTextFunctionNode<QuillmateTextFunction::count>;
using QuillmateChoose = QuillmateTextFunctionNode<QuillmateTextFunction::choose>;
using QuillmateIndex = QuillmateTextFunctionNode<QuillmateTextFunction::index>;
using QuillmateAny = QuillmateTextFunctionNode<QuillmateTextFunction::any>;
using QuillmateList = QuillmateTextFunctionNode<QuillmateTextFunction::list>;

// "{/Left argument}" and "{/Right argument}".
class QuillmateLeftRight final : public QuillmateLangNode {
  public:
    QuillmateLeftRight(QuillmateLangNodePtr argument, bool is_left);
    const QuillmateLangNode& argument() const noexcept { return *argument_; }
    bool is_left() const noexcept { return is_left_; }

    bool is_evaluatable(QuillmateLangEvaluationContext& context) const override;
    std::string unevaluated() const override;
    QuillmateLangEvaluationResult evaluate(QuillmateLangEvaluationContext& context) const override;
    QuillmateLangEvaluationResult evaluate_initializations(
        QuillmateLangEvaluationContext& context) const override;
    boost::json::value to_json(boost::json::storage_ptr storage) const override;
    bool is_supported_for(QuillmatePlatform platform) const override;

  private:
    QuillmateLangNodePtr argument_;
    bool is_left_;
};

// The text-function marker around an argument's marker text: "{/Name text}",
// or "{/Name}" for empty text.
std::string text_function_marker(std::string_view marker_name, std::string_view argument_text);

extern template class QuillmateTextFunctionNode<QuillmateTextFunction::lowercase>;
extern template class QuillmateTextFunctionNode<QuillmateTextFunction::uppercase>;
extern template class QuillmateTextFunctionNode<QuillmateTextFunction::capital>;
extern template class QuillmateTextFunctionNode<QuillmateTextFunction::decode_html>;
extern template class QuillmateTextFunctionNode<QuillmateTextFunction::encode_html>;
extern template class QuillmateTextFunctionNode<QuillmateTextFunction::length>;
extern template class QuillmateTextFunctionNode<QuillmateTextFunction::unicode>;
extern template class QuillmateTextFunctionNode<QuillmateTextFunction::sort>;
extern template class QuillmateTextFunctionNode<QuillmateTextFunction::mid>;
extern template class QuillmateTextFunctionNode<QuillmateTextFunction::repeat>;
extern template class QuillmateTextFunctionNode<QuillmateTextFunction::cases>;
extern template class QuillmateTextFunctionNode<QuillmateTextFunction::replace>;
extern template class QuillmateTextFunctionNode<QuillmateTextFunction::extract>;
extern template class QuillmateTextFunctionNode<QuillmateTextFunction::regex>;
extern template class QuillmateTextFunctionNode<QuillmateTextFunction::count>;
extern template class QuillmateTextFunctionNode<QuillmateTextFunction::choose>;
extern template class QuillmateTextFunctionNode<QuillmateTextFunction::index>;
extern template class QuillmateTextFunctionNode<QuillmateTextFunction::any>;
extern template class QuillmateTextFunctionNode<QuillmateTextFunction::list>;

namespace lang_json {

// The template text of a text function, read from its JSON form; no value for a
// kind of another family. Throws UnreadableNode when the node cannot be read.
std::optional<std::string> text_function_text_from_json(std::string_view kind,
                                                        const boost::json::object& object,
                                                        const std::string& path,
                                                        Placement placement);

// Appends to `lines` what is wrong with the members of a text function; false
// for a kind of another family.
bool verify_text_function_json(std::string_view kind, const boost::json::object& object,
                               const std::string& path, std::string& lines);

}  // namespace lang_json

}  // namespace quillmate::internal
