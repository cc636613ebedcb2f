#pragma once
// The state of one search. Calculations typed into the quick search read
// their variables from it (scope "quicksearch"); the search itself adds the
// rest of its state here.
#include <string>

#include <boost/container_hash/hash.hpp>
#include <boost/unordered/unordered_flat_map.hpp>

#include "model/QuillmateVariableIdentifier.h"

namespace quillmate {

struct QuillmateSearchContext {
    // (scope, name) -> value, the same map type as a template's variables.
    boost::unordered_flat_map<QuillmateVariableIdentifier, std::string,
                              boost::hash<QuillmateVariableIdentifier>>
        variables;
};

}  // namespace quillmate
