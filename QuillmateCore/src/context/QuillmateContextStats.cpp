#include "context/QuillmateContextStats.h"

#include <algorithm>
#include <utility>

#include "context/QuillmateContextLoad.h"
#include "context/QuillmateContextLocalWrite.h"
#include "context/QuillmateContextPaths.h"
#include "db/QuillmateDBDiscovery.h"
#include "db/QuillmateDBSettings.h"
#include "support/DateTime.h"
#include "support/QuillmateError.h"
#include "support/QuillmateLog.h"

namespace quillmate {

namespace internal {

namespace {

// Puts counts that could not be written back into the cache, beside what
// was counted meanwhile. Called with the statistics lock held.
void merge_back(QuillmateStatsCache& cache, QuillmateStatsCache&& unwritten) {
    for (auto& [key, stats] : unwritten) {
        auto [found, inserted] = cache.try_emplace(key, stats);
        if (!inserted) {
            found->second.expansion_count += stats.expansion_count;
            found->second.begin_timestamp =
                std::min(found->second.begin_timestamp, stats.begin_timestamp);
        }
    }
}

}  // namespace

void update_expansion_stats(QuillmateContext& context, const QuillmateUUID& rule_uuid,
                            TimeStamp rule_timestamp) {
    if (context.demo_mode) {
        return;  // demo rules are not the user's: nothing reaches the database
    }
    if (rule_uuid == QuillmateUUID{} || time_stamp_is_nil(rule_timestamp)) {
        QM_LOG_WARN("ignoring invalid rule UUID {}, unable to update expansion stats",
                    uuid_to_string(rule_uuid));
        return;
    }
    const QuillmateStatsKey key{rule_uuid, rule_timestamp};
    const std::lock_guard lock(context.stats_mutex);
    if (auto found = context.cached_expansion_stats.find(key);
        found != context.cached_expansion_stats.end()) {
        ++found->second.expansion_count;
        return;
    }
    QuillmateStats stats;
    stats.host_uuid = context.host_uuid;
    stats.rule_uuid = rule_uuid;
    stats.rule_timestamp = rule_timestamp;
    stats.begin_timestamp = current_time_stamp();
    stats.expansion_count = 1;
    context.cached_expansion_stats.emplace(key, stats);
}

bool flush_cached_expansion_stats(QuillmateContext& context) {
    // The counts are taken out under the statistics lock; counting goes on
    // into a fresh cache while the rows are written.
    QuillmateStatsCache taken;
    {
        const std::lock_guard lock(context.stats_mutex);
        if (context.cached_expansion_stats.empty()) {
            return false;
        }
        taken.swap(context.cached_expansion_stats);
    }
    const TimeStamp now = current_time_stamp();
    QuillmateVector<QuillmateStats> rows;
    rows.reserve(taken.size());
    for (auto& [key, stats] : taken) {
        stats.end_timestamp = now;
        rows.push_back(stats);
    }
    auto fail = [&context, &taken] {
        const std::lock_guard lock(context.stats_mutex);
        merge_back(context.cached_expansion_stats, std::move(taken));
        return false;
    };

    const auto folder = quillmate_host_path(context.local_directory, context.host_uuid);
    auto [db, before, refusal] = take_local_write_connection(context, folder);
    if (!db) {
        QM_LOG_WARN("cannot open the local quillmate database {}",
                    get_database_path(folder).string());
        return fail();
    }
    const std::string path = get_database_path(db).string();
    const std::optional<database_file_state> remembered = context.local_database_info.file_state;
    db = save_stats_to_database(rows, std::move(db));
    const auto after = db ? get_database_file_state(db) : std::nullopt;
    // Statistics rows leave the model records alone: the metadata stays
    // valid at the new state.
    carry_database_metadata_over(context, path, before, after);
    if (own_write_only(remembered, before, after)) {
        context.local_database_info.file_state = *after;
    }
    if (!db) {
        QM_LOG_WARN("cannot save expansion stats to the local quillmate database {}", path);
        return fail();
    }
    return_local_write_connection(context, folder, std::move(db), before);
    return true;
}

}  // namespace internal

bool flush_expansion_stats() {
    auto& context = internal::current_context();
    if (!context.initialized) {
        QM_LOG_ERROR("{}", not_initialized_message);
        return false;
    }
    const std::lock_guard lock(context.mutex);
    {
        const std::lock_guard stats_lock(context.stats_mutex);
        if (context.cached_expansion_stats.empty()) {
            return true;
        }
    }
    return internal::flush_cached_expansion_stats(context);
}

}  // namespace quillmate
