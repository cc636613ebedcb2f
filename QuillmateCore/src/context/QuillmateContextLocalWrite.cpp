#include "context/QuillmateContextLocalWrite.h"

#include <utility>

#include "context/QuillmateContextLoad.h"
#include "context/QuillmateContextPaths.h"
#include "db/QuillmateDBBackgroundCheck.h"
#include "db/QuillmateDBDiscovery.h"
#include "db/QuillmateDBOwnWrites.h"
#include "db/QuillmateDBRecordChecks.h"

namespace quillmate::internal {

QuillmateLocalWriteConnection take_local_write_connection(QuillmateContext& context,
                                                          const std::filesystem::path& folder) {
    if (folder.empty()) {
        return {empty_handle(), std::nullopt, "no local database folder is set"};
    }
    {
        auto taken = std::exchange(context.kept_local_connection, {});
        // After damage was seen in the file, the write opens it afresh and
        // so goes through the full check.
        if (taken.db && taken.folder == folder &&
            damaged_records_seen(get_database_path(folder)) == 0) {
            const auto identity = get_database_file_identity(get_database_path(folder));
            auto state = get_database_file_state(taken.db);
            if (identity && *identity == database_file_identity{taken.device, taken.inode} && state &&
                *state == taken.state) {
                return {std::move(taken.db), std::move(state), {}};
            }
        }
        // A kept connection the file no longer vouches for closes here,
        // before the fresh one opens.
    }
    // The check made beside the start read the stored versions as well: the
    // write need not read them again while the file is as the check saw it.
    std::optional<database_checked_versions> versions =
        take_background_check_versions(get_database_path(folder));
    auto opened = try_open_database(folder, false);
    if (!opened) {
        return {empty_handle(), std::nullopt, std::move(opened.error().message)};
    }
    auto before = get_database_file_state(*opened);
    if (versions && before && *before == versions->state) {
        context.database_metadata_caches.insert_or_assign(
            get_database_path(*opened).string(),
            QuillmateDatabaseMetaDataCache{versions->state, std::move(versions->metadata)});
    }
    return {std::move(*opened), std::move(before), {}};
}

void wait_for_local_start_check(QuillmateContext& context) {
    std::filesystem::path folder;
    {
        const std::lock_guard lock(context.mutex);
        folder = quillmate_host_path(context.local_directory, context.host_uuid);
    }
    if (!folder.empty()) {
        wait_for_background_check(get_database_path(folder));
    }
}

void return_local_write_connection(QuillmateContext& context, const std::filesystem::path& folder,
                                   db_handle db, const std::optional<database_file_state>& before) {
    if (!db) {
        return;
    }
    // Another connection of ours opened while this one is kept (an import)
    // is spared the check by what this one wrote.
    note_own_writes(db.get());
    const auto identity = get_database_file_identity(get_database_path(folder));
    const auto state = get_database_file_state(db);
    if (!identity || !state || !own_write_only(before, before, state)) {
        return;
    }
    context.kept_local_connection = QuillmateKeptLocalConnection{folder, std::move(db), *state,
                                                                 identity->device, identity->inode};
}

}  // namespace quillmate::internal
