#include "model/QuillmateModelMerge.h"

#include <array>

#include <boost/container_hash/hash.hpp>
#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "model/QuillmateModelConstruction.h"

namespace quillmate {

namespace internal {

namespace {

// ------------------------------------------------------------- statistics

// Statistics records have no identity of their own: two records are the
// same count when every field is equal.
struct StatsHash {
    std::size_t operator()(const QuillmateStats& stats) const noexcept {
        std::size_t seed = 0;
        boost::hash_combine(seed, stats.host_uuid);
        boost::hash_combine(seed, stats.rule_uuid);
        boost::hash_combine(seed, stats.rule_timestamp.time_since_epoch().count());
        boost::hash_combine(seed, stats.begin_timestamp.time_since_epoch().count());
        boost::hash_combine(seed, stats.end_timestamp.time_since_epoch().count());
        boost::hash_combine(seed, stats.expansion_count);
        return seed;
    }
};

struct StatsEqual {
    bool operator()(const QuillmateStats& a, const QuillmateStats& b) const noexcept {
        return a.host_uuid == b.host_uuid && a.rule_uuid == b.rule_uuid &&
               a.rule_timestamp == b.rule_timestamp && a.begin_timestamp == b.begin_timestamp &&
               a.end_timestamp == b.end_timestamp && a.expansion_count == b.expansion_count;
    }
};

using StatsSet = boost::unordered_flat_set<QuillmateStats, StatsHash, StatsEqual>;

// Appends the statistics of `incoming` that `held` does not hold yet.
// A reloaded database hands back every statistics row it has, also those the
// model already took from an earlier load, and a synced database carries
// copies of the host's own rows; appending them again would count the same
// expansions twice on every reload. Rows repeated inside one batch are
// distinct rows of one database and are all kept.
void append_new_stats(QuillmateVector<QuillmateStats>& target, StatsSet& held,
                      const QuillmateVector<QuillmateStats>& incoming) {
    const std::size_t before = target.size();
    for (const QuillmateStats& stats : incoming) {
        if (!held.contains(stats))
            target.push_back(stats);
    }
    for (std::size_t i = before; i < target.size(); ++i)
        held.insert(target[i]);
}

// --------------------------------------------------------------- difference

// Erases from `result` every record that `other` holds in the same or a
// newer version. Walks the smaller of the two maps; the outcome is the same.
template <typename Map>
void erase_not_newer(Map& result, const Map& other) {
    if (result.empty() || other.empty())
        return;
    if (result.size() <= other.size()) {
        boost::unordered::erase_if(result, [&other](const auto& entry) {
            auto found = other.find(entry.first);
            return found != other.end() && entry.second.timestamp <= found->second.timestamp;
        });
        return;
    }
    for (const auto& [uuid, record] : other) {
        auto found = result.find(uuid);
        if (found != result.end() && found->second.timestamp <= record.timestamp)
            result.erase(found);
    }
}

}  // namespace

}  // namespace internal

// -------------------------------------------------------------------- union

QuillmateModel model_union(const QuillmateModel& first, QuillmateModelRefs others) {
    QuillmateModel result(first);
    internal::StatsSet held_stats;
    bool stats_indexed = false;

    for (const QuillmateModel& other : others) {
        for_each_record_map(result, [&](auto& target, auto kind) {
            for (const auto& [uuid, record] : other.*kind.model_member)
                keep_newest(target, record);
        });
        for (const auto& [digest, expansion] : other.expansions)
            result.expansions.try_emplace(digest, expansion);
        if (!other.expansion_stats.empty()) {
            if (!stats_indexed) {
                held_stats.reserve(result.expansion_stats.size() + other.expansion_stats.size());
                held_stats.insert(result.expansion_stats.begin(), result.expansion_stats.end());
                stats_indexed = true;
            }
            internal::append_new_stats(result.expansion_stats, held_stats, other.expansion_stats);
        }
    }

    remove_unreferenced_expansion_data(result);
    result.rules_by_group_cache.invalidate();
    return result;
}

QuillmateModel model_union(const QuillmateModel& first, const QuillmateModel& second) {
    const std::array others{std::cref(second)};
    return model_union(first, others);
}

QuillmateModel model_union(const QuillmateModel& first, QuillmateModel&& second) {
    // As the union above, in the same order; the records are taken rather
    // than copied. A load into a model that holds none of a kind yet (the
    // start) takes the whole map: copying 100,000 rules into new nodes was a
    // quarter of a large base's load.
    QuillmateModel result(first);
    for_each_record_map(result, [&](auto& target, auto kind) {
        auto& records = second.*kind.model_member;
        if (target.empty()) {
            target = std::move(records);
            return;
        }
        target.reserve(target.size() + records.size());
        for (auto& [uuid, record] : records)
            keep_newest(target, std::move(record));
    });
    if (result.expansions.empty()) {
        result.expansions = std::move(second.expansions);
    } else {
        for (auto& [digest, expansion] : second.expansions)
            result.expansions.try_emplace(digest, std::move(expansion));
    }
    if (!second.expansion_stats.empty()) {
        internal::StatsSet held_stats;
        held_stats.reserve(result.expansion_stats.size() + second.expansion_stats.size());
        held_stats.insert(result.expansion_stats.begin(), result.expansion_stats.end());
        internal::append_new_stats(result.expansion_stats, held_stats, second.expansion_stats);
    }

    remove_unreferenced_expansion_data(result);
    result.rules_by_group_cache.invalidate();
    return result;
}

// --------------------------------------------------------------- difference

QuillmateModel model_difference(const QuillmateModel& first, QuillmateModelRefs others) {
    QuillmateModel result(first);
    for (const QuillmateModel& other : others) {
        for_each_record_map(result, [&](auto& target, auto kind) {
            internal::erase_not_newer(target, other.*kind.model_member);
        });
    }
    remove_unreferenced_expansion_data(result);
    result.rules_by_group_cache.invalidate();
    return result;
}

QuillmateModel model_difference(const QuillmateModel& first, const QuillmateModel& second) {
    const std::array others{std::cref(second)};
    return model_difference(first, others);
}

namespace {

QuillmateModel difference_meta(const QuillmateModel& model, QuillmateModelMetaDataRefs meta,
                               std::chrono::microseconds precision) {
    // The last microsecond of the step a listed time stamp lies in (steps
    // counted toward zero, as the stored millisecond texts are).
    auto listed_until = [precision](TimeStamp stamp) {
        if (precision <= std::chrono::microseconds{1})
            return stamp;
        const auto count = stamp.time_since_epoch();
        return TimeStamp{count - count % precision + precision - std::chrono::microseconds{1}};
    };
    QuillmateModel result;
    result.string_pool = model.string_pool;
    result.timestamp = model.timestamp;
    result.host_uuid = model.host_uuid;

    // Per kind: the newest time stamp any metadata value lists for a UUID.
    boost::unordered_flat_map<QuillmateUUID, TimeStamp, boost::hash<QuillmateUUID>> newest;
    for_each_record_kind([&](auto kind) {
        newest.clear();
        // Sized once: the metadata of a large database lists every rule, and
        // growing the map step by step dominated an incremental save.
        std::size_t listed = 0;
        for (const QuillmateModelMetaData& value : meta)
            listed += (value.*kind.metadata_member).size();
        newest.reserve(listed);
        for (const QuillmateModelMetaData& value : meta) {
            for (const QuillmateMetaData& entry : value.*kind.metadata_member) {
                const TimeStamp until = listed_until(entry.timestamp);
                auto [found, inserted] = newest.try_emplace(entry.uuid, until);
                if (!inserted && until > found->second)
                    found->second = until;
            }
        }
        auto& target = result.*kind.model_member;
        for (const auto& [uuid, record] : model.*kind.model_member) {
            auto found = newest.find(uuid);
            if (found == newest.end() || record.timestamp > found->second)
                target.emplace(uuid, record);
        }
    });

    for (const auto& [uuid, rule] : result.rules) {
        if (result.expansions.contains(rule.expansion_sha))
            continue;
        auto found = model.expansions.find(rule.expansion_sha);
        if (found != model.expansions.end())
            result.expansions.emplace(found->first, found->second);
    }
    result.expansion_stats = model.expansion_stats;
    return result;
}

}  // namespace

QuillmateModel model_difference_meta(const QuillmateModel& model, QuillmateModelMetaDataRefs meta) {
    return difference_meta(model, meta, std::chrono::microseconds{1});
}

QuillmateModel model_difference_meta(const QuillmateModel& model,
                                     const QuillmateModelMetaData& meta) {
    const std::array values{std::cref(meta)};
    return model_difference_meta(model, values);
}

namespace internal {

QuillmateModel model_difference_meta_at_precision(const QuillmateModel& model,
                                                  const QuillmateModelMetaData& meta,
                                                  std::chrono::microseconds precision) {
    const std::array values{std::cref(meta)};
    return difference_meta(model, values, precision);
}

}  // namespace internal

}  // namespace quillmate
