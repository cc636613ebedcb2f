#pragma once
// What other parts of the core read of the expansion engine: the identifier
// of an application, the state of a rule in one application's expansion
// cache, a read-only view of those caches, and the expansion statistics
// summary. The expansion model (QuillmateExpansionModel.h) holds its states
// in these types and hands out the views with make_expansion_cache_views;
// the JSON writers only read them, so they need not know the model.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "model/QuillmateInterning.h"
#include "support/TimeStamp.h"

namespace quillmate {

// A bundle identifier, or "*" for all applications.
using QuillmateApplicationID = std::string;

// The state of a rule in one application's expansion cache.
enum class QuillmateRuleState : std::uint8_t {
    unknown = 0,
    active = 1,
    deleted = 2,
    disabled = 3,
    inactive = 4,
    invalid = 5,
    orphaned = 6,
    overridden = 7,
    unsupported = 8,
};

// The state's name; the empty text for a value above 8.
constexpr std::string_view rule_state_to_string(QuillmateRuleState state) noexcept {
    switch (state) {
        case QuillmateRuleState::unknown:
            return "unknown";
        case QuillmateRuleState::active:
            return "active";
        case QuillmateRuleState::deleted:
            return "deleted";
        case QuillmateRuleState::disabled:
            return "disabled";
        case QuillmateRuleState::inactive:
            return "inactive";
        case QuillmateRuleState::invalid:
            return "invalid";
        case QuillmateRuleState::orphaned:
            return "orphaned";
        case QuillmateRuleState::overridden:
            return "overridden";
        case QuillmateRuleState::unsupported:
            return "unsupported";
    }
    return {};
}

// A state and the UUID of the record it refers to: the overriding rule for
// "overridden", the rule's set for a state given to the whole set, else the
// rule itself.
using QuillmateEffectiveRuleState = std::pair<QuillmateRuleState, QuillmateUUID>;

// One per-application expansion cache as the rule writer sees it: its
// application and the effective state of a rule there. The expansion model
// hands out one view per cache, in the order of its cache list; a view is
// valid while that expansion model lives.
struct QuillmateExpansionCacheView {
    QuillmateApplicationID application_id;
    std::function<QuillmateEffectiveRuleState(const QuillmateUUID& rule_uuid)> effective_rule_state;
};

using QuillmateExpansionCacheViews = std::span<const QuillmateExpansionCacheView>;

// The expansion statistics summary of one host over one period.
struct QuillmateExpansionStats {
    QuillmateUUID host_uuid;
    TimeStamp begin_timestamp{};
    TimeStamp end_timestamp{};
    std::uint64_t expansion_count = 0;
    std::uint64_t correction_count = 0;
    std::uint64_t distinct_rules_used = 0;
    std::uint64_t expansion_input = 0;
    std::uint64_t expansion_output = 0;
    std::uint64_t correction_input = 0;
    std::uint64_t correction_output = 0;
};

}  // namespace quillmate
