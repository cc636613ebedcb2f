#include "model/QuillmateRecords.h"

#include <tuple>

namespace quillmate {

// The lowest bit of the extras word marks a block, so neither interned
// placements nor blocks may sit at odd addresses.
static_assert(alignof(QuillmateRulePlacementValue) >= 2);

// ------------------------------------------------------ QuillmateRuleExtras

QuillmateRuleExtras::QuillmateRuleExtras(const QuillmateRuleExtras& other) : word_(other.word_) {
    if (other.has_block()) {
        word_ = reinterpret_cast<std::uintptr_t>(new Block(*other.block())) | tag_bit;
    }
}

QuillmateRuleExtras::QuillmateRuleExtras(QuillmateRuleExtras&& other) noexcept
    : word_(std::exchange(other.word_, 0)) {}

QuillmateRuleExtras& QuillmateRuleExtras::operator=(const QuillmateRuleExtras& other) {
    if (this != &other) {
        QuillmateRuleExtras copy(other);
        std::swap(word_, copy.word_);
    }
    return *this;
}

QuillmateRuleExtras& QuillmateRuleExtras::operator=(QuillmateRuleExtras&& other) noexcept {
    if (this != &other) {
        free_block();
        word_ = std::exchange(other.word_, 0);
    }
    return *this;
}

QuillmateRuleExtras::~QuillmateRuleExtras() {
    free_block();
}

void QuillmateRuleExtras::free_block() noexcept {
    if (has_block()) {
        delete block();
        word_ = 0;
    }
}

const QuillmateRulePlacementValue* QuillmateRuleExtras::placement_ptr() const noexcept {
    if (has_block())
        return block()->placement;
    return reinterpret_cast<const QuillmateRulePlacementValue*>(word_);
}

const QuillmateRulePlacementValue& QuillmateRuleExtras::placement() const {
    const auto* stored = placement_ptr();
    return stored ? *stored : rule_placement_none().get();
}

void QuillmateRuleExtras::store_placement(const QuillmateRulePlacementValue* placement) noexcept {
    if (has_block()) {
        block()->placement = placement;
    } else {
        word_ = reinterpret_cast<std::uintptr_t>(placement);
    }
}

void QuillmateRuleExtras::set_placement(const QuillmateRulePlacement& placement) {
    // Interned values never move, so their address can stand for the handle.
    const QuillmateRulePlacementValue& value = placement.get();
    store_placement(value.is_none() ? nullptr : &value);
}

void QuillmateRuleExtras::set_set_uuid(const QuillmateUUID& set_uuid) {
    const auto& current = placement();
    set_placement(intern_rule_placement(current.database_dir, current.host_uuid, set_uuid));
}

void QuillmateRuleExtras::set_host_uuid(const QuillmateUUID& host_uuid) {
    const auto& current = placement();
    set_placement(intern_rule_placement(current.database_dir, host_uuid, current.set_uuid));
}

void QuillmateRuleExtras::set_database_dir(const QuillmateDatabaseDir& database_dir) {
    const auto& current = placement();
    set_placement(intern_rule_placement(database_dir, current.host_uuid, current.set_uuid));
}

void QuillmateRuleExtras::set_database_dir(std::string_view database_dir) {
    const auto& current = placement();
    set_placement(intern_rule_placement(intern_database_dir(database_dir), current.host_uuid,
                                        current.set_uuid));
}

std::string_view QuillmateRuleExtras::external_id() const noexcept {
    return has_block() ? block()->external_id : std::string_view{};
}

std::string_view QuillmateRuleExtras::description() const noexcept {
    return has_block() ? block()->description : std::string_view{};
}

void QuillmateRuleExtras::set_external_id(std::string_view external_id) {
    set_texts(external_id, description());
}

void QuillmateRuleExtras::set_description(std::string_view description) {
    set_texts(external_id(), description);
}

void QuillmateRuleExtras::set_texts(std::string_view external_id, std::string_view description) {
    if (external_id.empty() && description.empty()) {
        // Back to the one-word form, keeping the placement.
        if (has_block()) {
            const auto* placement = block()->placement;
            delete block();
            word_ = reinterpret_cast<std::uintptr_t>(placement);
        }
        return;
    }
    if (has_block()) {
        block()->external_id = external_id;
        block()->description = description;
        return;
    }
    auto* allocated = new Block{placement_ptr(), external_id, description};
    word_ = reinterpret_cast<std::uintptr_t>(allocated) | tag_bit;
}

// ----------------------------------------------- QuillmateRulesByGroupCache

QuillmateRulesByGroupCache::QuillmateRulesByGroupCache(const QuillmateRulesByGroupCache& other) {
    std::lock_guard lock(other.mutex);
    rule_uuids = other.rule_uuids;
    undeleted_before = other.undeleted_before;
}

QuillmateRulesByGroupCache& QuillmateRulesByGroupCache::operator=(
    const QuillmateRulesByGroupCache& other) {
    if (this != &other) {
        std::scoped_lock lock(mutex, other.mutex);
        rule_uuids = other.rule_uuids;
        undeleted_before = other.undeleted_before;
    }
    return *this;
}

QuillmateRulesByGroupCache::QuillmateRulesByGroupCache(
    QuillmateRulesByGroupCache&& other) noexcept {
    std::lock_guard lock(other.mutex);
    rule_uuids = std::move(other.rule_uuids);
    undeleted_before = std::move(other.undeleted_before);
}

QuillmateRulesByGroupCache& QuillmateRulesByGroupCache::operator=(
    QuillmateRulesByGroupCache&& other) noexcept {
    if (this != &other) {
        std::scoped_lock lock(mutex, other.mutex);
        rule_uuids = std::move(other.rule_uuids);
        undeleted_before = std::move(other.undeleted_before);
    }
    return *this;
}

std::shared_ptr<const QuillmateRulesByGroupCache::rule_uuid_list>
QuillmateRulesByGroupCache::built() const {
    std::lock_guard lock(mutex);
    return rule_uuids;
}

void QuillmateRulesByGroupCache::invalidate() {
    std::lock_guard lock(mutex);
    rule_uuids.reset();
    undeleted_before.reset();
}

// ------------------------------------------------------------ predicates

std::string_view rule_abbreviation_type(const QuillmateRule& rule) noexcept {
    return rule.abbreviation_is_regex ? "text/regex" : "text/plain";
}

bool rule_is_enabled(const QuillmateModel& model, const QuillmateRule& rule) {
    if (!rule.enabled)
        return false;
    auto set = model.sets.find(rule.set_uuid());
    return set == model.sets.end() || set->second.enabled;
}

bool rule_abbreviation_is_quicksearch_ignored(const QuillmateModel& model,
                                              const QuillmateRule& rule) {
    auto set = model.sets.find(rule.set_uuid());
    if (set == model.sets.end())
        return false;
    using enum QuillmateQuickSearchInclusionOption;
    const auto option = set->second.quicksearch_inclusion_option;
    return option == quicksearch_include_none || option == quicksearch_include_expansion;
}

bool rule_expansion_is_quicksearch_ignored(const QuillmateModel& model, const QuillmateRule& rule) {
    auto set = model.sets.find(rule.set_uuid());
    if (set == model.sets.end())
        return false;
    using enum QuillmateQuickSearchInclusionOption;
    const auto option = set->second.quicksearch_inclusion_option;
    return option == quicksearch_include_none || option == quicksearch_include_abbreviation;
}

// ------------------------------------------------------------------ sets

bool set_matching_differs(const QuillmateSet& a, const QuillmateSet& b) {
    // Left out, as nothing that matches or orders rules reads them: the
    // external ID, owner, name, sound, description (its macros are compared),
    // import and publication details and keywords.
    const auto matching = [](const QuillmateSet& set) {
        return std::tie(set.uuid, set.host_uuid, set.rule_type, set.purpose, set.common_prefix,
                        set.common_suffix, set.applications, set.macros, set.rank,
                        set.expand_option, set.case_option, set.chain_option, set.access_option,
                        set.permission_option, set.quicksearch_inclusion_option, set.enabled,
                        set.deleted);
    };
    return matching(a) != matching(b);
}

}  // namespace quillmate
