#include <vector>

#include <fmt/format.h>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "lang/QuillmateLangJSON.h"
#include "lang/QuillmateLangJSONChecks.h"

namespace quillmate {
namespace {

using namespace internal::lang_json;

constexpr std::string_view sequence_kind = "QuillmateLangSequence";
constexpr std::array<std::string_view, 1> root_kinds{sequence_kind};

bool contains_brace(std::string_view text) noexcept {
    return text.find_first_of("{}") != std::string_view::npos;
}

class TreeVerifier {
  public:
    std::string take_lines() { return std::move(lines_); }

    void verify_root(const boost::json::value& document, std::string_view path) {
        if (!document.is_object()) {
            add(fmt::format("{}/ is not an object\n", path));
            return;
        }
        const boost::json::object& root = document.get_object();
        add(expect_one_of(root, path, "kind", root_kinds, true));
        verify_nodes(root, path);
    }

  private:
    void add(std::string line) { lines_ += line; }

    void verify_nodes(const boost::json::object& sequence, std::string_view path) {
        const boost::json::value* nodes = sequence.if_contains("nodes");
        if (nodes == nullptr) {
            add(fmt::format("{}/nodes array expected\n", path));
            return;
        }
        if (!nodes->is_array()) {
            add(fmt::format("{}/nodes is not an array\n", path));
            return;
        }
        std::size_t index = 0;
        for (const boost::json::value& node : nodes->get_array()) {
            verify_node(node, fmt::format("{}/nodes/{}", path, index++),
                        internal::top_level_node_kinds());
        }
    }

    void verify_node(const boost::json::value& node, const std::string& path,
                     std::span<const std::string_view> allowed_kinds) {
        if (!node.is_object()) {
            add(fmt::format("{} is not an object\n", path));
            return;
        }
        const boost::json::object& object = node.get_object();
        const std::string kind_line = expect_one_of(object, path, "kind", allowed_kinds, true);
        add(kind_line);
        if (!kind_line.empty())
            return;
        verify_members(object, object.at("kind").get_string(), path);
    }

    // A member holding another node ("argument", "default_value", "inner")
    // is checked only for its type, by the checks of its parent's kind: the
    // conversion leaves out a nested node it cannot read, so what the format
    // allows there is not refused here.
    void verify_members(const boost::json::object& object, std::string_view kind,
                        const std::string& path) {
        if (kind == sequence_kind) {
            verify_nodes(object, path);
        } else if (kind == "QuillmateLangLiteral" || kind == "QuillmatePasteClipboard" ||
                   kind == "QuillmateInputFieldHeading" ||
                   kind == "QuillmateInputFieldDescription") {
            add(expect_strings(object, path, {"text"}));
        } else if (kind == "QuillmateClipboard") {
            add(expect_strings(object, path, {"clipboard_name", "text"}));
        } else if (kind == "QuillmateRefDate" || kind == "QuillmateICURefDate" ||
                   kind == "QuillmateTimeZone") {
            add(expect_strings(object, path, {"format"}));
        } else if (kind == "QuillmateKeyStroke") {
            add(expect_strings(object, path, {"text", "key"}));
            add(expect_integers(object, path, {"repeat_count"}));
        } else if (kind == "QuillmateDelay") {
            verify_delay(object, path);
        } else if (kind == "QuillmateInputFieldText") {
            verify_text_field(object, path);
        } else if (kind == "QuillmateInputFieldOption") {
            add(expect_strings(
                object, path,
                {"label_name", "selected_value", "unselected_value", "variable_name"}));
            add(expect_booleans(object, path, {"assign_to_variable", "use_default_value"}));
            add(expect_optional_objects(object, path, {"default_value"}));
        } else if (kind == "QuillmateInputFieldAlternatives") {
            verify_alternatives(object, path);
        } else if (kind == "QuillmateVariableAssignment") {
            add(expect_strings(object, path, {"variable_name"}));
            add(expect_present(object, path, {"argument"}));
        } else if (kind == "QuillmateVariableEvaluation") {
            add(expect_strings(object, path, {"variable_name"}));
        } else if (kind == "QuillmateNestedAbbreviation") {
            add(expect_strings(object, path, {"abbreviation"}));
            const boost::json::value* abbreviation = object.if_contains("abbreviation");
            if (abbreviation != nullptr && abbreviation->is_string() &&
                contains_brace(abbreviation->get_string())) {
                add(fmt::format("{}/abbreviation must not contain '{{' or '}}'\n", path));
            }
        } else if (kind == "QuillmateCalculation") {
            add(expect_strings(object, path, {"variable_name"}));
            add(expect_objects(object, path, {"argument"}));
        } else if (kind == "QuillmateInlineScript") {
            add(expect_one_of(object, path, "lang", internal::script_languages(), true));
            add(expect_strings(object, path, {"code"}));
        } else if (kind == "QuillmateAssetInclude") {
            verify_asset_include(object, path);
        } else if (kind == "QuillmateLangDateBundle" || kind == "QuillmateLangCodeBundle") {
            // Nothing is required: without its marker text a bundle is
            // rebuilt from its content.
        } else if (internal::text_function_name_for_kind(kind)) {
            add(expect_objects(object, path, {"argument"}));
        }
    }

    void verify_delay(const boost::json::object& object, const std::string& path) {
        add(expect_strings(object, path, {"text"}));
        const boost::json::value* text = object.if_contains("text");
        if (text == nullptr || !text->is_string())
            return;
        const std::string_view marker = text->get_string();
        if (!marker.starts_with("{delay:") || !marker.ends_with("}") || marker.size() <= 8) {
            add(fmt::format("{}/text must have the form {{delay:<duration>}}\n", path));
        }
    }

    void verify_text_field(const boost::json::object& object, const std::string& path) {
        add(expect_strings(object, path, {"label_name", "variable_name"}));
        add(expect_booleans(object, path, {"assign_to_variable", "use_default_value"}));
        add(expect_integers(object, path, {"number_of_lines"}));
        add(expect_optional_objects(object, path, {"default_value"}));
        const boost::json::value* lines = object.if_contains("number_of_lines");
        if (lines != nullptr && lines->is_int64() && lines->get_int64() < 1) {
            add(fmt::format("{}/number_of_lines must be >= 1\n", path));
        }
        // Written only for a field with a parenthesised text.
        if (object.contains("choices_text"))
            add(expect_strings(object, path, {"choices_text"}));
    }

    void verify_alternatives(const boost::json::object& object, const std::string& path) {
        add(expect_strings(
            object, path,
            {"label_name", "variable_name", "style", "output_type", "multiple_choice_separator"}));
        add(expect_booleans(object, path,
                            {"assign_to_variable", "allow_multiple_choice", "use_default_value"}));
        add(expect_optional_objects(object, path, {"default_value"}));
        const boost::json::value* choices = object.if_contains("choices");
        if (choices == nullptr) {
            add(fmt::format("{}/choices array expected\n", path));
        } else if (!choices->is_array()) {
            add(fmt::format("{}/choices is not an array\n", path));
        } else {
            std::size_t index = 0;
            for (const boost::json::value& choice : choices->get_array()) {
                const std::string choice_path = fmt::format("{}/choices/{}", path, index++);
                if (!choice.is_object()) {
                    add(fmt::format("{} is not an object\n", choice_path));
                    continue;
                }
                add(expect_strings(choice.get_object(), choice_path, {"choice", "output_value"}));
                add(expect_booleans(choice.get_object(), choice_path, {"use_output_value"}));
            }
        }
    }

    void verify_asset_include(const boost::json::object& object, const std::string& path) {
        add(expect_non_empty_strings(object, path, {"path"}));
        const boost::json::value* asset_path = object.if_contains("path");
        if (asset_path == nullptr || !asset_path->is_string())
            return;
        const std::string_view text = asset_path->get_string();
        if (text.find('/') == std::string_view::npos) {
            add(fmt::format("{}/path must contain a '/' separator\n", path));
        }
        if (contains_brace(text)) {
            add(fmt::format("{}/path must not contain '{{' or '}}'\n", path));
        }
    }

    std::string lines_;
};

}  // namespace

std::string verify_quillmate_lang_json_value(const boost::json::value& document,
                                             std::string_view path) {
    TreeVerifier verifier;
    verifier.verify_root(document, path);
    return verifier.take_lines();
}

}  // namespace quillmate
