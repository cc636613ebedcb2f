#pragma once
// Searches over a model whose outcome is kept after the call, so that later
// calls read it by the search's UUID:
//   - the regular search keeps the model restricted to the rules whose
//     effective abbreviation or text expansion contains the search text;
//     the set and rule listings read it instead of the whole model;
//   - the quick search keeps ranked hits (QuillmateSearchQuick.h), which
//     get_search_result returns as JSON.
//
// The four newest searches are kept in a process-wide ring, and expansion
// data read from the databases for searching is kept across searches in one
// cache of at most 64 MiB of compressed data. Both live here, behind their
// own mutex, rather than in the core context: the context clears them
// through clear_search_contexts() and refreshes kept regular searches after
// a save through update_search_context_model(). Callers check that the core
// is initialised and pass the live model.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "db/QuillmateDBBlobsRead.h"
#include "model/QuillmateInterning.h"
#include "model/QuillmateRecords.h"
#include "search/QuillmateSearchContext.h"
#include "support/QuillmateError.h"

namespace quillmate {

// How many searches are kept; a new one replaces the oldest.
inline constexpr std::size_t kept_search_context_count = 4;
// The most compressed expansion data the search cache keeps between searches.
inline constexpr std::size_t search_expansion_cache_limit = 67'108'864;
// The most decompressed expansion text kept between searches.
inline constexpr std::size_t search_expansion_text_cache_limit = 67'108'864;

// Creates, runs and keeps a search over `model`. `options_text` is search
// options JSON; empty means a regular search with every switch off. The UUID
// of the kept search, or the reason it was refused (not UTF-8, a byte-order
// mark, options that fail verification), each also logged at error level;
// nothing is kept then.
QuillmateResult<QuillmateUUID> create_search_context(const QuillmateModel& model,
                                                     std::string_view search_text,
                                                     std::string_view options_text);

// The kept quick search's best 100 hits as a compact JSON array; "[]" (and a
// warning) for an unknown UUID or a regular search; the error text
// "search context UUID <text> is malformed" for text that is no UUID.
// `result_options_text` is accepted and ignored.
std::string get_search_result(std::string_view uuid_text, std::string_view result_options_text);

// The restricted model of a kept regular search; null for an unknown UUID
// or a quick search (listings then show the whole model).
std::shared_ptr<const QuillmateModel> regular_search_result_model(const QuillmateUUID& uuid);

// Whether a search of that UUID is kept and, when it is a regular one, its
// restricted model. Lets the listings warn about a search that is no longer
// kept while a quick search silently shows the whole model.
struct QuillmateKeptSearchModel {
    bool kept = false;
    std::shared_ptr<const QuillmateModel> result_model;
};
QuillmateKeptSearchModel kept_search_result_model(const QuillmateUUID& uuid);

// Forgets every kept search and empties the search expansion cache.
void clear_search_contexts();

// After a save: every kept regular search now shows the current records of
// the rules it found (the search is not run again). `model` is the live
// model after the save.
void update_search_context_model(const QuillmateModel& model);

namespace internal {

// The regular search: sets the context's result model to the rules of
// `model` that match (with their sets), or an empty model over the model's
// host and pool.
void perform_regular_search(const QuillmateModel& model, QuillmateSearchContext& context);

// The search text occurs in the rule's effective abbreviation, or (unless
// expansions are ignored) in its text expansion.
bool find_matches(const QuillmateSearchContext& context, const QuillmateModel& model,
                  const QuillmateRule& rule);

// The rule's expansion text from the cache, else from the model's own
// expansion data; none when neither holds it.
std::optional<std::string> lookup_expansion_data(const QuillmateRule& rule,
                                                 const QuillmateModel& model,
                                                 const QuillmateSHAMap<QuillmateExpansion>& cache);

// The rule's expansion text for scanning: from the text cache, else
// decompressed from the cache or the model's expansion data and kept in the
// text cache while it has room (else left in `buffer`). None when neither
// holds the data. The view is valid until the next call with the same
// caches or buffer.
std::optional<std::string_view> lookup_expansion_view(
    const QuillmateRule& rule, const QuillmateModel& model,
    const QuillmateSHAMap<QuillmateExpansion>& cache, QuillmateExpansionTextCache& texts,
    std::string& buffer);

// After a search that found the text cache full: texts the search did not
// read make room for those it did (`used_digests` as for the trim below).
void trim_search_expansion_text_cache(QuillmateExpansionTextCache& texts,
                                      const std::function<QuillmateSHASet()>& used_digests);

// Keeps the cache under `limit` bytes of stored data once a search has added
// entries (`count_before` is the size before it): entries the search did not
// use go first, then, only if that is not enough, entries it used. Nothing
// happens when the search added nothing or the total is within the limit.
// `used_digests` is asked only when something must go.
void trim_search_expansion_cache(QuillmateSHAMap<QuillmateExpansion>& cache,
                                 std::size_t count_before, std::size_t limit,
                                 const std::function<QuillmateSHASet()>& used_digests);

// Refreshes one kept regular search against the live model.
void update_search_context_model(const QuillmateModel& model, QuillmateSearchContext& context);

// Loads, for every rule the search will read and the cache lacks, the
// expansion data of at most 1 MiB stored from the rule's database, one query
// per database, into the context's borrowed cache.
void preload_search_expansions(const QuillmateModel& model, QuillmateSearchContext& context);

// Entry count and stored bytes of the search expansion cache (for tests and
// statistics).
std::pair<std::size_t, std::size_t> search_expansion_cache_size();

}  // namespace internal

}  // namespace quillmate
