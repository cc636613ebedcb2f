#pragma once
// The state of one search: its text and options, the terms a quick search
// split it into, and what it found. A context is made, searched and kept in
// one call; later calls read the kept context by its UUID. Every text view of
// a context and of its results points into the context's own string pool, so
// a context is moved, never copied.
//
// Calculations typed into the quick search read their variables from
// `variables` (scope "quicksearch"); nothing fills it, so a calculation sees
// no variables.
#include <memory>
#include <string>
#include <string_view>

#include <boost/container_hash/hash.hpp>
#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "model/QuillmateInterning.h"
#include "model/QuillmateRecords.h"
#include "model/QuillmateSearchTypes.h"
#include "model/QuillmateStringPool.h"
#include "model/QuillmateVariableIdentifier.h"
#include "support/TimeStamp.h"

namespace quillmate {

// Decompressed expansion texts kept across searches, so that a search does
// not decompress every expansion of the library again: for short texts the
// decompressor's set-up per frame costs many times the scan of the text.
// Bounded by `limit` bytes of text; `full` records that a text found no room.
struct QuillmateExpansionTextCache {
    QuillmateSHAMap<std::string> texts;
    std::size_t bytes = 0;
    std::size_t limit = 0;
    bool full = false;
};

struct QuillmateSearchContext {
    QuillmateUUID uuid;
    TimeStamp timestamp{};
    std::shared_ptr<quillmate::string_pool> string_pool;
    // (scope, name) -> value, the same map type as a template's variables.
    boost::unordered_flat_map<QuillmateVariableIdentifier, std::string,
                              boost::hash<QuillmateVariableIdentifier>>
        variables;
    // The search text exactly as given.
    std::string_view search_text;
    // Quick search: phrases written in double quotes, the other words, and
    // the terms that name a keyword of some set.
    QuillmateVector<std::string_view> quoted_terms;
    QuillmateVector<std::string_view> words;
    boost::unordered_flat_set<std::string_view> keywords;
    QuillmateSearchOptions options;
    // Regular search: the model restricted to its hits (possibly empty).
    // Shared and never changed in place, so a listing that holds it keeps
    // reading a consistent model while a later save swaps in a refreshed
    // one. Null for a quick search.
    std::shared_ptr<const QuillmateModel> result_model;
    // Quick search: the hits, best first.
    QuillmateVector<QuillmateSearchResult> results;
    // The search-wide expansion cache, borrowed while this search runs and
    // empty in a kept context.
    QuillmateSHAMap<QuillmateExpansion> expansion_cache;
    // Borrowed like `expansion_cache`. Filled while the (otherwise read-only)
    // search reads expansions, hence mutable; one search runs on one thread.
    mutable QuillmateExpansionTextCache expansion_text_cache;

    QuillmateSearchContext() = default;
    QuillmateSearchContext(QuillmateSearchContext&&) noexcept = default;
    QuillmateSearchContext& operator=(QuillmateSearchContext&&) noexcept = default;
    QuillmateSearchContext(const QuillmateSearchContext&) = delete;
    QuillmateSearchContext& operator=(const QuillmateSearchContext&) = delete;
    ~QuillmateSearchContext() = default;
};

}  // namespace quillmate
