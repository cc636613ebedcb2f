#include "context/QuillmateContextInit.h"

#include <sys/stat.h>

#include <algorithm>
#include <future>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include <boost/uuid/random_generator.hpp>

#include "context/QuillmateContext.h"
#include "context/QuillmateContextHealth.h"
#include "context/QuillmateContextListedFrames.h"
#include "context/QuillmateContextLoad.h"
#include "context/QuillmateContextPaths.h"
#include "context/QuillmateContextReleasedExpansions.h"
#include "context/QuillmateContextSave.h"
#include "context/QuillmateContextStats.h"
#include "context/QuillmateContextSync.h"
#include "db/QuillmateDBBackgroundCheck.h"
#include "db/QuillmateDBBackups.h"
#include "db/QuillmateDBCheckStop.h"
#include "db/QuillmateDBDiscovery.h"
#include "db/QuillmateDBModel.h"
#include "db/QuillmateDBRecordChecks.h"
#include "db/QuillmateDBRecovery.h"
#include "db/QuillmateDBSchema.h"
#include "db/QuillmateDBSettings.h"
#include "db/QuillmateDBSqlLog.h"
#include "model/QuillmateModelConstruction.h"
#include "model/QuillmateModelMerge.h"
#include "model/QuillmateModelOrdering.h"
#include "model/QuillmateUUIDs.h"
#include "support/DateTime.h"
#include "support/FileReadAhead.h"
#include "support/QuillmateError.h"
#include "support/QuillmateLog.h"

namespace quillmate {

namespace {

using internal::QuillmateContext;

QuillmateUUID random_uuid() {
    thread_local boost::uuids::random_generator generator;
    return intern_uuid(generator());
}

// Creates one folder level when it is not a folder yet; logs and fails like
// every step of the layout.
bool ensure_directory(const std::filesystem::path& folder) {
    std::error_code ec;
    if (std::filesystem::is_directory(folder, ec)) {
        return true;
    }
    std::filesystem::create_directory(folder, ec);
    if (ec) {
        QM_LOG_ERROR("create directory {} failed with error {}", folder.string(), ec.value());
        return false;
    }
    return true;
}

// The database written last; on equal times the first one met.
const QuillmateDatabaseInfo* newest_database(const QuillmateDatabaseInfoSet& databases) {
    const QuillmateDatabaseInfo* newest = nullptr;
    for (const auto& info : databases) {
        if (newest == nullptr ||
            info.file_state.last_write_time.time_since_epoch().count() >
                newest->file_state.last_write_time.time_since_epoch().count()) {
            newest = &info;
        }
    }
    return newest;
}

QuillmateDirectory make_local_directory(std::string_view path) {
    QuillmateDirectory directory;
    directory.uuid = random_uuid();
    directory.timestamp = current_time_stamp();
    directory.label = "Local";
    directory.synced_dir = std::string{path};
    directory.path = std::filesystem::path{std::string{path}};
    directory.kind = QuillmateDirectoryKind::local_directory;
    directory.synced_dir_mode = QuillmateDirectoryOption::rw;
    return directory;
}

// A process killed in the middle of a save leaves a hot journal that the
// read-only checks of the start cannot roll back: they would take the file
// for unusable. Rolling it back first restores the state before that save.
// The reason of the first failure, empty when all went well.
std::string roll_back_interrupted_writes(const std::filesystem::path& hosts) {
    for (const auto& folder : internal::uuid_host_folders(hosts)) {
        if (auto rolled_back = internal::roll_back_interrupted_write(folder); !rolled_back) {
            QM_LOG_ERROR("{}", rolled_back.error().message);
            return rolled_back.error().message;
        }
    }
    return {};
}

// Why no host database below `hosts` could be used, one reason per folder.
std::string unusable_database_reasons(const std::filesystem::path& hosts) {
    std::string reasons;
    for (const auto& folder : internal::uuid_host_folders(hosts)) {
        if (auto info = get_database_info(folder); !info) {
            reasons += reasons.empty() ? "" : "; ";
            reasons += info.error().message;
        }
    }
    return reasons;
}

// A host folder whose database file is gone altogether (deleted while
// nothing wrote it back) holds no data to protect: the host keeps its
// identity and its database is made again. Only when every host folder is
// empty: a folder holding a file that failed the checks is not orphaned.
std::optional<QuillmateUUID> host_without_database(const std::filesystem::path& hosts) {
    std::optional<QuillmateUUID> first;
    for (const auto& folder : internal::uuid_host_folders(hosts)) {
        std::error_code ec;
        if (!std::filesystem::is_empty(folder, ec) || ec) {
            return std::nullopt;
        }
        if (!first) {
            first = uuid_from_string(folder.filename().string());
        }
    }
    return first;
}

// Host databases that fail their structure check while every record is
// provably readable are made again from their records (each damaged file
// kept aside): what was rebuilt, and the first file found damaged that
// could not be.
struct host_rebuilds {
    std::vector<internal::database_recovery> rebuilt;
    std::filesystem::path damaged;
};

host_rebuilds rebuild_damaged_host_databases(const std::filesystem::path& hosts) {
    host_rebuilds outcome;
    for (const auto& folder : internal::uuid_host_folders(hosts)) {
        std::error_code ec;
        if (!std::filesystem::exists(get_database_path(folder), ec)) {
            continue;
        }
        auto recovery = internal::rebuild_database_from_records(folder);
        if (recovery) {
            outcome.rebuilt.push_back(std::move(*recovery));
        } else if (recovery.error().code == QuillmateErrorCode::corrupt &&
                   outcome.damaged.empty()) {
            outcome.damaged = get_database_path(folder);
        }
    }
    return outcome;
}

// What the read of the stored frames beside the records' load may keep at
// most; a base whose small frames are larger is checked after the load.
constexpr std::size_t prescan_memory_cap = std::size_t{64} << 20;

// Logs the reason and keeps it for the diagnostic report; always false.
bool refuse(QuillmateContext& context, std::string reason) {
    context.init_refusal = std::move(reason);
    return false;
}

using refused_file = QuillmateContext::refused_file;

bool refuse_with_file(QuillmateContext& context, refused_file::kind state,
                      internal::database_unusable_reason reason, const std::filesystem::path& file,
                      std::string why) {
    context.init_refused_file = refused_file{state, reason, file.string()};
    return refuse(context, std::move(why));
}

// The program ends: nothing is read or judged any more.
bool refuse_ending(QuillmateContext& context, const std::filesystem::path& file) {
    QM_LOG_WARN("the start is stopped: the program is ending");
    return refuse_with_file(context, refused_file::kind::ending,
                            internal::database_unusable_reason::none, file,
                            "the start was stopped: the program is ending");
}

// Steps 4 to 12 and 14 of the initialisation; false ends it with -1, with
// the reason in `context.init_refusal`.
bool initialise_local(QuillmateContext& context, std::string_view path, bool reset,
                      bool have_logger) {
    if (path.empty()) {
        QM_LOG_ERROR("the local directory path is empty");
        return refuse(context, "the local directory path is empty");
    }
    const std::filesystem::path base{std::string{path}};
    std::error_code ec;
    if (!std::filesystem::exists(base, ec)) {
        QM_LOG_ERROR("local path {} does not exist", std::string{path});
        return refuse(context, fmt::format("local path {} does not exist", path));
    }
    if (!std::filesystem::is_directory(base, ec)) {
        QM_LOG_ERROR("local path {} is not a directory", std::string{path});
        return refuse(context, fmt::format("local path {} is not a directory", path));
    }
    context.local_directory = make_local_directory(path);
    const QuillmateDirectory& local = context.local_directory;
    internal::set_sql_dump_local_root(internal::quillmate_root_path(local));
    if (!ensure_directory(internal::quillmate_root_path(local))) {
        return false;
    }
    if (have_logger) {
        const auto logs = internal::quillmate_logs_path(local);
        if (!ensure_directory(logs)) {
            return false;
        }
        if (auto added = internal::add_log_file_sink(logs); !added) {
            QM_LOG_ERROR("QuillmateCore logging directory {} setup failed {}", logs.string(),
                         added.error().message);
            return false;
        }
        QM_LOG_INFO("QuillmateCore logging directory {}", logs.string());
        internal::core_logger()->flush();
    }
    const auto hosts = internal::quillmate_hosts_path(local);
    for (const auto& folder :
         {internal::quillmate_data_path(local), internal::quillmate_cache_path(local), hosts,
          internal::quillmate_backups_path(local)}) {
        if (!ensure_directory(folder)) {
            return false;
        }
    }

    if (internal::file_checks_stopped()) {
        return refuse_ending(context, hosts);
    }
    // A host's file that cannot be used now (it may not be read, another
    // program holds it locked, it is no regular file) is left as it is:
    // nothing of it is read, judged or replaced, and the same start works
    // once the cause is gone.
    for (const auto& folder : internal::uuid_host_folders(hosts)) {
        const std::filesystem::path file = get_database_path(folder);
        const internal::database_usability usability = internal::probe_database_file(file);
        if (!usability.usable()) {
            QM_LOG_ERROR("{}; it is left as it is and the start is refused for now",
                         usability.message);
            return refuse_with_file(context, refused_file::kind::not_usable, usability.reason, file,
                                    usability.message);
        }
    }
    if (std::string failed = roll_back_interrupted_writes(hosts); !failed.empty()) {
        return refuse(context, std::move(failed));
    }
    const QuillmateDatabaseInfoSet databases = enumerate_quillmate_databases(hosts);
    std::optional<QuillmateUUID> emptied;
    if (databases.empty() && !reset) {
        emptied = host_without_database(hosts);
    }
    if (const QuillmateDatabaseInfo* newest = newest_database(databases)) {
        // The load reads the whole file a page at a time; from a cold disk
        // that took longer than the rest of a large base's start.
        read_file_ahead(get_database_path(newest->path));
        context.host_uuid = newest->uuid;
        context.local_database_info = *newest;
        QM_LOG_INFO("QuillmateCore existing host UUID {}", uuid_to_string(context.host_uuid));
    } else if (emptied) {
        context.host_uuid = *emptied;
        QM_LOG_WARN("the database of host {} is missing; it is made again empty",
                    uuid_to_string(context.host_uuid));
    } else if (!reset && internal::hosts_directory_has_subdirectories(hosts)) {
        QM_LOG_ERROR(
            "hosts directory {} has existing entries but no database could be verified; aborting "
            "init to avoid orphaning existing data",
            hosts.string());
        return refuse(context,
                      fmt::format("no database in {} could be used ({}); the start is refused so "
                                  "that their data is not left behind",
                                  hosts.string(), unusable_database_reasons(hosts)));
    } else {
        context.host_uuid = random_uuid();
        QM_LOG_INFO("QuillmateCore assigning host UUID {}", uuid_to_string(context.host_uuid));
    }

    context.model = make_empty_model(context.host_uuid, context.string_pool);
    QM_LOG_INFO("QuillmateCore initialized with host UUID {}, local dir {}",
                uuid_to_string(context.host_uuid), local.synced_dir);

    const auto host_folder = internal::quillmate_host_path(local, context.host_uuid);
    if (!ensure_directory(host_folder)) {
        return refuse(context, fmt::format("the folder {} cannot be made", host_folder.string()));
    }
    if (reset && !delete_database(host_folder)) {
        QM_LOG_ERROR("delete_database {} failed", host_folder.string());
        return refuse(context,
                      fmt::format("the database in {} cannot be deleted", host_folder.string()));
    }
    // An outdated file is backed up into the local backups before it is
    // migrated.
    internal::install_outdated_schema_backup(internal::quillmate_backups_path(local));
    db_handle db = create_empty_database(host_folder);
    if (!db) {
        QM_LOG_ERROR("create_empty_database {} failed", host_folder.string());
        return refuse(context, fmt::format("the database in {} cannot be opened for writing",
                                           host_folder.string()));
    }
    db = setup_database_schema(std::move(db), true);
    if (!db) {
        QM_LOG_ERROR("create_empty_database {} failed", host_folder.string());
        return refuse(context,
                      fmt::format("the database in {} cannot be set up", host_folder.string()));
    }
    auto info = get_database_info(host_folder);
    if (!info) {
        QM_LOG_ERROR("the local database cannot be used: {}", info.error().message);
        return refuse(context, "the local database cannot be used: " + info.error().message);
    }
    context.local_database_info = *info;
    context.expansion_preload = expansion_preload_option::preload_16384_bytes;
    // The load brings every expansion the store had packed back into memory.
    context.released_expansion_frames.clear();
    context.listed_expansions.reset();
    context.releasing_expansions.reset();
    // The expansion data is not read ahead into the model's map: every
    // frame is read and checked anyway, and what is sound within the
    // preload size is packed for the listings to carry (some 60% of the
    // map's size, and never a block per frame).
    // Compressing it for the release is left to the release, which runs
    // beside the client's start instead of before its first listing.
    const std::uint64_t limit = expansion_preload_option_to_size(context.expansion_preload);
    // The stored frames are read, checked and packed on a thread of their
    // own while the records load: on a large base that read costs about as
    // much as the records' own, and the start waits for both.
    std::future<internal::prescanned_and_packed> prescan;
    try {
        prescan = std::async(std::launch::async, [file = get_database_path(host_folder), limit] {
            return internal::prescan_and_pack_expansion_frames(file, limit, prescan_memory_cap);
        });
    } catch (const std::system_error&) {
        // No thread: the check reads the frames itself after the records.
    }
    std::optional<QuillmateModel> loaded;
    {
        // The load ends within moments when the program does.
        const internal::stoppable_check_scope stoppable{db.get()};
        loaded = load_model_update_from_database(db, context.model,
                                                 expansion_preload_option::preload_nothing);
    }
    internal::prescanned_and_packed prescanned =
        prescan.valid() ? prescan.get() : internal::prescanned_and_packed{};
    if (internal::file_checks_stopped()) {
        return refuse_ending(context, get_database_path(host_folder));
    }
    // The state as the records were read, before anything else could write.
    std::optional<internal::database_check_answer> read_state;
    if (loaded) {
        const std::filesystem::path file = get_database_path(host_folder);
        const auto identity = get_database_file_identity(file);
        const auto state = get_database_file_state(db);
        if (identity && state) {
            read_state = internal::database_check_answer{identity->device, identity->inode, *state,
                                                         std::nullopt};
        }
    }
    if (!loaded) {
        QM_LOG_ERROR("cannot load quillmate database in {}", host_folder.string());
        // A file that could be opened and read but not loaded whole is
        // damaged, whether or not a rebuild then brings it back.
        return refuse_with_file(
            context, refused_file::kind::damaged, internal::database_unusable_reason::none,
            get_database_path(host_folder),
            fmt::format("the database in {} cannot be loaded", host_folder.string()));
    }
    // The first listing of sets orders every rule by set and rank. Loaded
    // into a model that holds no rules yet, the rules are the model's, and
    // that order is made here beside the check of their data instead of
    // after it, by the client's first listing. The check reads the rules and
    // changes only the data.
    const bool first_rules = context.model.rules.empty();
    std::future<QuillmateRulesByGroupCache::with_counts> grouping;
    if (first_rules) {
        try {
            grouping = std::async(std::launch::async, [&grouped = std::as_const(*loaded)] {
                return rules_by_group_with_undeleted_counts(grouped);
            });
        } catch (const std::system_error&) {
            // No thread: the first listing orders them.
        }
    }
    internal::listed_frames listed(std::move(prescanned.packed));
    const QuillmateSHASet unlisted = internal::shas_of_deleted_sets_only(*loaded);
    {
        const internal::stoppable_check_scope stoppable{db.get()};
        internal::check_loaded_expansion_data(
            context, db, context.host_uuid, *loaded,
            [&](const Digest& sha, std::string_view frame) {
                if (frame.size() <= limit && !unlisted.contains(sha)) {
                    listed.take(sha, frame);
                }
            },
            &prescanned.frames);
    }
    prescanned = {};
    if (internal::file_checks_stopped()) {
        // What a read cut short took for damage is no verdict either.
        internal::forget_all_damage();
        context.damaged_expansions.clear();
        return refuse_ending(context, get_database_path(host_folder));
    }
    // Every table was read through the table itself, to its end, and
    // nothing read was damaged: that read vouches for the file when the
    // program ends before its full check spoke. A file the start found
    // damaged waits for the check's verdict, and is never written unjudged.
    if (read_state && context.damaged_expansions.empty() &&
        internal::damaged_records_seen(get_database_path(host_folder)) == 0 &&
        !internal::rows_passed_over(get_database_path(host_folder))) {
        internal::keep_start_read_state(get_database_path(host_folder), *read_state);
        // So are the stored versions a write needs: a save made before the
        // full check gave its versions (the last changes as the program
        // ends) would read every record's version again (a third of a
        // second on 100,000 rules), while the file is as the load read it.
        context.database_metadata_caches.insert_or_assign(
            get_database_path(db).string(),
            internal::QuillmateDatabaseMetaDataCache{read_state->state,
                                                     stored_versions_of_loaded(*loaded)});
    }
    context.listed_expansions = std::move(listed).finish();
    QM_LOG_INFO("{} loaded expansions packed for the listings", context.listed_expansions->size());
    if (grouping.valid()) {
        grouping.wait();
    }
    const QuillmateRulesByGroupCache grouped = loaded->rules_by_group_cache;
    const std::size_t loaded_rules = loaded->rules.size();
    context.model = model_union(context.model, std::move(*loaded));
    if (first_rules && context.model.rules.size() == loaded_rules) {
        context.model.rules_by_group_cache = grouped;
    }
    return true;
}

// Step 13: the synced directories stored in the local settings, brought up
// to date by the synced-directory code.
void initialise_synced(QuillmateContext& context, const QuillmateDirectory& previous_local,
                       const QuillmateUUIDMap<QuillmateDirectory>& previous_synced, bool reset) {
    QuillmateUUIDMap<QuillmateDirectory> stored;
    if (is_base_dir(context.local_directory.synced_dir)) {
        const auto hosts = internal::quillmate_hosts_path(context.local_directory);
        const QuillmateDatabaseInfoSet databases = enumerate_quillmate_databases(hosts);
        if (databases.empty()) {
            QM_LOG_WARN("no verifiable database found in the local quillmate directory {}",
                        hosts.string());
        } else {
            if (databases.size() > 1) {
                QM_LOG_WARN("found {} databases in the local quillmate directory {}",
                            databases.size(), hosts.string());
            }
            if (db_handle db = open_database(newest_database(databases)->path, true)) {
                stored = load_synced_directories_from_database(db, context.model);
            }
        }
    }
    const synced_directory_error error =
        internal::update_synced_dirs(context, previous_local, previous_synced, stored, reset);
    if (error != synced_directory_error::none) {
        QM_LOG_WARN("QuillmateCore updating synced directories failed with error: {}",
                    to_string(error));
    }
}

}  // namespace

int set_base_dirs(std::string_view path, bool reset, bool without_synced_dirs) {
    // The health account answers from what the start tells it, however the
    // start ends (an exception included), without waiting for the start.
    internal::note_start_begun();
    auto& context = internal::current_context();
    struct start_account {
        internal::QuillmateContext& context;
        ~start_account() {
            internal::note_start_ended(context.initialized,
                                       context.initialized
                                           ? get_database_path(internal::quillmate_host_path(
                                                 context.local_directory, context.host_uuid))
                                           : std::filesystem::path{});
        }
    };
    // A check of the previous start must not read while the files and the
    // log change under it.
    internal::stop_background_checks();
    const bool have_logger = internal::start_logging() != nullptr;
    const std::lock_guard lock(context.mutex);
    const start_account account{context};
    const QuillmateDirectory previous_local = std::move(context.local_directory);
    const QuillmateUUIDMap<QuillmateDirectory> previous_synced =
        std::move(context.synced_directories);
    internal::clear_context(context);
    context.init_refusal.clear();
    QM_LOG_INFO("quillmate API version {}", API_VERSION_NUMBER);
    context.init_refused_file = {};
    bool ready = initialise_local(context, path, reset, have_logger);
    if (!ready && !reset && !context.local_directory.synced_dir.empty() &&
        (context.init_refused_file.state == QuillmateContext::refused_file::kind::none ||
         context.init_refused_file.state == QuillmateContext::refused_file::kind::damaged) &&
        !internal::file_checks_stopped()) {
        // A file that only its indexes or free pages make unusable is
        // rebuilt from its records, and the start goes on with it.
        const host_rebuilds rebuilds =
            rebuild_damaged_host_databases(internal::quillmate_hosts_path(context.local_directory));
        if (!rebuilds.rebuilt.empty()) {
            context.init_refusal.clear();
            context.init_refused_file = {};
            ready = initialise_local(context, path, reset, false);
            for (const internal::database_recovery& recovery : rebuilds.rebuilt) {
                internal::note_rebuilt_database(recovery.file, recovery.set_aside,
                                                recovery.witnessed);
            }
        } else if (!rebuilds.damaged.empty()) {
            // Only a backup brings its records back.
            context.init_refused_file = QuillmateContext::refused_file{
                QuillmateContext::refused_file::kind::damaged,
                internal::database_unusable_reason::none, rebuilds.damaged.string()};
        }
    }
    if (!ready) {
        if (context.init_refusal.empty()) {
            context.init_refusal = fmt::format("the base directory {} cannot be used", path);
        }
        QM_LOG_ERROR("QuillmateCore not initialized: {}", context.init_refusal);
        return -1;
    }
    if (!without_synced_dirs) {
        initialise_synced(context, previous_local, previous_synced, reset);
    }
    add_local_host(context.model);
    internal::update_context_expansion_model(context);
    // The full check a first write would make runs beside the caller's own
    // start (once the caller asks for its verdict, or soon after), and reads
    // the stored versions that write needs. What the start read went through
    // the tables themselves, so no damaged index hid anything from it; the
    // check's verdict tells whether the file is sound, and a damaged one is
    // rebuilt there only when every record is proven.
    internal::start_background_check(
        internal::quillmate_host_path(context.local_directory, context.host_uuid));
    context.initialized = true;
    return 0;
}

bool is_base_dir(std::string_view path) {
    if (path.empty()) {
        return false;
    }
    std::error_code ec;
    const std::filesystem::path base =
        std::filesystem::weakly_canonical(std::filesystem::path{std::string{path}}, ec);
    if (ec || !std::filesystem::is_directory(base, ec)) {
        return false;
    }
    std::filesystem::path root = base / "AppData";
    if (!std::filesystem::is_directory(root, ec)) {
        root = base / "QuillmateSync";
    }
    const std::filesystem::path hosts = root / "hosts";
    if (!std::filesystem::is_directory(root, ec) || !std::filesystem::is_directory(hosts, ec)) {
        return false;
    }
    try {
        return !enumerate_quillmate_databases(hosts).empty();
    } catch (const std::filesystem::filesystem_error& e) {
        QM_LOG_WARN("cannot list the databases in {}: {}", hosts.string(), e.what());
        return false;
    }
}

bool is_initialized() {
    return internal::current_context().initialized;
}

int get_quillmate_api_version() {
    return API_VERSION_NUMBER;
}

std::string get_cache_directory() {
    auto& context = internal::current_context();
    if (!context.initialized) {
        QM_LOG_ERROR("{}", not_initialized_message);
        return std::string{not_initialized_message};
    }
    return internal::quillmate_cache_path(context.local_directory).string();
}

void shut_down() {
    auto& context = internal::current_context();
    const std::lock_guard lock(context.mutex);
    if (context.initialized && !context.demo_mode) {
        // A local database deleted while we ran is written back from memory
        // before the records go with the process.
        const auto folder =
            internal::quillmate_host_path(context.local_directory, context.host_uuid);
        std::error_code ec;
        if (!folder.empty() && !std::filesystem::exists(get_database_path(folder), ec) && !ec) {
            if (auto saved = internal::save_context_to_local(context); !saved) {
                QM_LOG_ERROR("the local model could not be saved: {}", saved.error().message);
            }
        }
        internal::flush_cached_expansion_stats(context);
    }
    // Its answer would be of no use: the next start checks again.
    internal::stop_background_checks();
    internal::stop_logging();
    internal::clear_context(context);
    internal::note_shut_down();
}

bool set_log_level(std::string_view console_level, std::string_view file_level) {
    if (!internal::current_context().initialized) {
        QM_LOG_ERROR("{}", not_initialized_message);
        return false;
    }
    return internal::set_sink_log_levels(console_level, file_level);
}

namespace internal {

std::vector<std::filesystem::path> uuid_host_folders(const std::filesystem::path& hosts) {
    std::vector<std::filesystem::path> folders;
    std::error_code ec;
    std::filesystem::directory_iterator it{hosts, ec};
    for (const std::filesystem::directory_iterator end; !ec && it != end; it.increment(ec)) {
        std::error_code type_error;
        if (it->is_directory(type_error) && string_is_uuid(it->path().filename().string())) {
            folders.push_back(it->path());
        }
    }
    std::ranges::sort(folders);
    return folders;
}

bool hosts_directory_has_subdirectories(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::directory_iterator it{path, ec};
    if (ec) {
        return false;
    }
    for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) {
            return false;
        }
        std::error_code status_ec;
        if (std::filesystem::is_directory(it->path(), status_ec)) {
            return true;
        }
    }
    return false;
}

bool is_write_protected(const std::filesystem::path& path) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (ec) {
        QM_LOG_ERROR("failed to check status for directory {} failed with error {}", path.string(),
                     ec.message());
        return false;
    }
    return (status.permissions() & std::filesystem::perms::owner_write) ==
           std::filesystem::perms::none;
}

}  // namespace internal

}  // namespace quillmate
