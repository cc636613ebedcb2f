#include "lang/QuillmateLangJSON.h"

#include <array>
#include <utility>

#include <boost/json/monotonic_resource.hpp>
#include <boost/json/serialize.hpp>

#include "lang/QuillmateLangFragments.h"
#include "lang/QuillmateLangNodeLiteral.h"
#include "lang/QuillmateLangParser.h"
#include "support/JsonParse.h"
#include "support/QuillmateLog.h"

namespace quillmate {
namespace {

constexpr std::size_t arena_first_block = 1024;

constexpr std::string_view sequence_kind = "QuillmateLangSequence";

constexpr std::array<std::string_view, 44> node_kinds{
    "QuillmateLangLiteral",
    "QuillmateCursorPosition",
    "QuillmateClipboard",
    "QuillmatePasteClipboard",
    "QuillmateRefDate",
    "QuillmateICURefDate",
    "QuillmateTimeZone",
    "QuillmateKeyStroke",
    "QuillmateDelay",
    "QuillmateInputFieldText",
    "QuillmateInputFieldOption",
    "QuillmateInputFieldAlternatives",
    "QuillmateInputFieldHeading",
    "QuillmateInputFieldDescription",
    "QuillmateInputFieldSeparator",
    "QuillmateLangDateBundle",
    "QuillmateLangCodeBundle",
    "QuillmateVariableAssignment",
    "QuillmateVariableEvaluation",
    "QuillmateNestedAbbreviation",
    "QuillmateCalculation",
    "QuillmateInlineScript",
    "QuillmateAssetInclude",
    "QuillmateLowercase",
    "QuillmateUppercase",
    "QuillmateCapital",
    "QuillmateDecodeHtml",
    "QuillmateEncodeHtml",
    "QuillmateLength",
    "QuillmateLeft",
    "QuillmateRight",
    "QuillmateMid",
    "QuillmateRepeat",
    "QuillmateCase",
    "QuillmateReplace",
    "QuillmateRegex",
    "QuillmateChoose",
    "QuillmateCount",
    "QuillmateIndex",
    "QuillmateAny",
    "QuillmateList",
    "QuillmateExtract",
    "QuillmateSort",
    "QuillmateUnicode",
};

constexpr std::array<std::string_view, 8> script_language_names{
    "Python", "Swift", "Ruby", "AppleScript", "JavaScript", "Shell", "Perl", "PHP",
};

boost::json::value single_node_sequence(boost::json::value node,
                                        const boost::json::storage_ptr& storage) {
    boost::json::object root(storage);
    root.reserve(2);
    root.emplace("kind", sequence_kind);
    boost::json::array nodes(storage);
    nodes.push_back(std::move(node));
    root.emplace("nodes", std::move(nodes));
    return root;
}

}  // namespace

namespace internal {

std::span<const std::string_view> top_level_node_kinds() noexcept {
    return node_kinds;
}

std::span<const std::string_view> script_languages() noexcept {
    return script_language_names;
}

}  // namespace internal

boost::json::value quillmate_lang_to_json_value(std::string_view text,
                                                boost::json::storage_ptr storage) {
    if (!string_contains_quillmate_lang(text)) {
        return single_node_sequence(
            internal::QuillmateLangLiteral(text).to_json(storage), storage);
    }
    const QuillmateLangNodePtr root = compile_quillmate_lang(text);
    boost::json::value json = root->to_json(storage);
    const boost::json::value* kind = json.as_object().if_contains("kind");
    if (kind != nullptr && kind->is_string() && kind->get_string() == sequence_kind)
        return json;
    return single_node_sequence(std::move(json), storage);
}

std::string quillmate_lang_to_json_string(std::string_view text) {
    boost::json::monotonic_resource arena(arena_first_block);
    return boost::json::serialize(quillmate_lang_to_json_value(text, &arena));
}

boost::json::value parse_quillmate_lang_json(std::string_view json,
                                             boost::json::storage_ptr storage) {
    auto document = internal::parse_json_text(json, storage);
    if (document)
        return std::move(*document);
    QM_LOG_ERROR("Parsing Quillmate lang JSON failed with error: {}", document.error().message);
    return boost::json::value(boost::json::string_view(document.error().message), storage);
}

std::string verify_quillmate_lang_json_string(std::string_view json) {
    boost::json::monotonic_resource arena(arena_first_block);
    auto document = internal::parse_json_text(json, &arena);
    if (!document) {
        QM_LOG_ERROR("Parsing Quillmate lang JSON failed with error: {}", document.error().message);
        return std::move(document.error().message);
    }
    return verify_quillmate_lang_json_value(*document, "");
}

}  // namespace quillmate
