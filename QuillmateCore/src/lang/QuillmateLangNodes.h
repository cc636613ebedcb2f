#pragma once
// The concrete node classes of the template language. Each derives directly
// from QuillmateLangNode, takes its fields in declaration order and owns its
// children; nodes never change after construction, and every string a node
// keeps is its own copy. A child that every node of its kind has (an
// argument, a bundle's content, the default of an option or a list) is never
// absent: a null child is replaced by an empty literal.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "lang/QuillmateLangNode.h"

namespace quillmate::internal {

// ---- Literal text and sequences ---------------------------------------------

// Plain text, a comment (empty text) or a marker that is not recognised.
class QuillmateLangLiteral final : public QuillmateLangNode {
  public:
    explicit QuillmateLangLiteral(std::string text);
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

// ---- Markers carried out by the program that inserts the text ---------------

// "{^}"
class QuillmateCursorPosition final : public QuillmateLangNode {
  public:
    static constexpr std::string_view marker = "{^}";
    std::string unevaluated() const override;
    QuillmateLangEvaluationResult evaluate(QuillmateLangEvaluationContext& context) const override;
    QuillmateLangEvaluationResult evaluate_initializations(
        QuillmateLangEvaluationContext& context) const override;
    boost::json::value to_json(boost::json::storage_ptr storage) const override;
};

// "{paste}"
class QuillmatePasteClipboard final : public QuillmateLangNode {
  public:
    static constexpr std::string_view marker = "{paste}";
    std::string unevaluated() const override;
    QuillmateLangEvaluationResult evaluate(QuillmateLangEvaluationContext& context) const override;
    QuillmateLangEvaluationResult evaluate_initializations(
        QuillmateLangEvaluationContext& context) const override;
    boost::json::value to_json(boost::json::storage_ptr storage) const override;
};

// A key marker ("{tab}", "{key:3*x}", "{key#36}"), kept whole.
class QuillmateKeyStroke final : public QuillmateLangNode {
  public:
    explicit QuillmateKeyStroke(std::string text);
    const std::string& text() const noexcept { return text_; }

    std::string unevaluated() const override;
    QuillmateLangEvaluationResult evaluate(QuillmateLangEvaluationContext& context) const override;
    QuillmateLangEvaluationResult evaluate_initializations(
        QuillmateLangEvaluationContext& context) const override;
    boost::json::value to_json(boost::json::storage_ptr storage) const override;
    bool is_supported_for(QuillmatePlatform platform) const override;

  private:
    std::string text_;
};

// A delay marker ("{delay:0.5}"), kept whole.
class QuillmateDelay final : public QuillmateLangNode {
  public:
    explicit QuillmateDelay(std::string text);
    const std::string& text() const noexcept { return text_; }

    std::string unevaluated() const override;
    QuillmateLangEvaluationResult evaluate(QuillmateLangEvaluationContext& context) const override;
    QuillmateLangEvaluationResult evaluate_initializations(
        QuillmateLangEvaluationContext& context) const override;
    boost::json::value to_json(boost::json::storage_ptr storage) const override;
    bool is_supported_for(QuillmatePlatform platform) const override;

  private:
    std::string text_;
};

// "{/Language code}": a script in another language, never compiled.
class QuillmateInlineScript final : public QuillmateLangNode {
  public:
    QuillmateInlineScript(std::string lang, std::string code);
    const std::string& lang() const noexcept { return lang_; }
    const std::string& code() const noexcept { return code_; }

    // Written back with one blank after the language, also without code.
    bool is_evaluatable(QuillmateLangEvaluationContext& context) const override;
    std::string unevaluated() const override;
    QuillmateLangEvaluationResult evaluate(QuillmateLangEvaluationContext& context) const override;
    QuillmateLangEvaluationResult evaluate_initializations(
        QuillmateLangEvaluationContext& context) const override;
    boost::json::value to_json(boost::json::storage_ptr storage) const override;
    bool is_supported_for(QuillmatePlatform platform) const override;

  private:
    std::string lang_;
    std::string code_;
};

// "{folder/file}": an asset to include.
class QuillmateAssetInclude final : public QuillmateLangNode {
  public:
    explicit QuillmateAssetInclude(std::string path);
    const std::string& path() const noexcept { return path_; }

    bool is_evaluatable(QuillmateLangEvaluationContext& context) const override;
    std::string unevaluated() const override;
    QuillmateLangEvaluationResult evaluate(QuillmateLangEvaluationContext& context) const override;
    QuillmateLangEvaluationResult evaluate_initializations(
        QuillmateLangEvaluationContext& context) const override;
    boost::json::value to_json(boost::json::storage_ptr storage) const override;
    bool is_supported_for(QuillmatePlatform platform) const override;

  private:
    std::string path_;
};

// "{[...]}": groups markers; its content evaluates as if it stood alone.
class QuillmateLangCodeBundle final : public QuillmateLangNode {
  public:
    QuillmateLangCodeBundle(std::string text, QuillmateLangNodePtr inner);
    const std::string& text() const noexcept { return text_; }
    const QuillmateLangNode& inner() const noexcept { return *inner_; }

    bool is_evaluatable(QuillmateLangEvaluationContext& context) const override;
    std::string unevaluated() const override;
    QuillmateLangEvaluationResult evaluate(QuillmateLangEvaluationContext& context) const override;
    QuillmateLangEvaluationResult evaluate_initializations(
        QuillmateLangEvaluationContext& context) const override;
    boost::json::value to_json(boost::json::storage_ptr storage) const override;
    bool is_supported_for(QuillmatePlatform platform) const override;

  private:
    std::string text_;
    QuillmateLangNodePtr inner_;
};

// ---- Nested abbreviations ----------------------------------------------------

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

// ---- Dates and times ---------------------------------------------------------

// A numeric date or time field ("{DD}", "{h24}", "{zn}"): `format` is a
// strftime-style pattern; `difference` is added to a numeric result.
class QuillmateRefDate final : public QuillmateLangNode {
  public:
    QuillmateRefDate(std::string text, std::string format, bool has_no_prefixed_zeros,
                     std::int32_t difference);
    const std::string& text() const noexcept { return text_; }
    const std::string& format() const noexcept { return format_; }
    bool has_no_prefixed_zeros() const noexcept { return has_no_prefixed_zeros_; }
    std::int32_t difference() const noexcept { return difference_; }

    std::string unevaluated() const override;
    QuillmateLangEvaluationResult evaluate(QuillmateLangEvaluationContext& context) const override;
    QuillmateLangEvaluationResult evaluate_initializations(
        QuillmateLangEvaluationContext& context) const override;
    boost::json::value to_json(boost::json::storage_ptr storage) const override;

  private:
    std::string text_;
    std::string format_;
    bool has_no_prefixed_zeros_;
    std::int32_t difference_;
};

// A month or weekday name ("{N}", "{WW}"): `format` is a date-format skeleton.
class QuillmateICURefDate final : public QuillmateLangNode {
  public:
    QuillmateICURefDate(std::string text, std::string format);
    const std::string& text() const noexcept { return text_; }
    const std::string& format() const noexcept { return format_; }

    std::string unevaluated() const override;
    QuillmateLangEvaluationResult evaluate(QuillmateLangEvaluationContext& context) const override;
    QuillmateLangEvaluationResult evaluate_initializations(
        QuillmateLangEvaluationContext& context) const override;
    boost::json::value to_json(boost::json::storage_ptr storage) const override;

  private:
    std::string text_;
    std::string format_;
};

// "{Z}": the time zone's abbreviation; `format` is the marker itself.
class QuillmateTimeZone final : public QuillmateLangNode {
  public:
    explicit QuillmateTimeZone(std::string format);
    const std::string& format() const noexcept { return format_; }

    std::string unevaluated() const override;
    QuillmateLangEvaluationResult evaluate(QuillmateLangEvaluationContext& context) const override;
    QuillmateLangEvaluationResult evaluate_initializations(
        QuillmateLangEvaluationContext& context) const override;
    boost::json::value to_json(boost::json::storage_ptr storage) const override;

  private:
    std::string format_;
};

// "{(...)}": date settings changed inside it hold only inside it.
class QuillmateLangDateBundle final : public QuillmateLangNode {
  public:
    QuillmateLangDateBundle(std::string text, QuillmateLangNodePtr inner);
    const std::string& text() const noexcept { return text_; }
    const QuillmateLangNode& inner() const noexcept { return *inner_; }

    bool is_evaluatable(QuillmateLangEvaluationContext& context) const override;
    std::string unevaluated() const override;
    QuillmateLangEvaluationResult evaluate(QuillmateLangEvaluationContext& context) const override;
    QuillmateLangEvaluationResult evaluate_initializations(
        QuillmateLangEvaluationContext& context) const override;
    boost::json::value to_json(boost::json::storage_ptr storage) const override;
    bool is_supported_for(QuillmatePlatform platform) const override;

  private:
    std::string text_;
    QuillmateLangNodePtr inner_;
};

// ---- Variables, clipboards and calculations ---------------------------------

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

// ---- Input forms -------------------------------------------------------------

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

// ---- Text functions ----------------------------------------------------------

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

// "{/Name argument}": the argument is template text compiled into a tree
// (an empty literal when the marker has none).
template <QuillmateTextFunction function>
class QuillmateTextFunctionNode final : public QuillmateLangNode {
  public:
    explicit QuillmateTextFunctionNode(QuillmateLangNodePtr argument);
    const QuillmateLangNode& argument() const noexcept { return *argument_; }

    // "{/Name u}" with u the argument's marker text, or "{/Name}" when u is
    // empty.
    bool is_evaluatable(QuillmateLangEvaluationContext& context) const override;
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

// ---- Shared pieces ------------------------------------------------------------

// The text-function marker around an argument's marker text: "{/Name text}",
// or "{/Name}" for empty text.
std::string text_function_marker(std::string_view marker_name, std::string_view argument_text);

// The JSON form of a text field's line count: the digits as a number from 1
// to the largest 32-bit value. No digits, and a count of 0, read as 1 (one
// line); a count too large for 32 bits is written as that largest value, so
// no marker text can make the conversion fail.
std::int32_t json_number_of_lines(std::string_view digits) noexcept;

// The "repeat_count" and "key" members of a key marker's JSON form.
struct KeyStrokeParts {
    std::int64_t repeat_count;
    std::string_view key;
};
KeyStrokeParts key_stroke_parts(std::string_view marker) noexcept;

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

}  // namespace quillmate::internal
