#include "model/QuillmateModelFilters.h"

#include "model/QuillmateModelMerge.h"

namespace quillmate {

namespace internal {

namespace {

// What both filters share: the kept rules, the set UUIDs they name (S) and
// the host UUIDs named by the kept records (H).
struct FilterState {
    QuillmateUUIDSet rule_set_uuids;  // S
    QuillmateUUIDSet host_uuids;      // H
};

// A result that shares the model's pool, time stamp and host and holds
// nothing yet; the filters fill it kind by kind. (The same as copying the
// model and emptying every filtered kind, without copying what is dropped.)
QuillmateModel empty_like(const QuillmateModel& model) {
    QuillmateModel result;
    result.string_pool = model.string_pool;
    result.timestamp = model.timestamp;
    result.host_uuid = model.host_uuid;
    return result;
}

// Keeps the rules whose own, set or host UUID is in `uuids`. Rules of one set
// in one database share an interned placement, so the placement's part of
// the decision is remembered from the previous rule.
// Rules of a set in `excluded_sets` are left out whatever names them.
void keep_rules(const QuillmateModel& model, const QuillmateUUIDSet& uuids, QuillmateModel& result,
                FilterState& state, const QuillmateUUIDSet& excluded_sets = {}) {
    const QuillmateRulePlacementValue* previous_placement = nullptr;
    bool previous_decided = false;
    bool placement_kept = false;
    bool placement_excluded = false;
    for (const auto& [uuid, rule] : model.rules) {
        const auto* placement = rule.extras.placement_ptr();
        if (!previous_decided || placement != previous_placement) {
            placement_kept = uuids.contains(rule.set_uuid()) || uuids.contains(rule.host_uuid());
            placement_excluded = excluded_sets.contains(rule.set_uuid());
            previous_placement = placement;
            previous_decided = true;
        }
        if (placement_excluded || (!placement_kept && !uuids.contains(uuid)))
            continue;
        keep_newest(result.rules, rule);
        state.rule_set_uuids.insert(rule.set_uuid());
        state.host_uuids.insert(rule.host_uuid());
    }
}

// Puts every record of `records` that `keep` accepts into `target` and notes
// its host.
template <typename Map, typename Keep>
void keep_records(const Map& records, Map& target, FilterState& state, Keep keep) {
    for (const auto& [uuid, record] : records) {
        if (!keep(record))
            continue;
        keep_newest(target, record);
        state.host_uuids.insert(record.host_uuid);
    }
}

template <typename Keep>
void keep_stats(const QuillmateModel& model, QuillmateModel& result, FilterState& state,
                Keep keep) {
    for (const QuillmateStats& stats : model.expansion_stats) {
        if (!keep(stats))
            continue;
        result.expansion_stats.push_back(stats);
        state.host_uuids.insert(stats.host_uuid);
    }
}

// Hosts, expansion data and the rule grouping, the same for both filters.
template <typename KeepHost>
void finish(const QuillmateModel& model, QuillmateModel& result, KeepHost keep_host) {
    for (const auto& [uuid, host] : model.hosts) {
        if (keep_host(host))
            keep_newest(result.hosts, host);
    }
    for (const auto& [uuid, rule] : result.rules) {
        if (result.expansions.contains(rule.expansion_sha))
            continue;
        auto found = model.expansions.find(rule.expansion_sha);
        if (found != model.expansions.end())
            result.expansions.emplace(found->first, found->second);
    }
    result.rules_by_group_cache.invalidate();
}

bool is_local(QuillmateAccessOption option) {
    return option == QuillmateAccessOption::local;
}

}  // namespace

}  // namespace internal

bool set_is_synced(const QuillmateModel&, const QuillmateSet& set) {
    return !internal::is_local(set.access_option);
}

bool subscription_is_synced(const QuillmateModel&, const QuillmateSetSubscription& subscription) {
    return !internal::is_local(subscription.access_option);
}

bool variable_is_synced(const QuillmateModel&, const QuillmateVariable& variable) {
    return variable.access_option == QuillmateAccessOption::synced;
}

QuillmateModel model_filter_synced_data(const QuillmateModel& model,
                                        const QuillmateUUIDSet& uuids) {
    QuillmateModel result = internal::empty_like(model);
    internal::FilterState state;
    // What the user keeps local stays on this machine: the set, its rules and
    // everything attached to them.
    QuillmateUUIDSet local_sets;
    for (const auto& [uuid, set] : model.sets) {
        if (!set_is_synced(model, set))
            local_sets.insert(uuid);
    }
    internal::keep_rules(model, uuids, result, state, local_sets);

    internal::keep_records(model.sets, result.sets, state, [&](const QuillmateSet& set) {
        return set_is_synced(model, set) &&
               (uuids.contains(set.uuid) || uuids.contains(set.host_uuid) ||
                state.rule_set_uuids.contains(set.uuid));
    });
    internal::keep_records(model.subscriptions, result.subscriptions, state,
                           [&](const QuillmateSetSubscription& subscription) {
                               return subscription_is_synced(model, subscription);
                           });
    internal::keep_records(
        model.variables, result.variables, state,
        [&](const QuillmateVariable& variable) { return variable_is_synced(model, variable); });
    internal::keep_records(
        model.extensions, result.extensions, state, [&](const QuillmateDataExtension& extension) {
            if (extension.reference_kind == "QuillmateSet")
                return !local_sets.contains(extension.reference_uuid);
            if (extension.reference_kind == "QuillmateRule") {
                const auto rule = model.rules.find(extension.reference_uuid);
                return rule == model.rules.end() || !local_sets.contains(rule->second.set_uuid());
            }
            return true;
        });
    internal::keep_stats(model, result, state, [&](const QuillmateStats& stats) {
        return result.rules.contains(stats.rule_uuid);
    });

    internal::finish(model, result, [&](const QuillmateHost& host) {
        return state.host_uuids.contains(host.uuid);
    });
    return result;
}

QuillmateModel model_filter_by_uuid(const QuillmateModel& model, const QuillmateUUIDSet& uuids) {
    if (uuids.empty() || uuids.contains(model.host_uuid))
        return model;

    QuillmateModel result = internal::empty_like(model);
    internal::FilterState state;
    internal::keep_rules(model, uuids, result, state);

    auto named = [&uuids](const QuillmateUUID& uuid, const QuillmateUUID& host_uuid) {
        return uuids.contains(uuid) || uuids.contains(host_uuid);
    };
    internal::keep_records(model.sets, result.sets, state, [&](const QuillmateSet& set) {
        return named(set.uuid, set.host_uuid) || state.rule_set_uuids.contains(set.uuid);
    });
    internal::keep_records(model.subscriptions, result.subscriptions, state,
                           [&](const QuillmateSetSubscription& subscription) {
                               return named(subscription.uuid, subscription.host_uuid) ||
                                      state.rule_set_uuids.contains(subscription.set_uuid);
                           });
    internal::keep_records(model.variables, result.variables, state,
                           [&](const QuillmateVariable& variable) {
                               return named(variable.uuid, variable.host_uuid);
                           });
    internal::keep_records(model.extensions, result.extensions, state,
                           [&](const QuillmateDataExtension& extension) {
                               return named(extension.uuid, extension.host_uuid);
                           });
    internal::keep_stats(model, result, state, [&](const QuillmateStats& stats) {
        return named(stats.rule_uuid, stats.host_uuid);
    });

    internal::finish(model, result, [&](const QuillmateHost& host) {
        return uuids.contains(host.uuid) || state.host_uuids.contains(host.uuid);
    });
    return result;
}

}  // namespace quillmate
