#include <vector>

#include <fmt/format.h>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "lang/QuillmateLangJSON.h"
#include "lang/QuillmateLangJSONChecks.h"
#include "lang/QuillmateLangNodes.h"

namespace quillmate {
namespace {

using namespace internal::lang_json;

constexpr std::string_view verify_sequence_kind = "QuillmateLangSequence";
constexpr std::array<std::string_view, 1> root_kinds{verify_sequence_kind};

using FamilyVerifier = bool (*)(std::string_view kind, const boost::json::object& object,
                                const std::string& path, std::string& lines);

// Every family's checks; each answers only for its own kinds.
constexpr FamilyVerifier family_verifiers[] = {
    verify_literal_json,     verify_application_json,   verify_nested_json,
    verify_date_time_json,   verify_variables_json,     verify_calculation_json,
    verify_input_field_json, verify_text_function_json,
};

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
    // allows there is not refused here. Each family checks its own kinds.
    void verify_members(const boost::json::object& object, std::string_view kind,
                        const std::string& path) {
        if (kind == verify_sequence_kind) {
            verify_nodes(object, path);
            return;
        }
        for (const FamilyVerifier verify_family : family_verifiers) {
            if (verify_family(kind, object, path, lines_))
                return;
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
