#pragma once
// Markers carried out by the program that inserts the text: cursor, paste,
// keys, delays, inline scripts, assets, and code bundles around markers.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lang/QuillmateLangJSONRead.h"
#include "lang/QuillmateLangNode.h"

namespace quillmate::internal {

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

// The "repeat_count" and "key" members of a key marker's JSON form.
struct KeyStrokeParts {
    std::int64_t repeat_count;
    std::string_view key;
};
KeyStrokeParts key_stroke_parts(std::string_view marker) noexcept;

namespace lang_json {

// The template text of a cursor, paste, key, delay, inline-script, asset or
// code-bundle marker, read from its JSON form; no value for a kind of another
// family. Throws UnreadableNode when the node cannot be read.
std::optional<std::string> application_text_from_json(std::string_view kind,
                                                      const boost::json::object& object,
                                                      const std::string& path, Placement placement);

// Appends to `lines` what is wrong with the members of a node of this family;
// false for a kind of another family.
bool verify_application_json(std::string_view kind, const boost::json::object& object,
                             const std::string& path, std::string& lines);

}  // namespace lang_json

}  // namespace quillmate::internal
