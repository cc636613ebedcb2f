#pragma once
// The pieces the listings share with each other and with their tests: which
// model a listing reads, rule counts of one set, and the page bounds.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "context/QuillmateContext.h"
#include "model/QuillmateRecords.h"

namespace quillmate::internal {

// The model a listing reads: a kept regular search's restricted model, or
// the context's model. `keep` holds the search's model alive for the call.
struct QuillmateListingModel {
    const QuillmateModel* model = nullptr;
    std::shared_ptr<const QuillmateModel> keep;
};

// A well-formed UUID of a kept regular search selects its model; a
// well-formed UUID that names no kept search warns and, like any other text,
// selects the context's model.
QuillmateListingModel choose_listing_model(const QuillmateContext& context,
                                           std::string_view search_context_uuid);

struct QuillmateRuleCounts {
    std::int32_t all = 0;
    std::int32_t live = 0;
};

// The set's rules in the model's grouping: all of them, and those neither
// deleted themselves nor in a deleted set.
QuillmateRuleCounts count_rules_of_set(const QuillmateModel& model, const QuillmateUUID& set_uuid);

// A count as a 32-bit value; std::overflow_error when it does not fit.
std::int32_t checked_count(std::size_t count);

// Positions [first, end) of a page of a list of `count` rules: indexes
// beyond the list are cut to it, an end not above the start gives an empty
// page. Negative indexes count as 0 (the listings refuse them earlier).
struct QuillmatePageBounds {
    std::size_t first = 0;
    std::size_t end = 0;
};
QuillmatePageBounds page_bounds(std::size_t count, std::int32_t from_index, std::int32_t to_index);

// "rule index -4 is negative" for the first negative index; empty when
// both are at least 0.
std::string negative_index_error(std::int32_t from_index, std::int32_t to_index);

}  // namespace quillmate::internal
