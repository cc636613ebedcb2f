// Template text rebuilt from the JSON form of a tree. The conversion works on
// the JSON value directly; it builds no nodes and evaluates nothing. Each
// node family turns its own kinds back into text (QuillmateLangNode<Family>);
// this file holds what they share and the dispatch on "kind".
#include <optional>
#include <utility>

#include <fmt/format.h>
#include <boost/json/monotonic_resource.hpp>

#include "lang/QuillmateLangFragments.h"
#include "lang/QuillmateLangJSON.h"
#include "lang/QuillmateLangJSONChecks.h"
#include "lang/QuillmateLangJSONRead.h"
#include "lang/QuillmateLangNodes.h"
#include "support/QuillmateLog.h"
#include "support/Utf.h"

namespace quillmate {

namespace internal::lang_json {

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

namespace {

using FamilyText = std::optional<std::string> (*)(std::string_view kind,
                                                  const boost::json::object& object,
                                                  const std::string& path, Placement placement);

// Every family's reader; each answers only for its own kinds.
constexpr FamilyText family_texts[] = {
    literal_text_from_json,     application_text_from_json,   nested_text_from_json,
    date_time_text_from_json,   variables_text_from_json,     calculation_text_from_json,
    input_field_text_from_json, text_function_text_from_json,
};

}  // namespace

std::string node_text(const boost::json::value& node, const std::string& path,
                      Placement placement) {
    const boost::json::object& object = object_of(node, path);
    const std::string_view kind = string_member(object, path, "kind");
    for (const FamilyText family_text : family_texts) {
        if (auto text = family_text(kind, object, path, placement))
            return std::move(*text);
    }
    throw UnreadableNode{fmt::format("{}/kind names no node: {}", path, kind)};
}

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

std::string bundle_text(const boost::json::object& object, const std::string& path,
                        std::string_view open, std::string_view close) {
    if (const boost::json::value* text = object.if_contains("text");
        text != nullptr && text->is_string()) {
        return std::string(text->get_string());
    }
    return std::string(open) + optional_node_text(object, path, "inner") + std::string(close);
}

bool contains_brace(std::string_view text) noexcept {
    return text.find_first_of("{}") != std::string_view::npos;
}

}  // namespace internal::lang_json

namespace internal {

QuillmateResult<std::string> quillmate_lang_text_from_json(const boost::json::value& node) {
    try {
        return lang_json::node_text(node, "", lang_json::Placement::top_level);
    } catch (const lang_json::UnreadableNode& unreadable) {
        return make_error(QuillmateErrorCode::invalid_argument, unreadable.reason);
    }
}

}  // namespace internal

std::optional<std::string> quillmate_lang_from_json_value(const boost::json::value& node) {
    auto text = internal::quillmate_lang_text_from_json(node);
    if (text)
        return std::move(*text);
    QM_LOG_ERROR("converting JSON to Quillmate lang failed with error: {}", text.error().message);
    return std::nullopt;
}

QuillmateResult<std::string> quillmate_lang_from_json_string(std::string_view json) {
    if (!internal::is_valid_utf8(json)) {
        QM_LOG_ERROR("invalid input JSON: invalid UTF8 input encoding");
        return make_error(QuillmateErrorCode::invalid_argument, "invalid UTF8 input encoding");
    }
    if (json.starts_with(internal::utf8_byte_order_mark)) {
        QM_LOG_ERROR("invalid input JSON: UTF8 begins with BOM");
        return make_error(QuillmateErrorCode::invalid_argument,
                          "invalid UTF8 input begins with BOM");
    }
    boost::json::monotonic_resource arena(1024);
    const boost::json::value document = parse_quillmate_lang_json(json, &arena);
    std::string lines = verify_quillmate_lang_json_value(document, "");
    if (!lines.empty()) {
        QM_LOG_ERROR("invalid input JSON:\n{}", lines);
        return make_error(QuillmateErrorCode::invalid_argument, std::move(lines));
    }
    std::optional<std::string> text = quillmate_lang_from_json_value(document);
    if (!text) {
        QM_LOG_ERROR("cannot parse input JSON");
        return make_error(QuillmateErrorCode::invalid_argument, "cannot parse input JSON");
    }
    return std::move(*text);
}

}  // namespace quillmate
