#pragma once
// How a client reads the sets and rules of the core: the set list grouped
// into local, personal and team sets, rule counts, and the rules of one set
// (or of all sets) page by page. Given the UUID of a kept regular search,
// every listing shows only that search's hits, grouped like the library.
//
// The listings read the current context's model without the context lock:
// the C interface is called from one thread at a time. Results are compact
// JSON, or a plain error text (never JSON) such as
// "QuillmateCore not initialized"; counts are -1 when the core is not
// initialised.
#include <cstdint>
#include <string>
#include <string_view>

namespace quillmate {

// All sets of the model (deleted ones only with `include_deleted`).
std::int32_t count_quillmate_sets(bool include_deleted);

// {"local_sets": [...], "personal_sets": [...], "team_sets": [...]}, each
// set with its "rules_count" and "deleted_rules_count" filled in.
std::string get_all_quillmate_sets(std::string_view search_context_uuid, bool include_deleted);

// The rules of one set; 0 for a malformed set UUID or an unknown set.
std::int32_t count_quillmate_set_rules(std::string_view search_context_uuid,
                                       std::string_view set_uuid, bool include_deleted);

// The page [from_index, to_index) of one set's rules as a JSON array. A
// negative index is refused with an error text; bounds beyond the list are
// cut to it.
std::string get_all_quillmate_set_rules(std::string_view search_context_uuid,
                                        std::string_view set_uuid, bool include_deleted,
                                        std::int32_t from_index, std::int32_t to_index);

// The same page of one set's rules in the listing's compact form: each rule
// without its set UUID, its effective abbreviation and its per-application
// states (the client knows the set and asks the engine for the rest). Always
// the whole model, never a search's hits.
std::string get_all_quillmate_set_rules_compact(std::string_view set_uuid, bool include_deleted,
                                                std::int32_t from_index, std::int32_t to_index);
// The same text written over `page`, whose capacity is reused: a client
// reading a large base asks for hundreds of pages, and a new text for each
// is new memory for the system to hand out each time.
void write_quillmate_set_rules_compact(std::string& page, std::string_view set_uuid,
                                       bool include_deleted, std::int32_t from_index,
                                       std::int32_t to_index);

// The page [from_index, to_index) of the rules of all sets, each rule with
// "set_name" and "set_uuid". Needs a well-formed search context UUID.
std::string get_all_quillmate_set_rules_flat(std::string_view search_context_uuid,
                                             bool include_deleted, std::int32_t from_index,
                                             std::int32_t to_index);

}  // namespace quillmate
