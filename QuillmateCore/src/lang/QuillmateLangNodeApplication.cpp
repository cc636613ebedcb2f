// Markers that only the program inserting the text can carry out (cursor,
// paste, keys, delays, inline scripts, assets): both passes give the marker
// text back and record where it stands. Code bundles are transparent.
#include "lang/QuillmateLangNodeApplication.h"
#include <fmt/format.h>
#include <optional>
#include "lang/QuillmateLangJSON.h"
#include "lang/QuillmateLangJSONChecks.h"

#include <charconv>

#include "lang/QuillmateLangNodeLiteral.h"

namespace quillmate::internal {

namespace {

// Inline scripts and assets need a program that runs them.
bool supports_scripts(QuillmatePlatform platform) noexcept {
    return platform == QuillmatePlatform::full || platform == QuillmatePlatform::this_library;
}

}  // namespace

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

QuillmateLangEvaluationResult QuillmateCursorPosition::evaluate(
    QuillmateLangEvaluationContext& context) const {
    return emit_marker(context, std::string(marker));
}

QuillmateLangEvaluationResult QuillmateCursorPosition::evaluate_initializations(
    QuillmateLangEvaluationContext& context) const {
    return emit_marker(context, std::string(marker));
}

QuillmateLangEvaluationResult QuillmatePasteClipboard::evaluate(
    QuillmateLangEvaluationContext& context) const {
    return emit_marker(context, std::string(marker));
}

QuillmateLangEvaluationResult QuillmatePasteClipboard::evaluate_initializations(
    QuillmateLangEvaluationContext& context) const {
    return emit_marker(context, std::string(marker));
}

QuillmateLangEvaluationResult QuillmateKeyStroke::evaluate(
    QuillmateLangEvaluationContext& context) const {
    return emit_marker(context, text_);
}

QuillmateLangEvaluationResult QuillmateKeyStroke::evaluate_initializations(
    QuillmateLangEvaluationContext& context) const {
    return emit_marker(context, text_);
}

QuillmateLangEvaluationResult QuillmateDelay::evaluate(
    QuillmateLangEvaluationContext& context) const {
    return emit_marker(context, text_);
}

QuillmateLangEvaluationResult QuillmateDelay::evaluate_initializations(
    QuillmateLangEvaluationContext& context) const {
    return emit_marker(context, text_);
}

// A preview runs nothing with side effects.
bool QuillmateInlineScript::is_evaluatable(QuillmateLangEvaluationContext& context) const {
    return !context.preview;
}

QuillmateLangEvaluationResult QuillmateInlineScript::evaluate(
    QuillmateLangEvaluationContext& context) const {
    return emit_marker(context, unevaluated());
}

QuillmateLangEvaluationResult QuillmateInlineScript::evaluate_initializations(
    QuillmateLangEvaluationContext& context) const {
    return emit_marker(context, unevaluated());
}

bool QuillmateAssetInclude::is_evaluatable(QuillmateLangEvaluationContext& context) const {
    return !context.preview;
}

QuillmateLangEvaluationResult QuillmateAssetInclude::evaluate(
    QuillmateLangEvaluationContext& context) const {
    return emit_marker(context, unevaluated());
}

QuillmateLangEvaluationResult QuillmateAssetInclude::evaluate_initializations(
    QuillmateLangEvaluationContext& context) const {
    return emit_marker(context, unevaluated());
}

bool QuillmateLangCodeBundle::is_evaluatable(QuillmateLangEvaluationContext& context) const {
    return inner_->is_evaluatable(context);
}

QuillmateLangEvaluationResult QuillmateLangCodeBundle::evaluate(
    QuillmateLangEvaluationContext& context) const {
    return inner_->evaluate(context);
}

QuillmateLangEvaluationResult QuillmateLangCodeBundle::evaluate_initializations(
    QuillmateLangEvaluationContext& context) const {
    return inner_->evaluate_initializations(context);
}

namespace lang_json {

namespace {

void verify_delay(const boost::json::object& object, const std::string& path, std::string& lines) {
    lines += expect_strings(object, path, {"text"});
    const boost::json::value* text = object.if_contains("text");
    if (text == nullptr || !text->is_string())
        return;
    const std::string_view marker = text->get_string();
    if (!marker.starts_with("{delay:") || !marker.ends_with("}") || marker.size() <= 8) {
        lines += fmt::format("{}/text must have the form {{delay:<duration>}}\n", path);
    }
}

void verify_asset_include(const boost::json::object& object, const std::string& path,
                          std::string& lines) {
    lines += expect_non_empty_strings(object, path, {"path"});
    const boost::json::value* asset_path = object.if_contains("path");
    if (asset_path == nullptr || !asset_path->is_string())
        return;
    const std::string_view text = asset_path->get_string();
    if (text.find('/') == std::string_view::npos) {
        lines += fmt::format("{}/path must contain a '/' separator\n", path);
    }
    if (contains_brace(text)) {
        lines += fmt::format("{}/path must not contain '{{' or '}}'\n", path);
    }
}

}  // namespace

std::optional<std::string> application_text_from_json(std::string_view kind,
                                                      const boost::json::object& object,
                                                      const std::string& path, Placement) {
    if (kind == "QuillmatePasteClipboard" || kind == "QuillmateKeyStroke" ||
        kind == "QuillmateDelay") {
        return std::string(string_member(object, path, "text"));
    }
    if (kind == "QuillmateLangCodeBundle")
        return bundle_text(object, path, "{[", "]}");
    if (kind == "QuillmateCursorPosition")
        return "{^}";
    if (kind == "QuillmateInlineScript") {
        const std::string_view code = string_member(object, path, "code");
        const std::string_view lang = string_member(object, path, "lang");
        if (code.empty())
            return fmt::format("{{/{}}}", lang);
        return fmt::format("{{/{} {}}}", lang, code);
    }
    if (kind == "QuillmateAssetInclude") {
        return fmt::format("{{{}}}", string_member(object, path, "path"));
    }
    return std::nullopt;
}

bool verify_application_json(std::string_view kind, const boost::json::object& object,
                             const std::string& path, std::string& lines) {
    if (kind == "QuillmatePasteClipboard") {
        lines += expect_strings(object, path, {"text"});
    } else if (kind == "QuillmateKeyStroke") {
        lines += expect_strings(object, path, {"text", "key"});
        lines += expect_integers(object, path, {"repeat_count"});
    } else if (kind == "QuillmateDelay") {
        verify_delay(object, path, lines);
    } else if (kind == "QuillmateInlineScript") {
        lines += expect_one_of(object, path, "lang", script_languages(), true);
        lines += expect_strings(object, path, {"code"});
    } else if (kind == "QuillmateAssetInclude") {
        verify_asset_include(object, path, lines);
    } else if (kind == "QuillmateLangCodeBundle" || kind == "QuillmateCursorPosition") {
        // Nothing is required: without its marker text a bundle is rebuilt
        // from its content.
    } else {
        return false;
    }
    return true;
}

}  // namespace lang_json

}  // namespace quillmate::internal
