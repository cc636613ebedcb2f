#include "context/QuillmateContextLoad.h"

#include <filesystem>
#include <mutex>
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include <boost/unordered/unordered_flat_set.hpp>

#include "context/QuillmateContextPaths.h"
#include "context/QuillmateContextReleasedExpansions.h"
#include "context/QuillmateContextSave.h"
#include "context/QuillmateContextStats.h"
#include "context/QuillmateContextSync.h"
#include "db/QuillmateDBBlobsRead.h"
#include "db/QuillmateDBDiscovery.h"
#include "db/QuillmateDBModel.h"
#include "db/QuillmateDBRecordChecks.h"
#include "model/QuillmateModelConstruction.h"
#include "model/QuillmateModelMerge.h"
#include "model/QuillmateUUIDs.h"
#include "support/DateTime.h"
#include "support/QuillmateLog.h"

namespace quillmate {

namespace internal {

std::string remembered_local_time_text(const QuillmateContext& context) {
    return to_utc_iso_time_stamp_str_millis(context.local_database_info.file_state.last_write_time);
}

bool update_context_from_local(QuillmateContext& context, bool force) {
    const std::filesystem::path& folder = context.local_database_info.path;
    std::error_code missing_ec;
    if (!folder.empty() && !std::filesystem::exists(get_database_path(folder), missing_ec) &&
        !missing_ec) {
        // Deleted behind our back: the next write makes it again from memory.
        QM_LOG_WARN("the local quillmate database in {} is missing", folder.string());
        context.local_write_pending = true;
        return false;
    }
    if (auto rolled_back = roll_back_interrupted_write(folder); !rolled_back) {
        QM_LOG_WARN("{}", rolled_back.error().message);
    }
    const auto state = get_database_file_state(folder);
    if (!state) {
        QM_LOG_WARN("cannot read the file state of the local quillmate database in {}",
                    folder.string());
        return false;
    }
    if (!force && *state == context.local_database_info.file_state) {
        QM_LOG_INFO("no changes to the local quillmate database in {}", folder.string());
        return false;
    }
    const db_handle db = open_database(folder, true);
    if (!db) {
        QM_LOG_ERROR("cannot open the local quillmate database in {}", folder.string());
        return false;
    }
    QM_LOG_INFO("load changes from the local quillmate database in {}", folder.string());
    auto update = load_context_model_update(context, db, context.host_uuid);
    if (!update) {
        QM_LOG_ERROR("cannot load the local quillmate database in {}", folder.string());
        return false;
    }
    merge_loaded_update(context, *update);
    // The state read before the load: a write that landed while loading is
    // seen by the next check.
    context.local_database_info.file_state = *state;
    return true;
}

bool merge_loaded_update(QuillmateContext& context, const QuillmateModel& update) {
    // A load brings every statistics row again; only rows the model lacks
    // are a change.
    bool records = false;
    for_each_record_map(update,
                        [&records](const auto& map, auto) { records = records || !map.empty(); });
    const std::size_t stats_before = context.model.expansion_stats.size();
    context.model = model_union(context.model, update);
    return records || context.model.expansion_stats.size() != stats_before;
}

QuillmateSHASet shas_of_deleted_sets_only(const QuillmateModel& update) {
    const auto in_deleted_set = [&update](const QuillmateRule& rule) {
        const auto set = update.sets.find(rule.set_uuid());
        return set != update.sets.end() && set->second.deleted;
    };
    QuillmateSHASet shas;
    for (const auto& [uuid, rule] : update.rules) {
        if (!rule.deleted && in_deleted_set(rule)) {
            shas.insert(rule.expansion_sha);
        }
    }
    if (shas.empty()) {
        return shas;
    }
    for (const auto& [uuid, rule] : update.rules) {
        if (!rule.deleted && !in_deleted_set(rule)) {
            shas.erase(rule.expansion_sha);
        }
    }
    return shas;
}

void check_loaded_expansion_data(QuillmateContext& context, const db_handle& db,
                                 const QuillmateUUID& host_uuid, QuillmateModel& update,
                                 const SoundFrameSink& sound,
                                 const prescanned_expansion_frames* prescanned) {
    if (host_uuid == context.host_uuid) {
        if (const std::size_t records = damaged_records_seen(get_database_path(db)); records > 0) {
            // Said on every load, as loudly as an unreadable file: the rules
            // and sets of these rows are missing from every listing.
            QM_LOG_ERROR(
                "the local quillmate database {} holds {} damaged records that were not "
                "read; restore it from a backup in {}",
                get_database_path(db).string(), records,
                quillmate_backups_path(context.local_directory).string());
        }
    }
    const QuillmateSHAMap<std::string> damaged =
        find_damaged_expansion_data(db, context.model, update, sound, prescanned,
                                    host_uuid == context.host_uuid);
    if (damaged.empty()) {
        return;
    }
    const std::string folder = get_database_path(db).parent_path().string();
    if (host_uuid == context.host_uuid) {
        // Our own records stay (nothing better exists), but their data is
        // never served; the report names them.
        std::size_t rules = 0;
        for (const auto& [uuid, rule] : update.rules) {
            rules += !rule.deleted && damaged.contains(rule.expansion_sha) ? 1 : 0;
        }
        for (const auto& [sha, reason] : damaged) {
            context.damaged_expansions.insert_or_assign(sha, reason);
            internal::note_damaged_value(get_database_path(db), sha, reason);
        }
        QM_LOG_WARN(
            "the local quillmate database in {} holds {} rules with damaged expansion "
            "data ({} values); they are not expanded",
            folder, rules, damaged.size());
        return;
    }
    // Another host's record whose data fails its check is not taken: the
    // version this host holds stays, and the damage does not spread into
    // this host's databases.
    std::vector<QuillmateUUID> skipped;
    for (const auto& [uuid, rule] : update.rules) {
        if (!rule.deleted && damaged.contains(rule.expansion_sha)) {
            skipped.push_back(uuid);
        }
    }
    auto& records = context.synced_pass_state.skipped_peer_records;
    for (const QuillmateUUID& uuid : skipped) {
        const std::string& reason = damaged.at(update.rules.at(uuid).expansion_sha);
        QM_LOG_WARN("skipped QuillmateRule {} of the synced quillmate database in {}: {}",
                    uuid_to_string(uuid), folder, reason);
        if (records.size() == skipped_peer_record_capacity) {
            records.erase(records.begin());
        }
        records.push_back(fmt::format("{}\t{}\t{}", folder, uuid_to_string(uuid), reason));
        update.rules.erase(uuid);
    }
    if (!skipped.empty()) {
        update.rules_by_group_cache.invalidate();
    }
}

std::optional<QuillmateModel> load_context_model_update(QuillmateContext& context,
                                                        const db_handle& db,
                                                        const QuillmateUUID& host_uuid) {
    if (host_uuid != context.host_uuid) {
        auto update = load_model_update_from_database(db, context.model, context.expansion_preload);
        if (update) {
            check_loaded_expansion_data(context, db, host_uuid, *update);
        }
        return update;
    }
    const auto before = get_database_file_state(db);
    std::optional<QuillmateModelMetaData> metadata;
    auto update =
        load_model_update_from_database(db, context.model, context.expansion_preload, metadata);
    if (update) {
        check_loaded_expansion_data(context, db, host_uuid, *update);
    }
    if (update && metadata && before) {
        if (const auto after = get_database_file_state(db); after && *after == *before) {
            context.database_metadata_caches.insert_or_assign(
                get_database_path(db).string(),
                QuillmateDatabaseMetaDataCache{*before, std::move(*metadata)});
        }
    }
    return update;
}

QuillmateModelMetaData take_database_metadata(QuillmateContext& context, const db_handle& db,
                                              const QuillmateModel& model) {
    const std::string path = get_database_path(db).string();
    if (auto found = context.database_metadata_caches.find(path);
        found != context.database_metadata_caches.end()) {
        QuillmateDatabaseMetaDataCache entry = std::move(found->second);
        context.database_metadata_caches.erase(found);
        if (const auto state = get_database_file_state(db); state && *state == entry.file_state) {
            return std::move(entry.metadata);
        }
    }
    return load_model_metadata(db, model, true);
}

void keep_database_metadata(QuillmateContext& context, const db_handle& db,
                            QuillmateModelMetaData metadata) {
    if (const auto state = get_database_file_state(db)) {
        context.database_metadata_caches.insert_or_assign(
            get_database_path(db).string(),
            QuillmateDatabaseMetaDataCache{*state, std::move(metadata)});
    }
}

void carry_database_metadata_over(QuillmateContext& context, const std::string& path,
                                  const std::optional<database_file_state>& before,
                                  const std::optional<database_file_state>& after) {
    const auto cached = context.database_metadata_caches.find(path);
    if (cached == context.database_metadata_caches.end()) {
        return;
    }
    if (own_write_only(cached->second.file_state, before, after)) {
        cached->second.file_state = *after;
    } else {
        context.database_metadata_caches.erase(cached);
    }
}

void remember_own_write_beside_the_records(QuillmateContext& context,
                                           const std::filesystem::path& folder,
                                           const std::string& path,
                                           const std::optional<database_file_state>& before,
                                           const std::optional<database_file_state>& after) {
    carry_database_metadata_over(context, path, before, after);
    if (context.local_database_info.path != folder) {
        return;
    }
    if (own_write_only(context.local_database_info.file_state, before, after)) {
        context.local_database_info.file_state = *after;
    }
}

void write_beside_the_records(QuillmateContext& context, const std::filesystem::path& folder,
                              const std::function<bool()>& write) {
    const std::optional<database_file_state> before = get_database_file_state(folder);
    if (!write() || !before) {
        return;
    }
    const std::lock_guard lock(context.mutex);
    remember_own_write_beside_the_records(context, folder, get_database_path(folder).string(),
                                          before, get_database_file_state(folder));
}

namespace {

void log_expansion_model_update(const QuillmateContext& context) {
    log_model_stats(context.model);
    if (context.expansion_model) {
        log_expansion_model_stats(*context.expansion_model);
    }
    log_database_stats();
}

}  // namespace

void update_context_expansion_model(QuillmateContext& context) {
    // Not built yet: the first use builds it from the model as it is then.
    if (context.expansion_model) {
        // Built aside and moved in: a failed build leaves the old one in place.
        QuillmateExpansionModel rebuilt = make_expansion_model(context.model);
        *context.expansion_model = std::move(rebuilt);
    }
    log_expansion_model_update(context);
}

void update_context_expansion_model(QuillmateContext& context, const QuillmateModelChange& change) {
    if (context.expansion_model) {
        // The update works on the old expansion model itself, as copying it
        // would cost about what rebuilding does; should it fail, the whole
        // build takes over.
        QuillmateExpansionModel& expansion_model = *context.expansion_model;
        try {
            expansion_model =
                update_expansion_model(std::move(expansion_model), context.model, change);
        } catch (const std::exception& error) {
            QM_LOG_ERROR("updating the expansion model failed ({}), building it whole",
                         error.what());
            expansion_model = make_expansion_model(context.model);
        }
    }
    log_expansion_model_update(context);
}

void trim_stored_expansion_data(QuillmateContext& context) {
    QuillmateModel& model = context.model;
    const std::uint64_t limit = expansion_preload_option_to_size(context.expansion_preload);
    boost::unordered_flat_set<Digest, DigestHash> oversized;
    for (const auto& [sha, expansion] : model.expansions) {
        if (expansion.data.size() > limit) {
            oversized.insert(sha);
        }
    }
    if (oversized.empty()) {
        return;
    }
    // Data a rule cannot load back from a database stays in memory.
    for (const auto& [uuid, rule] : model.rules) {
        if (rule.extras.database_dir().empty()) {
            oversized.erase(rule.expansion_sha);
        }
    }
    if (oversized.empty()) {
        return;
    }
    if (expansion_data_released(context)) {
        std::vector<std::string_view> frames;
        frames.reserve(oversized.size());
        for (const Digest& sha : oversized) {
            frames.emplace_back(model.expansions.find(sha)->second.data);
        }
        if (!keep_released_expansion_frames(context, frames)) {
            QM_LOG_WARN("{} expansions could not be packed; they stay in memory", frames.size());
            return;
        }
    }
    for (const Digest& sha : oversized) {
        model.expansions.erase(sha);
    }
}

bool own_write_only(const std::optional<database_file_state>& remembered,
                    const std::optional<database_file_state>& before,
                    const std::optional<database_file_state>& after) {
    if (!remembered || !before || !after || *remembered != *before) {
        return false;
    }
    // SQLite advances the change counter once per committed write
    // transaction; more than one step means another writer got in as well.
    return static_cast<std::uint32_t>(after->change_counter - before->change_counter) <= 1;
}

}  // namespace internal

bool update_model(bool force) {
    QM_LOG_INFO("SYNC started");
    auto& context = internal::current_context();
    if (!internal::context_serves_databases(context))
        return false;
    const std::lock_guard lock(context.mutex);
    const bool local = internal::update_context_from_local(context, force);
    const bool synced = internal::update_context_from_synced(context, force);
    const bool owned = internal::owned_synced_needs_update(context);
    internal::flush_cached_expansion_stats(context);
    if (force || synced || context.local_write_pending) {
        if (auto saved = internal::save_context_to_local(context); !saved) {
            QM_LOG_ERROR("the local model could not be saved: {}",
                         internal::remembered_local_time_text(context));
        }
    }
    internal::trim_stored_expansion_data(context);
    if ((force || synced || owned || local) && !internal::save_context_to_synced(context)) {
        QM_LOG_ERROR("the synced model could not be saved: {}",
                     internal::remembered_local_time_text(context));
    }
    if (local || synced || owned) {
        QM_LOG_INFO("local model updated: {}", internal::remembered_local_time_text(context));
        internal::update_context_expansion_model(context);
    } else {
        QM_LOG_INFO("local model up to date: {}", internal::remembered_local_time_text(context));
    }
    QM_LOG_INFO("SYNC done");
    // Writing this host's own synced database changes nothing in the model.
    return local || synced;
}

bool model_update_available() {
    auto& context = internal::current_context();
    if (!internal::context_serves_databases(context))
        return false;
    const std::filesystem::path& folder = context.local_database_info.path;
    const auto state = get_database_file_state(folder);
    if (!state) {
        QM_LOG_WARN("cannot read the file state of the local quillmate database in {}",
                    folder.string());
        return false;
    }
    if (*state != context.local_database_info.file_state) {
        QM_LOG_INFO("local quillmate database changed at {}", folder.string());
        return true;
    }
    if (internal::synced_update_available(context)) {
        return true;
    }
    // Asked by the application's poll every few seconds: not worth a line each time.
    QM_LOG_TRACE("no update available");
    return false;
}

}  // namespace quillmate
