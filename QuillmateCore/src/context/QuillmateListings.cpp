#include "context/QuillmateListings.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

#include "context/QuillmateContext.h"
#include "context/QuillmateDamageReport.h"
#include "context/QuillmateListingsSupport.h"
#include "json/QuillmateJSONPayloadSupport.h"
#include "json/QuillmateJSONWriteCommon.h"
#include "json/QuillmateJSONWriteModel.h"
#include "model/QuillmateModelConstruction.h"
#include "model/QuillmateModelDirectories.h"
#include "model/QuillmateModelFilters.h"
#include "model/QuillmateModelOrdering.h"
#include "model/QuillmateUUIDs.h"
#include "search/QuillmateSearch.h"
#include "support/DateTime.h"
#include "support/QuillmateError.h"
#include "support/QuillmateLog.h"

namespace quillmate {

namespace internal {

QuillmateListingModel choose_listing_model(const QuillmateContext& context,
                                           std::string_view search_context_uuid) {
    // Text that is no UUID names no search: the whole model, without a word.
    if (string_is_uuid(search_context_uuid)) {
        QuillmateKeptSearchModel kept =
            kept_search_result_model(uuid_from_string(search_context_uuid));
        if (!kept.kept) {
            QM_LOG_WARN("QuillmateSearchContext {} not found", search_context_uuid);
        } else if (kept.result_model) {
            const QuillmateModel* model = kept.result_model.get();
            return {model, std::move(kept.result_model)};
        }
    }
    return {&context.model, nullptr};
}

std::int32_t checked_count(std::size_t count) {
    if (count > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        throw std::overflow_error(fmt::format("count {} does not fit a 32-bit integer", count));
    return static_cast<std::int32_t>(count);
}

QuillmateRuleCounts count_rules_of_set(const QuillmateModel& model, const QuillmateUUID& set_uuid) {
    const QuillmateRulesByGroupCache::with_counts grouped =
        rules_by_group_with_undeleted_counts(model);
    const auto run = rules_of_set_in_group(model, *grouped.rule_uuids, set_uuid);
    QuillmateRuleCounts counts;
    counts.all = checked_count(run.size());
    if (const auto set = model.sets.find(set_uuid);
        set != model.sets.end() && set->second.deleted) {
        counts.live = 0;  // the set's deletion covers its rules
        return counts;
    }
    const auto first = static_cast<std::size_t>(run.data() - grouped.rule_uuids->data());
    const QuillmateRulesByGroupCache::undeleted_count_list& before = *grouped.undeleted_before;
    counts.live = checked_count(before[first + run.size()] - before[first]);
    return counts;
}

QuillmatePageBounds page_bounds(std::size_t count, std::int32_t from_index, std::int32_t to_index) {
    const auto from = static_cast<std::size_t>(std::max(from_index, 0));
    const auto to = static_cast<std::size_t>(std::max(to_index, 0));
    QuillmatePageBounds bounds;
    bounds.first = std::min(from, count);
    bounds.end = std::max(bounds.first, std::min(to, count));
    return bounds;
}

std::string negative_index_error(std::int32_t from_index, std::int32_t to_index) {
    if (from_index < 0)
        return fmt::format("rule index {} is negative", from_index);
    if (to_index < 0)
        return fmt::format("rule index {} is negative", to_index);
    return {};
}

}  // namespace internal

namespace {

// The rules of `run` that the listing shows, in the grouping's order.
std::vector<QuillmateUUID> listed_rules(const QuillmateModel& model,
                                        std::span<const QuillmateUUID> run, bool include_deleted) {
    std::vector<QuillmateUUID> rules(run.begin(), run.end());
    if (!include_deleted) {
        std::erase_if(rules, [&](const QuillmateUUID& uuid) {
            return rule_is_deleted(model, model.rules.at(uuid));
        });
    }
    return rules;
}

boost::json::object team_entry_json(const QuillmateDirectory& directory,
                                    boost::json::storage_ptr storage) {
    boost::json::object entry(storage);
    entry.emplace("uuid", internal::uuid_json(directory.uuid, storage));
    entry.emplace("timestamp", internal::time_stamp_json(directory.timestamp, storage));
    entry.emplace("label", boost::json::string(internal::json_view(directory.label), storage));
    entry.emplace("synced_dir",
                  boost::json::string(internal::json_view(directory.synced_dir), storage));
    entry.emplace(
        "synced_dir_mode",
        boost::json::string(internal::json_view(to_string(directory.synced_dir_mode)), storage));
    return entry;
}

}  // namespace

std::int32_t count_quillmate_sets(bool include_deleted) {
    auto& context = internal::current_context();
    if (!context.initialized) {
        QM_LOG_ERROR("{}", not_initialized_message);
        return -1;
    }
    std::size_t count = 0;
    for (const auto& [uuid, set] : context.model.sets) {
        if (include_deleted || !set.deleted)
            ++count;
    }
    return internal::checked_count(count);
}

std::string get_all_quillmate_sets(std::string_view search_context_uuid, bool include_deleted) {
    auto& context = internal::current_context();
    if (!context.initialized) {
        QM_LOG_ERROR("{}", not_initialized_message);
        return std::string{not_initialized_message};
    }
    const internal::QuillmateListingModel listing =
        internal::choose_listing_model(context, search_context_uuid);
    const QuillmateModel& model = *listing.model;
    const bool live_model = listing.model == &context.model;

    QuillmateUUIDSet named_by_synced;
    for (const auto& [uuid, directory] : context.synced_directories)
        named_by_synced.insert(directory.sets.begin(), directory.sets.end());

    internal::TransientArena arena;
    const boost::json::storage_ptr storage = arena.storage();
    boost::json::array local_sets(storage);
    boost::json::array personal_sets(storage);
    // Sets named by synced directories, in rank order; every team entry that
    // names one gets its own copy.
    std::vector<std::pair<QuillmateUUID, boost::json::object>> team_candidates;

    for (const QuillmateSet& listed : rule_sets_ordered_by_rank(model)) {
        if (!include_deleted && listed.deleted)
            continue;
        const internal::QuillmateRuleCounts counts =
            internal::count_rules_of_set(model, listed.uuid);
        QuillmateSet set = listed;
        set.rules_count = include_deleted ? counts.all : counts.live;
        set.deleted_rules_count = counts.all - counts.live;
        if (live_model) {
            // The counts stay on the live record: later writers of set JSON
            // print what the last listing found.
            auto found = context.model.sets.find(set.uuid);
            if (found != context.model.sets.end()) {
                found->second.rules_count = set.rules_count;
                found->second.deleted_rules_count = set.deleted_rules_count;
            }
        }
        boost::json::object json = set_to_json_value(set, storage);
        if (!set_is_synced(model, set)) {
            local_sets.push_back(std::move(json));
        } else if (!named_by_synced.contains(set.uuid)) {
            personal_sets.push_back(std::move(json));
        } else {
            team_candidates.emplace_back(set.uuid, std::move(json));
        }
    }

    // Team entries in a fixed order (label, then UUID) so that a client's
    // list does not reshuffle between calls.
    std::vector<const QuillmateDirectory*> teams;
    for (const auto& [uuid, directory] : context.synced_directories) {
        if (directory_is_team_synced(directory))
            teams.push_back(&directory);
    }
    std::ranges::sort(teams, [](const QuillmateDirectory* a, const QuillmateDirectory* b) {
        if (a->label != b->label)
            return a->label < b->label;
        return uuid_to_string(a->uuid) < uuid_to_string(b->uuid);
    });

    boost::json::array team_sets(storage);
    team_sets.reserve(teams.size());
    for (const QuillmateDirectory* directory : teams) {
        boost::json::object entry = team_entry_json(*directory, storage);
        boost::json::array sets(storage);
        for (const auto& [uuid, json] : team_candidates) {
            if (directory->sets.contains(uuid))
                sets.push_back(boost::json::object(json, storage));
        }
        entry.emplace("sets", std::move(sets));
        team_sets.push_back(std::move(entry));
    }

    boost::json::object result(storage);
    result.emplace("local_sets", std::move(local_sets));
    result.emplace("personal_sets", std::move(personal_sets));
    result.emplace("team_sets", std::move(team_sets));
    // Damage found in the files the sets come from travels with the list:
    // a client that reads its sets learns of rows it will not get.
    if (boost::json::array damaged = internal::damaged_databases_json(context, storage);
        !damaged.empty()) {
        result.emplace("damaged_databases", std::move(damaged));
    }
    return boost::json::serialize(result);
}

std::int32_t count_quillmate_set_rules(std::string_view search_context_uuid,
                                       std::string_view set_uuid, bool include_deleted) {
    auto& context = internal::current_context();
    if (!context.initialized) {
        QM_LOG_ERROR("{}", not_initialized_message);
        return -1;
    }
    const auto uuid = parse_record_uuid("set", set_uuid);
    if (!uuid) {
        QM_LOG_ERROR("{}", uuid.error().message);
        return 0;
    }
    const internal::QuillmateListingModel listing =
        internal::choose_listing_model(context, search_context_uuid);
    const internal::QuillmateRuleCounts counts =
        internal::count_rules_of_set(*listing.model, *uuid);
    return include_deleted ? counts.all : counts.live;
}

namespace {

// The full form prints each rule with its expansion views; the compact one,
// for a list that shows only names, walks the set's run no further than the
// page's end.
enum class QuillmateSetRulesForm { full, compact };

// The listed rules [from, to) of `set`'s run, counted over the listed rules
// only. The grouping's counts of undeleted rules find the page's first rule
// by a binary search, so a page costs what it holds (and the deleted rules
// among them), not what comes before it in the set.
std::vector<const QuillmateRule*> compact_page(const QuillmateModel& model,
                                               const QuillmateUUID& set, bool include_deleted,
                                               std::size_t from, std::size_t to) {
    const QuillmateRulesByGroupCache::with_counts grouped =
        rules_by_group_with_undeleted_counts(model);
    const std::span<const QuillmateUUID> all = *grouped.rule_uuids;
    const std::span<const QuillmateUUID> run = rules_of_set_in_group(model, all, set);
    std::vector<const QuillmateRule*> page;
    if (from >= to || from >= run.size())
        return page;
    const auto run_first = static_cast<std::size_t>(run.data() - all.data());
    const auto run_end = run_first + run.size();
    page.reserve(std::min(to - from, run.size() - from));
    if (include_deleted) {
        for (std::size_t i = run_first + from; i < std::min(run_end, run_first + to); ++i)
            page.push_back(&model.rules.at(all[i]));
        return page;
    }
    if (const auto found = model.sets.find(set); found != model.sets.end() && found->second.deleted)
        return page;  // every rule of a deleted set is deleted
    // The first position whose count of undeleted rules before it reaches
    // `from` within the run: the page's first rule is there or after it.
    const QuillmateRulesByGroupCache::undeleted_count_list& before = *grouped.undeleted_before;
    const std::uint32_t wanted = before[run_first] + static_cast<std::uint32_t>(from);
    const auto start =
        std::lower_bound(before.begin() + static_cast<std::ptrdiff_t>(run_first),
                         before.begin() + static_cast<std::ptrdiff_t>(run_end), wanted);
    for (auto i = static_cast<std::size_t>(start - before.begin()); i < run_end; ++i) {
        if (page.size() >= to - from)
            break;
        const QuillmateRule& rule = model.rules.at(all[i]);
        if (!rule_is_deleted(model, rule))
            page.push_back(&rule);
    }
    return page;
}

// The answer to a page request that lists no rules (a refusal, or an empty
// list); none when there are rules to list.
std::optional<std::string> unlisted_page(const internal::QuillmateContext& context,
                                         std::string_view search_context_uuid,
                                         std::string_view set_uuid, std::int32_t from_index,
                                         std::int32_t to_index, QuillmateSetRulesForm form) {
    if (!context.initialized) {
        QM_LOG_ERROR("{}", not_initialized_message);
        return std::string{not_initialized_message};
    }
    if (form == QuillmateSetRulesForm::full && search_context_uuid.empty() && set_uuid.empty())
        return "[]";
    if (const auto uuid = parse_record_uuid("set", set_uuid); !uuid)
        return uuid.error().message;
    if (std::string error = internal::negative_index_error(from_index, to_index); !error.empty()) {
        QM_LOG_ERROR("{}", error);
        return error;
    }
    // Whether the set exists is judged on the whole model, also when a search
    // is given.
    if (!context.model.sets.contains(uuid_from_string(set_uuid)))
        return "[]";
    return std::nullopt;
}

void write_compact_page(std::string& page, std::string_view set_uuid, bool include_deleted,
                        std::int32_t from_index, std::int32_t to_index) {
    auto& context = internal::current_context();
    if (std::optional<std::string> answer = unlisted_page(
            context, {}, set_uuid, from_index, to_index, QuillmateSetRulesForm::compact)) {
        page = std::move(*answer);
        return;
    }
    const QuillmatePackedExpansions* packed = context.listed_expansions.get();
    const QuillmateModel& model = context.model;
    write_rules_listing_json_text(
        page, model,
        compact_page(model, uuid_from_string(set_uuid), include_deleted,
                     static_cast<std::size_t>(from_index),
                     static_cast<std::size_t>(std::max(from_index, to_index))),
        packed);
}

std::string set_rules_page(std::string_view search_context_uuid, std::string_view set_uuid,
                           bool include_deleted, std::int32_t from_index, std::int32_t to_index,
                           QuillmateSetRulesForm form) {
    if (form == QuillmateSetRulesForm::compact) {
        std::string page;
        write_compact_page(page, set_uuid, include_deleted, from_index, to_index);
        return page;
    }
    auto& context = internal::current_context();
    if (std::optional<std::string> answer =
            unlisted_page(context, search_context_uuid, set_uuid, from_index, to_index, form)) {
        return std::move(*answer);
    }
    const QuillmateUUID set = uuid_from_string(set_uuid);

    const internal::QuillmateListingModel listing =
        internal::choose_listing_model(context, search_context_uuid);
    const QuillmateModel& model = *listing.model;
    const auto grouped = rules_by_group(model);
    const std::vector<QuillmateUUID> rules =
        listed_rules(model, rules_of_set_in_group(model, *grouped, set), include_deleted);
    const internal::QuillmatePageBounds bounds =
        internal::page_bounds(rules.size(), from_index, to_index);

    const auto views = internal::expansion_cache_views(internal::context_expansion_model(context));
    internal::TransientArena arena;
    boost::json::array page(arena.storage());
    page.reserve(bounds.end - bounds.first);
    for (std::size_t i = bounds.first; i < bounds.end; ++i)
        page.push_back(rule_to_json_value(model, model.rules.at(rules[i]), views, arena.storage(),
                                          context.listed_expansions.get()));
    return boost::json::serialize(page);
}

}  // namespace

std::string get_all_quillmate_set_rules(std::string_view search_context_uuid,
                                        std::string_view set_uuid, bool include_deleted,
                                        std::int32_t from_index, std::int32_t to_index) {
    return set_rules_page(search_context_uuid, set_uuid, include_deleted, from_index, to_index,
                          QuillmateSetRulesForm::full);
}

std::string get_all_quillmate_set_rules_compact(std::string_view set_uuid, bool include_deleted,
                                                std::int32_t from_index, std::int32_t to_index) {
    return set_rules_page({}, set_uuid, include_deleted, from_index, to_index,
                          QuillmateSetRulesForm::compact);
}

void write_quillmate_set_rules_compact(std::string& page, std::string_view set_uuid,
                                       bool include_deleted, std::int32_t from_index,
                                       std::int32_t to_index) {
    write_compact_page(page, set_uuid, include_deleted, from_index, to_index);
}

std::string get_all_quillmate_set_rules_flat(std::string_view search_context_uuid,
                                             bool include_deleted, std::int32_t from_index,
                                             std::int32_t to_index) {
    auto& context = internal::current_context();
    if (!context.initialized) {
        QM_LOG_ERROR("{}", not_initialized_message);
        return std::string{not_initialized_message};
    }
    if (!string_is_uuid(search_context_uuid)) {
        QM_LOG_WARN("search context UUID {} is malformed", search_context_uuid);
        return "[]";
    }
    if (std::string error = internal::negative_index_error(from_index, to_index); !error.empty()) {
        QM_LOG_ERROR("{}", error);
        return error;
    }
    const internal::QuillmateListingModel listing =
        internal::choose_listing_model(context, search_context_uuid);
    const QuillmateModel& model = *listing.model;
    const auto grouped = rules_by_group(model);
    const std::vector<QuillmateUUID> rules = listed_rules(model, *grouped, include_deleted);
    const internal::QuillmatePageBounds bounds =
        internal::page_bounds(rules.size(), from_index, to_index);

    const auto views = internal::expansion_cache_views(internal::context_expansion_model(context));
    internal::TransientArena arena;
    const boost::json::storage_ptr storage = arena.storage();
    boost::json::array page(storage);
    page.reserve(bounds.end - bounds.first);
    for (std::size_t i = bounds.first; i < bounds.end; ++i) {
        const QuillmateRule& rule = model.rules.at(rules[i]);
        boost::json::object json =
            rule_to_json_value(model, rule, views, storage, context.listed_expansions.get());
        if (auto set = model.sets.find(rule.set_uuid()); set != model.sets.end()) {
            json["set_name"] = boost::json::string(internal::json_view(set->second.name), storage);
            if (!json.contains("set_uuid"))
                json.emplace("set_uuid", internal::uuid_json(set->second.uuid, storage));
        }
        page.push_back(std::move(json));
    }
    return boost::json::serialize(page);
}

}  // namespace quillmate
