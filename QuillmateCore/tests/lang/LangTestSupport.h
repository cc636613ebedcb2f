#pragma once
// Shared helpers of the template-language tests.
#include <cstdio>
#include <string>
#include <string_view>

#include <boost/json.hpp>

#include "lang/QuillmateLangNode.h"

namespace quillmate::test {

// The node's kind without the common prefix, with its children in brackets:
// "LangSequence[LangLiteral,RefDate]", "Uppercase(LangLiteral)", a default
// value in angle brackets.
inline std::string describe_json(const boost::json::value& json) {
    const auto& object = json.as_object();
    std::string kind(object.at("kind").as_string());
    if (kind.starts_with("Quillmate"))
        kind.erase(0, 9);
    if (const auto* nodes = object.if_contains("nodes")) {
        kind += "[";
        bool first = true;
        for (const auto& node : nodes->as_array()) {
            if (!first)
                kind += ",";
            first = false;
            kind += describe_json(node);
        }
        kind += "]";
    }
    for (const char* key : {"argument", "inner"}) {
        if (const auto* child = object.if_contains(key); child && child->is_object()) {
            kind += "(" + describe_json(*child) + ")";
        }
    }
    if (const auto* child = object.if_contains("default_value"); child && child->is_object()) {
        kind += "<" + describe_json(*child) + ">";
    }
    return kind;
}

inline std::string describe(const QuillmateLangNode& node) {
    return describe_json(node.to_json({}));
}

inline std::string read_test_file(std::string_view name) {
    std::string path = std::string(QM_TEST_DATA_DIR) + "/lang/" + std::string(name);
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return {};
    std::string content;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) {
        content.append(buffer, n);
    }
    std::fclose(file);
    return content;
}

}  // namespace quillmate::test
