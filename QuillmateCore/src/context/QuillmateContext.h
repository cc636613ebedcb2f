#pragma once
// The process-wide core context: the one record that holds the core's state.
// It is built on first use and lives until the process exits; nothing is
// written when it is destroyed. The local identity (host, user, whether the
// core is initialised) is kept in model/QuillmateLocalIdentity.h so that
// lower layers can read it; the context reaches it through references.
//
// Locking: `mutex` is held by every operation that changes the context
// (initialisation, shut-down, demo mode, diagnostics, model update and save,
// settings, statistics flush, ...). It is not recursive: no holder calls
// another operation that takes it. Reading operations take no lock, and the
// caller keeps them apart from writers. The statistics cache is the
// exception: counting runs beside flushes, so it has its own small lock. The
// full check of the local database that a start sets going runs on a thread
// of its own and reads nothing of the context (db/QuillmateDBBackgroundCheck.h).
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/circular_buffer.hpp>
#include <boost/container_hash/hash.hpp>
#include <boost/unordered/unordered_flat_map.hpp>

#include "db/QuillmateDBDiscovery.h"
#include "db/QuillmateDBFileHealth.h"
#include "expansion/QuillmateExpansionModel.h"
#include "lang/QuillmateLangEvaluationContext.h"
#include "model/QuillmateEnums.h"
#include "model/QuillmateExpansionRecords.h"
#include "model/QuillmateInterning.h"
#include "model/QuillmateLocalIdentity.h"
#include "model/QuillmateModelDirectories.h"
#include "model/QuillmatePackedExpansions.h"
#include "model/QuillmateRecords.h"
#include "model/QuillmateStringPool.h"
#include "model/QuillmateUUIDs.h"
#include "support/TimeStamp.h"

namespace quillmate {

namespace internal {

// Capacities of the context's rings: adding to a full ring drops its oldest
// entry.
inline constexpr std::size_t evaluation_context_ring_capacity = 16;

// The expansion data a search may keep loaded before its cache is emptied.
inline constexpr std::uint64_t search_expansion_cache_limit_bytes = 67108864;

// One rule version whose expansions are counted.
struct QuillmateStatsKey {
    QuillmateUUID rule_uuid;
    TimeStamp rule_timestamp{};

    friend bool operator==(const QuillmateStatsKey&, const QuillmateStatsKey&) = default;
};

struct QuillmateStatsKeyHash {
    std::size_t operator()(const QuillmateStatsKey& key) const noexcept {
        std::size_t seed = boost::hash<QuillmateUUID>{}(key.rule_uuid);
        boost::hash_combine(seed, key.rule_timestamp.time_since_epoch().count());
        return seed;
    }
};

using QuillmateStatsCache =
    boost::unordered_flat_map<QuillmateStatsKey, QuillmateStats, QuillmateStatsKeyHash>;

// What a database held when it was last read or written; trusted only while
// the file's state still equals `file_state`.
struct QuillmateDatabaseMetaDataCache {
    database_file_state file_state;
    QuillmateModelMetaData metadata;
};

// The connection of the last write to the local database, kept for the
// next write. Opening for writing checks every page and every index of the
// file, which on a large database costs more than a small save itself; a
// file this process opened checked and has written since is known to be
// sound as long as no one else touched it. So the connection is taken again only while the file
// (the same inode) is in the state our write left; any other change, by
// another process or a restored backup, opens and checks afresh.
struct QuillmateKeptLocalConnection {
    std::filesystem::path folder;
    db_handle db = empty_handle();
    database_file_state state;
    dev_t device = 0;
    ino_t inode = 0;
};

// What the synchronisation remembers between passes, by database folder.
struct QuillmateSyncedPassState {
    // Counts the passes of the synchronisation.
    std::uint64_t pass = 0;
    // The pass in which the load of a synced database last failed: such a
    // database is tried after every other one, so a few broken files cannot
    // starve the rest.
    std::map<std::filesystem::path, std::uint64_t> failed_loads;
    // The databases a forced round has reloaded so far; a round spans as
    // many passes as the load limit needs.
    std::set<std::filesystem::path> forced_round_loaded;
    // Per owned synced database: the local database's last write time when
    // this host last brought it up to date.
    std::map<std::filesystem::path, std::filesystem::file_time_type> owned_synced_at;
    // Why the load of a synced database failed, for the diagnostic report.
    std::map<std::filesystem::path, std::string> failed_load_reasons;
    // Records of other hosts left out because their expansion data is
    // damaged: "<database folder>\t<rule UUID>\t<reason>", the newest last.
    std::vector<std::string> skipped_peer_records;
};

// How many skipped peer records the diagnostic report keeps.
inline constexpr std::size_t skipped_peer_record_capacity = 100;

// What a release of the loaded expansion data takes out of the context to
// pack it: the model's own map of them and the data packed for listings.
struct QuillmateExpansionRelease {
    QuillmateSHAMap<QuillmateExpansion> data;
    std::shared_ptr<const QuillmatePackedExpansions> listed;

    std::size_t size() const { return data.size() + (listed ? listed->size() : 0); }
};

struct QuillmateContext {
    // The local host; nil until the base directories are set.
    QuillmateUUID& host_uuid;
    // A view into the context's string pool; never assigned by the core, so
    // records that copy it carry an empty user id.
    std::string_view& user_id;
    // The pool the model (and what is built from it) shares.
    std::shared_ptr<quillmate::string_pool> string_pool;
    // Every record of the local database and the synced databases.
    QuillmateModel model;
    // The matching structures built from `model`: absent until something
    // matches, expands or lists rule states (context_expansion_model builds
    // it), then kept up to date with every change of the model. A program
    // that matches with its own index never pays for them.
    std::optional<QuillmateExpansionModel> expansion_model;
    // The base directory given at initialisation.
    QuillmateDirectory local_directory;
    // Personal and team synced directories by directory UUID.
    QuillmateUUIDMap<QuillmateDirectory> synced_directories;
    // The host database folder and the file state this process last read or
    // wrote (the remembered local state).
    QuillmateDatabaseInfo local_database_info;
    // The synced databases as last read.
    QuillmateDatabaseInfoSet known_synced_databases;
    QuillmateSyncedPassState synced_pass_state;
    // Evaluation contexts handed out to the caller, found again by UUID.
    boost::circular_buffer<QuillmateLangEvaluationContext> evaluation_contexts{
        evaluation_context_ring_capacity};
    // Search contexts and the search expansion cache are kept by the search
    // code itself, under its own lock; clearing the caches empties them too.
    // The results kept for a retried call of the C interface live with the
    // exports (src/capi), keyed by the whole request; clearing the caches
    // empties them through a registered clearer.
    // Expansion counts not yet written to the host database. Guarded by
    // `stats_mutex`, not by `mutex`: counting happens while typing, outside
    // the context lock.
    QuillmateStatsCache cached_expansion_stats;
    std::mutex stats_mutex;
    // Per database file path: what it held when last read or written.
    std::map<std::string, QuillmateDatabaseMetaDataCache, std::less<>> database_metadata_caches;
    // Taken and given back by every write to the local database; dropped
    // with the caches, so reset and shut-down close it.
    QuillmateKeptLocalConnection kept_local_connection;
    // Serialises every operation that changes the context.
    std::mutex mutex;
    // How much expansion data loads read eagerly; nothing once the loaded
    // data was released (QuillmateContextReleasedExpansions.h).
    expansion_preload_option expansion_preload{};
    // The released expansion data, packed and compressed in pieces, kept to
    // make a deleted local database again; empty unless released.
    std::vector<std::string> released_expansion_frames;
    // The data the first load of the local database read within the preload
    // size, packed instead of held in the model's map; the listings carry
    // it, and the release compresses it into the pieces above.
    std::shared_ptr<const QuillmatePackedExpansions> listed_expansions;
    // The data a release took out of the context while it is being packed.
    std::shared_ptr<const QuillmateExpansionRelease> releasing_expansions;
    // Read without the lock by every operation that needs an initialised
    // core, hence atomic.
    std::atomic<bool>& initialized;
    std::atomic<bool> demo_mode{false};
    // Set when a write of the model to the local database failed: the merged
    // records stay in memory and the next save or update writes them.
    bool local_write_pending = false;
    // Expansion data found damaged (unreadable or not matching its digest),
    // by digest, with the reason. Rules with such a digest are never
    // expanded; the diagnostic report lists them.
    QuillmateSHAMap<std::string> damaged_expansions;
    // Why the last initialisation was refused; empty after a success.
    std::string init_refusal;
    // What the last refused initialisation found of the local database's
    // file (kind none after a success, or when it refused for another
    // reason).
    struct refused_file {
        enum class kind { none, not_usable, damaged, ending };
        kind state = kind::none;
        database_unusable_reason reason = database_unusable_reason::none;
        std::string path;
    };
    refused_file init_refused_file;

    QuillmateContext();
    QuillmateContext(const QuillmateContext&) = delete;
    QuillmateContext& operator=(const QuillmateContext&) = delete;
};

// The single context, constructed on first use (thread-safe) and destroyed at
// process exit without writing anything.
QuillmateContext& current_context();

// Whether the context may read and write its databases: initialised and not
// in demo mode. Logs the reason when it may not.
bool context_serves_databases(const QuillmateContext& context);

// Back to the uninitialised state: nil host, a new empty string pool, no
// directories or database infos, both flags off, caches emptied, no
// expansion model (the next use after an initialisation builds it). The
// model, the preload option and the user id stay. The caller holds the mutex.
void clear_context(QuillmateContext& context);

// Empties the rings and caches, the search contexts included. Cached statistics are dropped, not
// written; the kept local write connection is closed. The caller holds the mutex.
void clear_context_caches(QuillmateContext& context);

// ------------------------------------------------------------------ seams
// The expansion engine's figures and further caches plug
// into the context here. Registration is meant for
// start-up; the lists are guarded, and the callbacks run on the calling
// thread, under the context mutex where the caller holds it.

// Runs on every clear of the caches, after the kept search contexts and the
// search expansion cache were emptied.
void register_context_cache_clearer(std::function<void()> clearer);

// Runs after a save changed the model, after the kept regular search
// contexts took the saved model.
void register_search_model_refresher(std::function<void(QuillmateContext&)> refresher);
// Runs the registered refreshers; the save calls it under the context mutex.
void refresh_search_models(QuillmateContext& context);

// What the diagnostic report shows of the expansion model.
struct QuillmateApplicationCacheFigures {
    std::string application_id;
    std::size_t rule_states = 0;
    std::size_t rule_state_references = 0;
    std::size_t literal_consider_case = 0;
    std::size_t literal_ignore_case = 0;
    std::size_t ranked_regexes = 0;
    std::size_t matched_regexes = 0;
};
struct QuillmateExpansionModelFigures {
    std::size_t compiled_expansions = 0;
    QuillmateVector<QuillmateApplicationCacheFigures> application_caches;
};

// The expansion engine may supply its figures and its cache views; without
// hooks they are read from the expansion model itself.
struct QuillmateExpansionModelHooks {
    std::function<QuillmateExpansionModelFigures(const QuillmateExpansionModel&)> figures;
    // The per-application caches as the JSON writer reads rule states.
    std::function<std::vector<QuillmateExpansionCacheView>(const QuillmateExpansionModel&)>
        cache_views;
};
void set_expansion_model_hooks(QuillmateExpansionModelHooks hooks);
QuillmateExpansionModelHooks expansion_model_hooks();
// The cache views through the hook; none without it.
// The figures the diagnostic report shows, through the hook or from the
// expansion model itself.
QuillmateExpansionModelFigures expansion_model_figures(
    const QuillmateExpansionModel& expansion_model);
std::vector<QuillmateExpansionCacheView> expansion_cache_views(
    const QuillmateExpansionModel& expansion_model);

// The context's expansion model, built from the context's model when it is
// not built yet; every user of it gets it here. The build follows the
// context's locking: writers call this holding `mutex`, readers are kept
// apart from writers (and from one another) by their caller, as the C
// interface's export lock does, so a build never races a change or another
// build. A failed build throws and leaves the model unbuilt.
QuillmateExpansionModel& context_expansion_model(QuillmateContext& context);

}  // namespace internal

}  // namespace quillmate
