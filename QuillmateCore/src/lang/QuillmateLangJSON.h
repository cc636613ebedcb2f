#pragma once
// The JSON form of template trees: writing a text's tree, reading JSON text,
// verifying a document with located messages, and turning a document back
// into template text.
//
// A document is a root object of kind "QuillmateLangSequence" whose "nodes"
// hold one object per top-level node, each led by its "kind". Nodes holding
// other nodes ("argument", "default_value", "inner") nest their objects.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <boost/json/storage_ptr.hpp>
#include <boost/json/value.hpp>

#include "support/QuillmateError.h"

namespace quillmate {

// The root object for a template text. Text without "{" and without U+21A9
// is not compiled: it becomes one literal.
boost::json::value quillmate_lang_to_json_value(std::string_view text,
                                                boost::json::storage_ptr storage);

// The same document as compact JSON text.
std::string quillmate_lang_to_json_string(std::string_view text);

// Parses JSON text (at most 32 levels deep, comments and trailing commas
// allowed, invalid UTF-8 refused). A parse error is logged and gives a JSON
// string holding the parser's message, which the verifier refuses as "not an
// object".
boost::json::value parse_quillmate_lang_json(std::string_view json,
                                             boost::json::storage_ptr storage);

// One line per problem, each beginning with `path` and the member's location
// and ending with a line feed; empty when the document is valid. The root and
// its top-level nodes are verified; a node held by another node (in
// "argument", "default_value", "inner") need only be an object where its
// parent's kind asks for one, since the conversion leaves out a nested node it
// cannot read. Logs nothing, never throws for any JSON input.
std::string verify_quillmate_lang_json_value(const boost::json::value& document,
                                             std::string_view path);

// Parses and verifies; the parser's message when the text does not parse.
std::string verify_quillmate_lang_json_string(std::string_view json);

// The template text of a node and everything below it. A node below it that
// cannot be read (an unknown kind, a missing or mistyped member) is left out
// with a logged warning, and the rest is kept; only a node that cannot be read
// itself gives no value (logged).
std::optional<std::string> quillmate_lang_from_json_value(const boost::json::value& node);

// Checks the encoding, parses, verifies and converts. The error carries the
// reason: the encoding problem, the verifier's lines, or that the document
// could not be converted.
QuillmateResult<std::string> quillmate_lang_from_json_string(std::string_view json);

namespace internal {

// The kinds a node in "nodes" may have, in the order the verifier lists them.
std::span<const std::string_view> top_level_node_kinds() noexcept;

// The languages an inline script may name.
std::span<const std::string_view> script_languages() noexcept;

// The text of a node, or the located reason why it cannot be read.
QuillmateResult<std::string> quillmate_lang_text_from_json(const boost::json::value& node);

}  // namespace internal

}  // namespace quillmate
