// Template text rebuilt from the JSON form of a tree. The conversion works on
// the JSON value directly; it builds no nodes and evaluates nothing.
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <boost/json/array.hpp>
#include <boost/json/monotonic_resource.hpp>
#include <boost/json/object.hpp>

#include "lang/QuillmateLangFragments.h"
#include "lang/QuillmateLangJSON.h"
#include "lang/QuillmateLangJSONChecks.h"
#include "support/QuillmateLog.h"
#include "support/TextCodecs.h"
#include "support/Utf.h"

namespace quillmate {
namespace {

using namespace internal::lang_json;

constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

// Why a node cannot be read, with the member's location. Thrown only inside
// this file and caught by the conversion's entry point.
struct UnreadableNode {
    std::string reason;
};

// Throws a check's line (without its line feed) when there is one.
void require(std::string line) {
    if (line.empty())
        return;
    if (line.back() == '\n')
        line.pop_back();
    throw UnreadableNode{std::move(line)};
}

std::string_view string_member(const boost::json::object& object, std::string_view path,
                               std::string_view key) {
    require(expect_strings(object, path, {key}));
    return object.at(key).get_string();
}

bool boolean_member(const boost::json::object& object, std::string_view path,
                    std::string_view key) {
    require(expect_booleans(object, path, {key}));
    return object.at(key).get_bool();
}

const boost::json::object& object_of(const boost::json::value& value, std::string_view path) {
    if (!value.is_object())
        throw UnreadableNode{fmt::format("{} is not an object", path)};
    return value.get_object();
}

const boost::json::array& array_member(const boost::json::object& object, std::string_view path,
                                       std::string_view key) {
    const boost::json::value* member = object.if_contains(key);
    if (member == nullptr)
        throw UnreadableNode{fmt::format("{}/{} array expected", path, key)};
    if (!member->is_array())
        throw UnreadableNode{fmt::format("{}/{} is not an array", path, key)};
    return member->get_array();
}

// Where a node's text goes: at the top of the template, or inside another
// marker (an argument, a default, a bundle), where every brace that is not
// escaped counts towards the depth of the enclosing marker.
enum class Placement { top_level, nested };

// Appends literal text so that it reads back as the same literal. The parser
// resolves "{." and ".}" to lone braces at the edges of literals; written
// back bare, such a brace could join its neighbours into a marker ("{" and
// "tab}" into a key stroke) or close the enclosing marker early, so it gets
// its escape again where that would happen. A brace inside a literal is left
// as written: a caller may put markup there on purpose.
void append_literal(std::string& out, std::string_view text, std::string_view following,
                    Placement placement) {
    if (text.empty())
        return;
    if (text.front() == '}' && !out.empty() &&
        (out.back() == '.' || placement == Placement::nested)) {
        out += '.';
    }
    out += text;
    if (text.back() != '{')
        return;
    bool escape = placement == Placement::nested || following.starts_with('.');
    if (!escape && !following.empty()) {
        const std::string probe = "{" + std::string(following);
        escape = !internal::find_marker_end(probe).empty();
    }
    if (escape)
        out += '.';
}

std::string node_text(const boost::json::value& node, const std::string& path, Placement placement);

// The text of a node below the root, or no value when it cannot be read: the
// node is then left out with a warning, and its parent keeps everything else
// (one unknown or damaged node must not lose the whole template).
std::optional<std::string> nested_node_text(const boost::json::value& node, const std::string& path,
                                            Placement placement) {
    try {
        return node_text(node, path, placement);
    } catch (const UnreadableNode& unreadable) {
        QM_LOG_WARN("converting JSON to Quillmate lang failed with error: {}; the node is left out",
                    unreadable.reason);
        return std::nullopt;
    }
}

// The text of a node member that may be absent (or null): empty then, and
// empty when it cannot be read.
std::string optional_node_text(const boost::json::object& object, const std::string& path,
                               std::string_view key) {
    const boost::json::value* member = object.if_contains(key);
    if (member == nullptr || member->is_null())
        return {};
    return nested_node_text(*member, fmt::format("{}/{}", path, key), Placement::nested)
        .value_or(std::string{});
}

std::string sequence_text(const boost::json::object& object, const std::string& path,
                          Placement placement) {
    if (!object.contains("nodes"))
        return {};
    const boost::json::array& nodes = array_member(object, path, "nodes");

    // Every child's text first: whether a literal's edge brace needs its
    // escape depends on the text that follows it.
    struct Piece {
        std::string text;
        bool is_literal;
    };
    std::vector<Piece> pieces;
    pieces.reserve(nodes.size());
    for (std::size_t index = 0; index < nodes.size(); ++index) {
        const std::string node_path = fmt::format("{}/nodes/{}", path, index);
        const boost::json::value* kind =
            nodes[index].is_object() ? nodes[index].get_object().if_contains("kind") : nullptr;
        const bool is_literal =
            kind != nullptr && kind->is_string() && kind->get_string() == "QuillmateLangLiteral";
        if (is_literal) {
            // A literal's own text, unescaped: its escapes depend on what follows.
            const boost::json::value* text = nodes[index].get_object().if_contains("text");
            if (text != nullptr && text->is_string()) {
                pieces.push_back({std::string(text->get_string()), true});
                continue;
            }
        }
        if (auto text = nested_node_text(nodes[index], node_path, placement)) {
            pieces.push_back({std::move(*text), false});
        }
    }

    std::string out;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (!pieces[i].is_literal) {
            out += pieces[i].text;
            continue;
        }
        std::string following;
        if (pieces[i].text.ends_with('{') && placement == Placement::top_level) {
            for (std::size_t j = i + 1; j < pieces.size(); ++j)
                following += pieces[j].text;
        }
        append_literal(out, pieces[i].text, following, placement);
    }
    return out;
}

// "{{", the variable and "=" when the field assigns one, "?" and the label.
std::string field_opening(const boost::json::object& object, std::string_view path) {
    std::string out = "{{";
    if (boolean_member(object, path, "assign_to_variable")) {
        out.append(string_member(object, path, "variable_name")).append("=");
    }
    out.append("?").append(string_member(object, path, "label_name"));
    return out;
}

// "<default>" when the field uses its default value.
std::string default_part(const boost::json::object& object, const std::string& path) {
    if (!boolean_member(object, path, "use_default_value"))
        return {};
    const boost::json::value* value = object.if_contains("default_value");
    if (value == nullptr || value->is_null())
        return {};
    const auto text = nested_node_text(*value, path + "/default_value", Placement::nested);
    if (!text)
        return {};
    return "<" + *text + ">";
}

std::string text_field_text(const boost::json::object& object, const std::string& path) {
    std::string out = field_opening(object, path);
    require(expect_integers(object, path, {"number_of_lines"}));
    const boost::json::value& lines = object.at("number_of_lines");
    if (lines.is_uint64()) {
        out += fmt::format("//#{}", lines.get_uint64());
    } else if (lines.get_int64() > 1) {
        out += fmt::format("//#{}", lines.get_int64());
    }
    if (object.contains("choices_text")) {
        const std::string_view choices_text = string_member(object, path, "choices_text");
        if (!choices_text.empty())
            out.append("(").append(choices_text).append(")");
    }
    return out + default_part(object, path) + "}}";
}

std::string option_text(const boost::json::object& object, const std::string& path) {
    std::string out = field_opening(object, path);
    const std::string_view selected = string_member(object, path, "selected_value");
    const std::string_view unselected = string_member(object, path, "unselected_value");
    // Without a label the parser reads the values without escapes.
    if (string_member(object, path, "label_name").empty()) {
        out += fmt::format("(1:{}|0:{})", selected, unselected);
    } else {
        out += fmt::format("(1:{}|0:{})", escape_for_quillmate_lang(selected),
                           escape_for_quillmate_lang(unselected));
    }
    return out + default_part(object, path) + "}}";
}

std::string alternatives_text(const boost::json::object& object, const std::string& path) {
    std::string out = field_opening(object, path);
    const boost::json::array& choices = array_member(object, path, "choices");
    out += "(";
    for (std::size_t index = 0; index < choices.size(); ++index) {
        const std::string item_path = fmt::format("{}/choices/{}", path, index);
        const boost::json::object& item = object_of(choices[index], item_path);
        const std::string choice =
            escape_for_quillmate_lang(string_member(item, item_path, "choice"));
        const std::string output =
            escape_for_quillmate_lang(string_member(item, item_path, "output_value"));
        const bool uses_output = boolean_member(item, item_path, "use_output_value");
        if (index > 0)
            out += "|";
        out += choice;
        if (uses_output && output != choice)
            out.append(":").append(output);
    }
    if (string_member(object, path, "style") == "combobox") {
        out += choices.empty() ? "..." : "|...";
    }
    out += ")";
    return out + default_part(object, path) + "}}";
}

std::string node_text(const boost::json::value& node, const std::string& path,
                      Placement placement) {
    const boost::json::object& object = object_of(node, path);
    const std::string_view kind = string_member(object, path, "kind");

    if (kind == "QuillmateLangSequence")
        return sequence_text(object, path, placement);
    if (kind == "QuillmateLangLiteral") {
        std::string out;
        append_literal(out, string_member(object, path, "text"), {}, placement);
        return out;
    }
    if (kind == "QuillmateClipboard" || kind == "QuillmatePasteClipboard" ||
        kind == "QuillmateKeyStroke" || kind == "QuillmateDelay") {
        return std::string(string_member(object, path, "text"));
    }
    if (kind == "QuillmateLangDateBundle" || kind == "QuillmateLangCodeBundle") {
        // The marker as written; a bundle without it is rebuilt from its content.
        if (const boost::json::value* text = object.if_contains("text");
            text != nullptr && text->is_string()) {
            return std::string(text->get_string());
        }
        const bool date = kind == "QuillmateLangDateBundle";
        return std::string(date ? "{(" : "{[") + optional_node_text(object, path, "inner") +
               (date ? ")}" : "]}");
    }
    if (kind == "QuillmateRefDate" || kind == "QuillmateICURefDate" ||
        kind == "QuillmateTimeZone") {
        return std::string(string_member(object, path, "format"));
    }
    if (kind == "QuillmateCursorPosition")
        return "{^}";
    if (kind == "QuillmateInputFieldHeading") {
        return fmt::format("{{{{?*{}*}}}}", string_member(object, path, "text"));
    }
    if (kind == "QuillmateInputFieldDescription") {
        return fmt::format("{{{{?_{}_}}}}", string_member(object, path, "text"));
    }
    if (kind == "QuillmateInputFieldSeparator")
        return "{{?--}}";
    if (kind == "QuillmateInputFieldText")
        return text_field_text(object, path);
    if (kind == "QuillmateInputFieldOption")
        return option_text(object, path);
    if (kind == "QuillmateInputFieldAlternatives")
        return alternatives_text(object, path);
    if (kind == "QuillmateVariableAssignment") {
        const std::string_view name = string_member(object, path, "variable_name");
        return fmt::format("{{{{{}={}}}}}", name, optional_node_text(object, path, "argument"));
    }
    if (kind == "QuillmateVariableEvaluation") {
        return fmt::format("{{{{{}}}}}", string_member(object, path, "variable_name"));
    }
    if (kind == "QuillmateCalculation") {
        const std::string argument = optional_node_text(object, path, "argument");
        const std::string_view name = string_member(object, path, "variable_name");
        if (name.empty())
            return fmt::format("{{{{#{}}}}}", argument);
        return fmt::format("{{{{{}=#{}}}}}", name, argument);
    }
    if (kind == "QuillmateNestedAbbreviation") {
        return fmt::format("{{\"{}\"}}", string_member(object, path, "abbreviation"));
    }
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
    if (const auto name = internal::text_function_name_for_kind(kind)) {
        const std::string argument = optional_node_text(object, path, "argument");
        if (argument.empty())
            return fmt::format("{{/{}}}", *name);
        return fmt::format("{{/{} {}}}", *name, argument);
    }
    throw UnreadableNode{fmt::format("{}/kind names no node: {}", path, kind)};
}

}  // namespace

namespace internal {

std::expected<std::string, std::string> quillmate_lang_text_from_json(
    const boost::json::value& node) {
    try {
        return node_text(node, "", Placement::top_level);
    } catch (const UnreadableNode& unreadable) {
        return std::unexpected(unreadable.reason);
    }
}

}  // namespace internal

std::optional<std::string> quillmate_lang_from_json_value(const boost::json::value& node) {
    auto text = internal::quillmate_lang_text_from_json(node);
    if (text)
        return std::move(*text);
    QM_LOG_ERROR("converting JSON to Quillmate lang failed with error: {}", text.error());
    return std::nullopt;
}

std::expected<std::string, std::string> quillmate_lang_from_json_string(std::string_view json) {
    if (!internal::is_valid_utf8(json)) {
        QM_LOG_ERROR("invalid input JSON: invalid UTF8 input encoding");
        return std::unexpected("invalid UTF8 input encoding");
    }
    if (json.starts_with(byte_order_mark)) {
        QM_LOG_ERROR("invalid input JSON: UTF8 begins with BOM");
        return std::unexpected("invalid UTF8 input begins with BOM");
    }
    boost::json::monotonic_resource arena(1024);
    const boost::json::value document = parse_quillmate_lang_json(json, &arena);
    std::string lines = verify_quillmate_lang_json_value(document, "");
    if (!lines.empty()) {
        QM_LOG_ERROR("invalid input JSON:\n{}", lines);
        return std::unexpected(std::move(lines));
    }
    std::optional<std::string> text = quillmate_lang_from_json_value(document);
    if (!text) {
        QM_LOG_ERROR("cannot parse input JSON");
        return std::unexpected("cannot parse input JSON");
    }
    return std::move(*text);
}

}  // namespace quillmate
