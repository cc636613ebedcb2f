#include "context/QuillmateContextBackup.h"

#include "context/QuillmateContext.h"
#include "context/QuillmateContextPaths.h"
#include "db/QuillmateDBBackups.h"
#include "db/QuillmateDBRecordChecks.h"
#include "support/QuillmateLog.h"

namespace quillmate {

bool backup_local_quillmate_database(bool force) {
    auto& context = internal::current_context();
    if (!internal::context_serves_databases(context))
        return false;
    const auto folder = internal::quillmate_host_path(context.local_directory, context.host_uuid);
    if (folder.empty()) {
        return false;
    }
    // A backup of a file whose reads found damage would copy the damage and
    // push an older, sound backup out of the few kept.
    if (const auto file = get_database_path(folder); internal::damage_seen(file)) {
        QM_LOG_WARN("no backup of {}: reads found damage in it; the older backups are kept",
                    file.string());
        return false;
    }
    const db_handle db = open_database(folder, false);
    if (!db) {
        return false;
    }
    return internal::cleanup_and_create_backup_database(
        db, internal::quillmate_backups_path(context.local_directory), force);
}

}  // namespace quillmate
