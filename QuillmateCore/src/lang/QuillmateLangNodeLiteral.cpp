// Literal text and sequences: construction, JSON form and evaluation.
#include "lang/QuillmateLangNodeLiteral.h"
#include <fmt/format.h>
#include <optional>
#include <vector>
#include "lang/QuillmateLangJSONChecks.h"

#include <boost/json/array.hpp>

namespace quillmate::internal {

QuillmateLangNodePtr empty_literal_if_absent(QuillmateLangNodePtr node) {
    if (node)
        return node;
    return std::make_unique<QuillmateLangLiteral>(std::string_view());
}

QuillmateLangLiteral::QuillmateLangLiteral(std::string_view text) : text_(text) {}

std::string QuillmateLangLiteral::unevaluated() const {
    return text_;
}

boost::json::value QuillmateLangLiteral::to_json(boost::json::storage_ptr storage) const {
    auto object = node_object("QuillmateLangLiteral", 1, storage);
    object.emplace("text", text_);
    return object;
}

QuillmateLangSequence::QuillmateLangSequence(QuillmateLangNodeList nodes)
    : nodes_(std::move(nodes)) {}

std::string QuillmateLangSequence::unevaluated() const {
    std::string text;
    for (const auto& node : nodes_) {
        if (node)
            text += node->unevaluated();
    }
    return text;
}

boost::json::value QuillmateLangSequence::to_json(boost::json::storage_ptr storage) const {
    auto object = node_object("QuillmateLangSequence", 1, storage);
    boost::json::array nodes(storage);
    nodes.reserve(nodes_.size());
    for (const auto& node : nodes_) {
        if (node)
            nodes.push_back(node->to_json(storage));
    }
    object.emplace("nodes", std::move(nodes));
    return object;
}

bool QuillmateLangSequence::is_supported_for(QuillmatePlatform platform) const {
    if (!is_known_platform(platform))
        return false;
    for (const auto& node : nodes_) {
        if (node && !node->is_supported_for(platform))
            return false;
    }
    return true;
}

QuillmateLangEvaluationResult QuillmateLangLiteral::evaluate(
    QuillmateLangEvaluationContext& context) const {
    return produce_text(context, text_);
}

QuillmateLangEvaluationResult QuillmateLangLiteral::evaluate_initializations(
    QuillmateLangEvaluationContext& context) const {
    return produce_text(context, text_);
}

bool QuillmateLangSequence::is_evaluatable(QuillmateLangEvaluationContext& context) const {
    for (const auto& node : nodes_) {
        if (node && !node->is_evaluatable(context))
            return false;
    }
    return true;
}

// The children advance `output_offset` themselves, in text order, so it
// always equals the length of what precedes the next child.
QuillmateLangEvaluationResult QuillmateLangSequence::evaluate(
    QuillmateLangEvaluationContext& context) const {
    auto result = make_result(context, {});
    for (const auto& node : nodes_) {
        if (node)
            result.append(node->evaluate(context));
    }
    return result;
}

// A preview shows the final text of every child that needs no answer and
// has no side effect; otherwise each child gives its markers back.
QuillmateLangEvaluationResult QuillmateLangSequence::evaluate_initializations(
    QuillmateLangEvaluationContext& context) const {
    auto result = make_result(context, {});
    for (const auto& node : nodes_) {
        if (!node)
            continue;
        if (context.preview && node->is_evaluatable(context))
            result.append(node->evaluate(context));
        else
            result.append(node->evaluate_initializations(context));
    }
    return result;
}

namespace lang_json {

namespace {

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

}  // namespace

std::optional<std::string> literal_text_from_json(std::string_view kind,
                                                  const boost::json::object& object,
                                                  const std::string& path, Placement placement) {
    if (kind == "QuillmateLangSequence")
        return sequence_text(object, path, placement);
    if (kind == "QuillmateLangLiteral") {
        std::string out;
        append_literal(out, string_member(object, path, "text"), {}, placement);
        return out;
    }
    return std::nullopt;
}

// A sequence's nodes are verified by the walk over the tree, which reaches
// them from the root.
bool verify_literal_json(std::string_view kind, const boost::json::object& object,
                         const std::string& path, std::string& lines) {
    if (kind != "QuillmateLangLiteral")
        return false;
    lines += expect_strings(object, path, {"text"});
    return true;
}

}  // namespace lang_json

}  // namespace quillmate::internal
