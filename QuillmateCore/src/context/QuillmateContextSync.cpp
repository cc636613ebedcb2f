#include "context/QuillmateContextSync.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "context/QuillmateContextLoad.h"
#include "context/QuillmateContextPaths.h"
#include "context/QuillmateContextSave.h"
#include "db/QuillmateDBCleanup.h"
#include "db/QuillmateDBDiscovery.h"
#include "db/QuillmateDBSchema.h"
#include "db/QuillmateDBSettings.h"
#include "json/QuillmateJSONSettings.h"
#include "model/QuillmateModelConstruction.h"
#include "model/QuillmateModelFilters.h"
#include "model/QuillmateModelMerge.h"
#include "model/QuillmateUUIDs.h"
#include "support/DateTime.h"
#include "support/QuillmateLog.h"

namespace quillmate {

namespace internal {

namespace {

namespace fs = std::filesystem;

// A team folder is written by other people: what it holds is accepted only
// up to this far in the future, so that one wrong clock cannot make its
// records win every merge for good.
constexpr std::chrono::hours team_future_tolerance{24};

// Markers that run a script when the rule expands.
constexpr std::array<std::string_view, 8> script_markers{
    "{/Python", "{/Swift", "{/Ruby", "{/AppleScript", "{/JavaScript", "{/Shell", "{/Perl", "{/PHP"};

bool folder_exists(const fs::path& folder) {
    std::error_code ec;
    return !folder.empty() && fs::is_directory(folder, ec);
}

// A database of a synced folder due for loading in this pass.
struct LoadCandidate {
    QuillmateDirectory* directory = nullptr;
    QuillmateDatabaseInfo database;
    // 0 changed or never read, 1 unchanged but reloaded by a forced round,
    // 2 failed before (the longest failed first).
    int priority = 0;
    std::uint64_t failed_pass = 0;
};

std::vector<LoadCandidate> collect_load_candidates(QuillmateContext& context, bool force) {
    auto& state = context.synced_pass_state;
    std::vector<LoadCandidate> candidates;
    for (auto& [uuid, directory] : context.synced_directories) {
        const fs::path hosts = quillmate_hosts_path(directory);
        if (!folder_exists(hosts)) {
            QM_LOG_WARN("the synced quillmate directory no longer exists: {}, skipping",
                        hosts.string());
            continue;
        }
        QuillmateDatabaseInfoSet databases;
        try {
            databases = enumerate_quillmate_databases(hosts);
        } catch (const fs::filesystem_error& e) {
            QM_LOG_WARN("cannot list the synced databases in {}: {}", hosts.string(), e.what());
            continue;
        }
        // The listing's own order is a hash order: sort by folder so that
        // passes are repeatable.
        std::vector<QuillmateDatabaseInfo> listed(databases.begin(), databases.end());
        std::ranges::sort(listed, {}, &QuillmateDatabaseInfo::path);
        for (auto& database : listed) {
            const auto known = context.known_synced_databases.find(database);
            const bool unchanged = known != context.known_synced_databases.end() &&
                                   known->file_state == database.file_state;
            if (unchanged && (!force || state.forced_round_loaded.contains(database.path))) {
                QM_LOG_INFO("no changes to the synced quillmate database in {}",
                            database.path.string());
                continue;
            }
            LoadCandidate candidate{&directory, std::move(database), unchanged ? 1 : 0, 0};
            if (const auto failed = state.failed_loads.find(candidate.database.path);
                failed != state.failed_loads.end()) {
                candidate.priority = 2;
                candidate.failed_pass = failed->second;
            }
            candidates.push_back(std::move(candidate));
        }
    }
    std::ranges::stable_sort(candidates, [](const LoadCandidate& a, const LoadCandidate& b) {
        return std::pair{a.priority, a.failed_pass} < std::pair{b.priority, b.failed_pass};
    });
    return candidates;
}

// Works on every map kind of the model, flat or node-based.
template <typename Map, typename Predicate>
void erase_records_if(Map& map, Predicate predicate) {
    std::vector<typename Map::key_type> doomed;
    for (const auto& entry : map) {
        if (predicate(entry)) {
            doomed.push_back(entry.first);
        }
    }
    for (const auto& key : doomed) {
        map.erase(key);
    }
}

bool carries_script(const QuillmateModel& model, const QuillmateRule& rule) {
    const auto found = model.expansions.find(rule.expansion_sha);
    if (found == model.expansions.end()) {
        return false;
    }
    const std::string& text = found->second.data;
    return std::ranges::any_of(script_markers, [&text](std::string_view marker) {
        return text.find(marker) != std::string::npos;
    });
}

// What a team folder may bring: sets with their rules and extensions, and
// the writing host's own record. Subscriptions, variables, statistics and
// records of other hosts belong to each user's own machines. Records stamped
// more than a day ahead are refused.
void keep_team_records(const QuillmateContext& context, const QuillmateDirectory& directory,
                       const QuillmateUUID& peer, QuillmateModel& update) {
    const TimeStamp latest = current_time_stamp() + team_future_tolerance;
    std::size_t refused = 0;
    const auto too_new = [&](TimeStamp timestamp) {
        const bool refuse = timestamp > latest;
        refused += refuse ? 1 : 0;
        return refuse;
    };
    erase_records_if(update.sets,
                     [&](const auto& entry) { return too_new(entry.second.timestamp); });
    QuillmateUUIDSet accepted_sets = directory.sets;
    for (const auto& [uuid, set] : update.sets) {
        accepted_sets.insert(uuid);
    }
    erase_records_if(update.rules, [&](const auto& entry) {
        return !accepted_sets.contains(entry.second.set_uuid()) || too_new(entry.second.timestamp);
    });
    const auto rule_accepted = [&](const QuillmateUUID& uuid) {
        if (update.rules.contains(uuid)) {
            return true;
        }
        const auto found = context.model.rules.find(uuid);
        return found != context.model.rules.end() &&
               accepted_sets.contains(found->second.set_uuid());
    };
    erase_records_if(update.extensions, [&](const auto& entry) {
        const QuillmateDataExtension& extension = entry.second;
        const bool attached = (extension.reference_kind == "QuillmateSet" &&
                               accepted_sets.contains(extension.reference_uuid)) ||
                              (extension.reference_kind == "QuillmateRule" &&
                               rule_accepted(extension.reference_uuid));
        return !attached || too_new(extension.timestamp);
    });
    erase_records_if(update.hosts, [&](const auto& entry) {
        return entry.first != peer || too_new(entry.second.timestamp);
    });
    const std::size_t dropped =
        update.subscriptions.size() + update.variables.size() + update.expansion_stats.size();
    update.subscriptions.clear();
    update.variables.clear();
    update.expansion_stats.clear();
    QuillmateSHAMap<QuillmateExpansion> expansions;
    for (const auto& [uuid, rule] : update.rules) {
        if (const auto found = update.expansions.find(rule.expansion_sha);
            found != update.expansions.end()) {
            expansions.insert(*found);
        }
    }
    update.expansions = std::move(expansions);
    update.rules_by_group_cache.invalidate();
    if (refused != 0) {
        QM_LOG_WARN("refused {} records dated more than a day ahead from the team folder {}",
                    refused, directory.synced_dir);
    }
    if (dropped != 0) {
        QM_LOG_INFO("left out {} subscriptions, variables and statistics from the team folder {}",
                    dropped, directory.synced_dir);
    }
    for (const auto& [uuid, rule] : update.rules) {
        if (carries_script(update, rule)) {
            QM_LOG_WARN("the rule {} from the team folder {} runs a script when it expands",
                        uuid_to_string(uuid), directory.synced_dir);
        }
    }
}

// Stores the configuration again after reference sets grew.
void store_synced_directories(QuillmateContext& context) {
    const fs::path& folder = context.local_database_info.path;
    db_handle db = open_database(folder, false);
    if (!db) {
        QM_LOG_ERROR("cannot open the local quillmate database in {}", folder.string());
        return;
    }
    if (!store_synced_directories_settings(context, std::move(db))) {
        QM_LOG_WARN("failed to update synced dirs settings");
    }
}

// The part of the model the owned database of the directory receives.
QuillmateModel model_for_directory(const QuillmateContext& context,
                                   const QuillmateDirectory& directory) {
    if (directory.synced_dir_mode != QuillmateDirectoryOption::rw) {
        QuillmateModel model = make_empty_model(context.host_uuid, context.string_pool);
        if (const auto host = context.model.hosts.find(context.host_uuid);
            host != context.model.hosts.end()) {
            model.hosts.insert(*host);
        }
        return model;
    }
    if (directory_is_team_synced(directory)) {
        return model_filter_synced_data(context.model, directory.sets);
    }
    QuillmateUUIDSet uuids{context.host_uuid};
    for (const auto& [uuid, set] : context.model.sets) {
        uuids.insert(uuid);
    }
    return model_filter_synced_data(context.model, uuids);
}

std::string_view update_kind(const QuillmateDirectory& directory) {
    if (directory.synced_dir_mode != QuillmateDirectoryOption::rw) {
        return "readonly";
    }
    return directory_is_team_synced(directory) ? "team readwrite" : "personal readwrite";
}

// Remembers the owned database as it is after this host's pass over it. The
// state is taken only when nobody else wrote meanwhile (the same rule as for
// the local database); otherwise the remembered state stays, so that the
// other write is still found and loaded.
void remember_owned_database(QuillmateContext& context, const fs::path& folder,
                             const std::optional<database_file_state>& before, bool created) {
    auto info = get_database_info(folder);
    if (!info) {
        return;
    }
    const auto known = context.known_synced_databases.find(*info);
    std::optional<database_file_state> remembered;
    if (known != context.known_synced_databases.end()) {
        remembered = known->file_state;
    }
    if (!created && !own_write_only(remembered, before, info->file_state)) {
        return;
    }
    if (known != context.known_synced_databases.end()) {
        context.known_synced_databases.erase(known);
    }
    context.known_synced_databases.insert(std::move(*info));
}

// Whether the owned database is not in the state our last pass over it left.
bool changed_outside_our_writes(const QuillmateContext& context, const fs::path& folder,
                                const std::optional<database_file_state>& state) {
    QuillmateDatabaseInfo key;
    key.uuid = context.host_uuid;
    key.path = folder;
    const auto known = context.known_synced_databases.find(key);
    return known == context.known_synced_databases.end() || !state || known->file_state != *state;
}

// One directory of save_context_to_synced; false when a due write failed.
bool save_to_directory(QuillmateContext& context, const QuillmateDirectory& directory) {
    const fs::path folder = quillmate_host_path(directory, context.host_uuid);
    if (!folder_exists(folder)) {
        QM_LOG_WARN("quillmate directory no longer exists: {}, skipping", folder.string());
        return true;
    }
    const QuillmateModel model = model_for_directory(context, directory);
    std::error_code ec;
    const bool created = !fs::exists(get_database_path(folder), ec);
    bool ok = true;
    std::optional<database_file_state> before;
    {
        // The database is made even when nothing is due, so that a missing
        // file is not reported as lagging behind at every poll.
        db_handle db = create_empty_database(folder);
        before = get_database_file_state(db);
        if (db && !created && changed_outside_our_writes(context, folder, before)) {
            // Someone else wrote (or damaged) the file since our last pass:
            // it is checked whole, indexes included, before we add to it.
            if (auto checked = integrity_check_database(db); !checked) {
                QM_LOG_ERROR("{} is damaged and is not written to: {}",
                             get_database_path(folder).string(), checked.error().message);
                db = empty_handle();
            }
        }
        if (db) {
            db = setup_database_schema(std::move(db), false);
        }
        if (db && !model_empty(model)) {
            QM_LOG_INFO("updating {} {}", update_kind(directory), folder.string());
            db = save_context_model_update(context, model, std::move(db), folder);
        }
        if (!db) {
            QM_LOG_ERROR("cannot write the synced quillmate database in {}", folder.string());
            ok = false;
        }
    }
    remember_owned_database(context, folder, before, created);
    if (ok) {
        context.synced_pass_state.owned_synced_at.insert_or_assign(
            folder, context.local_database_info.file_state.last_write_time);
    }
    return ok;
}

}  // namespace

bool store_synced_directories_settings(QuillmateContext& context, db_handle db) {
    const auto remembered = std::optional{context.local_database_info.file_state};
    const auto before = get_database_file_state(db);
    db = save_settings_to_database(settings_from_synced_directories(context.synced_directories),
                                   std::move(db));
    if (!db) {
        return false;
    }
    // Our own write of the local database is no change to load back.
    if (const auto after = get_database_file_state(db);
        after && own_write_only(remembered, before, after)) {
        context.local_database_info.file_state = *after;
    }
    return true;
}

bool update_context_from_synced(QuillmateContext& context, bool force) {
    auto& state = context.synced_pass_state;
    ++state.pass;
    bool references = false;
    bool changed = false;
    std::size_t attempts = 0;
    std::vector<LoadCandidate> candidates = collect_load_candidates(context, force);
    for (LoadCandidate& candidate : candidates) {
        if (attempts == synced_loads_per_pass) {
            break;
        }
        ++attempts;
        const QuillmateDatabaseInfo& database = candidate.database;
        const fs::path& folder = database.path;
        auto opened = try_open_database(folder, true);
        if (!opened) {
            QM_LOG_WARN("cannot open the synced quillmate database in {}", folder.string());
            state.failed_loads.insert_or_assign(folder, state.pass);
            state.failed_load_reasons.insert_or_assign(folder, opened.error().message);
            continue;
        }
        const db_handle db = std::move(*opened);
        QM_LOG_INFO("load changes from the synced quillmate database in {}", folder.string());
        auto update = load_context_model_update(context, db, database.uuid);
        if (!update) {
            QM_LOG_WARN("cannot load the synced quillmate database in {}", folder.string());
            state.failed_loads.insert_or_assign(folder, state.pass);
            state.failed_load_reasons.insert_or_assign(folder, "its records cannot be read");
            continue;
        }
        QuillmateDirectory& directory = *candidate.directory;
        if (directory_is_team_synced(directory)) {
            keep_team_records(context, directory, database.uuid, *update);
            if (const std::size_t added = update_reference_sets(directory, update->sets);
                added > 0) {
                QM_LOG_INFO("updated reference sets for {} with {} sets", directory.synced_dir,
                            added);
                references = true;
            }
        }
        const bool merged = merge_loaded_update(context, *update);
        // The state listed before the load: a write that lands while loading
        // is seen by the next pass.
        context.known_synced_databases.erase(database);
        context.known_synced_databases.insert(database);
        state.failed_loads.erase(folder);
        state.failed_load_reasons.erase(folder);
        if (force) {
            state.forced_round_loaded.insert(folder);
        }
        changed = changed || merged;
    }
    // A forced round ends once every database had its turn.
    if (force && attempts == candidates.size()) {
        state.forced_round_loaded.clear();
    }
    if (references) {
        store_synced_directories(context);
    }
    // A database read again without news (its file was only touched) is no
    // change: answering one would make idle hosts bounce writes for ever.
    return references || changed;
}

bool save_context_to_synced(QuillmateContext& context) {
    bool ok = true;
    for (const auto& [uuid, directory] : context.synced_directories) {
        ok = save_to_directory(context, directory) && ok;
    }
    return ok;
}

bool owned_synced_needs_update(QuillmateContext& context) {
    for (const auto& [uuid, directory] : context.synced_directories) {
        if (directory.synced_dir_mode != QuillmateDirectoryOption::rw) {
            continue;
        }
        const fs::path folder = quillmate_host_path(directory, context.host_uuid);
        if (!folder_exists(folder)) {
            // Nothing can be written there until the folder is set up again.
            continue;
        }
        const auto info = get_database_info(folder);
        if (!info) {
            QM_LOG_INFO("owned synced quillmate database may need schema update: {}",
                        folder.string());
            return true;
        }
        const auto known = context.known_synced_databases.find(*info);
        const auto written = context.synced_pass_state.owned_synced_at.find(folder);
        if (known == context.known_synced_databases.end() ||
            known->file_state != info->file_state ||
            written == context.synced_pass_state.owned_synced_at.end() ||
            written->second != context.local_database_info.file_state.last_write_time) {
            QM_LOG_INFO("owned synced quillmate database needs an update: {}", folder.string());
            return true;
        }
    }
    // Polled every few seconds: a settled folder is no news for the log.
    QM_LOG_TRACE("no owned synced quillmate database needs an update");
    return false;
}

bool synced_update_available(const QuillmateContext& context) {
    for (const auto& [uuid, directory] : context.synced_directories) {
        const fs::path hosts = quillmate_hosts_path(directory);
        if (!folder_exists(hosts)) {
            continue;
        }
        std::error_code ec;
        fs::directory_iterator entries{hosts, ec};
        for (const fs::directory_iterator end; !ec && entries != end; entries.increment(ec)) {
            const fs::path folder = entries->path();
            const std::string name = folder.filename().string();
            if (!string_is_uuid(name)) {
                continue;
            }
            QuillmateDatabaseInfo key;
            key.uuid = uuid_from_string(name);
            key.path = folder;
            const auto known = context.known_synced_databases.find(key);
            if (known != context.known_synced_databases.end()) {
                // Time and size settle most polls without opening the file.
                const fs::path file = get_database_path(folder);
                std::error_code stat_ec;
                const auto time = fs::last_write_time(file, stat_ec);
                const auto size = stat_ec ? 0 : fs::file_size(file, stat_ec);
                if (stat_ec) {
                    continue;  // gone since it was read: nothing to load
                }
                if (time == known->file_state.last_write_time &&
                    size == known->file_state.file_size) {
                    continue;
                }
            }
            const auto info = get_database_info(folder);
            if (!info) {
                continue;  // not a database of ours: a load would fail as well
            }
            if (known == context.known_synced_databases.end() ||
                known->file_state != info->file_state) {
                QM_LOG_INFO("a synced quillmate database changed: {}", folder.string());
                return true;
            }
        }
        if (ec) {
            QM_LOG_WARN("cannot list the synced databases in {}: {}", hosts.string(), ec.message());
        }
    }
    return false;
}

}  // namespace internal

bool owned_synced_needs_update() {
    auto& context = internal::current_context();
    if (!internal::context_serves_databases(context))
        return false;
    return internal::owned_synced_needs_update(context);
}

bool delete_all_outdated_entries() {
    auto& context = internal::current_context();
    if (!internal::context_serves_databases(context))
        return false;
    bool ok = true;
    for (const auto& [uuid, directory] : context.synced_directories) {
        const std::filesystem::path folder =
            internal::quillmate_host_path(directory, context.host_uuid);
        QM_LOG_INFO("deleting outdated entries owned synced {}", folder.string());
        db_handle db = open_database(folder, false);
        if (!db) {
            continue;
        }
        if (!delete_all_outdated_entries(std::move(db))) {
            ok = false;
        }
    }
    return ok;
}

}  // namespace quillmate
