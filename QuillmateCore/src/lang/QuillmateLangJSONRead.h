#pragma once
// What every node family needs to read its JSON form back: the typed member
// readers of the text conversion, the text of nested nodes, and the way a
// node that cannot be read is reported. The conversion and the verifier
// dispatch on a node's "kind"; each family reads and verifies its own kinds
// (QuillmateLangNode<Family>.h).
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

namespace quillmate::internal::lang_json {

// Why a node cannot be read, with the member's location. Thrown only by the
// text conversion and caught by its entry points.
struct UnreadableNode {
    std::string reason;
};

// Throws a check's line (without its line feed) when there is one.
void require(std::string line);

std::string_view string_member(const boost::json::object& object, std::string_view path,
                               std::string_view key);
bool boolean_member(const boost::json::object& object, std::string_view path, std::string_view key);
const boost::json::object& object_of(const boost::json::value& value, std::string_view path);
const boost::json::array& array_member(const boost::json::object& object, std::string_view path,
                                       std::string_view key);

// Where a node's text goes: at the top of the template, or inside another
// marker (an argument, a default, a bundle), where every brace that is not
// escaped counts towards the depth of the enclosing marker.
enum class Placement { top_level, nested };

// Appends literal text so that it reads back as the same literal; `following`
// is the text written after it.
void append_literal(std::string& out, std::string_view text, std::string_view following,
                    Placement placement);

// The text of a node and everything below it; throws UnreadableNode when the
// node itself cannot be read.
std::string node_text(const boost::json::value& node, const std::string& path, Placement placement);

// The text of a node below the root, or no value when it cannot be read: the
// node is then left out with a warning, and its parent keeps everything else.
std::optional<std::string> nested_node_text(const boost::json::value& node, const std::string& path,
                                            Placement placement);

// The text of a node member that may be absent (or null): empty then, and
// empty when it cannot be read.
std::string optional_node_text(const boost::json::object& object, const std::string& path,
                               std::string_view key);

// A bundle's marker as written; a bundle without it is rebuilt from its
// content ("inner") between `open` and `close`.
std::string bundle_text(const boost::json::object& object, const std::string& path,
                        std::string_view open, std::string_view close);

bool contains_brace(std::string_view text) noexcept;

}  // namespace quillmate::internal::lang_json
