#pragma once
// The key of a template variable: its scope ("placeholders", "expansion",
// the text of a rule UUID, ...) and its name. Maps of variables, the
// persistent ones of a model included, are keyed by it.
#include <cstddef>
#include <string>
#include <string_view>

#include <boost/container_hash/hash.hpp>

namespace quillmate {

struct QuillmateVariableIdentifier {
    std::string scope;
    std::string name;

    QuillmateVariableIdentifier() = default;
    // Copies both texts; a text longer than a string can hold raises
    // std::length_error and nothing is kept.
    QuillmateVariableIdentifier(std::string_view scope_text, std::string_view name_text)
        : scope(scope_text), name(name_text) {}

    friend bool operator==(const QuillmateVariableIdentifier&,
                           const QuillmateVariableIdentifier&) = default;
};

// hash_combine from seed 0 of the string hash of the scope, then of the name.
inline std::size_t hash_value(const QuillmateVariableIdentifier& identifier) noexcept {
    std::size_t seed = 0;
    boost::hash_combine(seed, identifier.scope);
    boost::hash_combine(seed, identifier.name);
    return seed;
}

}  // namespace quillmate
