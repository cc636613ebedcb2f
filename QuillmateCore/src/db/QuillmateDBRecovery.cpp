#include "db/QuillmateDBRecovery.h"

#include <chrono>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "db/QuillmateDBBackups.h"
#include "db/QuillmateDBCheckStop.h"
#include "db/QuillmateDBConnection.h"
#include "db/QuillmateDBFileHealth.h"
#include "db/QuillmateDBRebuildProof.h"
#include "db/QuillmateDBRecordChecks.h"
#include "support/DateTime.h"
#include "support/QuillmateLog.h"

namespace quillmate::internal {

namespace {

namespace fs = std::filesystem;

fs::path recovery_path_with(const fs::path& file, std::string_view suffix) {
    fs::path named = file;
    named += std::string{suffix};
    return named;
}

// A name beside the file that nothing uses yet.
fs::path recovery_set_aside_name(const fs::path& file) {
    const std::string stamp = to_utc_backup_time_stamp_str(
        std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now()));
    fs::path name = recovery_path_with(file, ".set-aside-" + stamp);
    std::error_code error;
    for (int n = 2; fs::exists(name, error); ++n) {
        name = recovery_path_with(file, fmt::format(".set-aside-{}-{}", stamp, n));
    }
    return name;
}

// Renames the damaged file and the journal that belongs to it (a journal
// left beside the new file would be rolled back into it); the new name.
QuillmateResult<fs::path> recovery_set_file_aside(const fs::path& file) {
    const fs::path aside = recovery_set_aside_name(file);
    std::error_code error;
    fs::rename(file, aside, error);
    if (error) {
        return make_error(QuillmateErrorCode::io, fmt::format("{} cannot be set aside: {}",
                                                              file.string(), error.message()));
    }
    for (const std::string_view kind : {"-journal", "-wal"}) {
        const fs::path journal = recovery_path_with(file, kind);
        if (fs::exists(journal, error)) {
            fs::rename(journal, recovery_path_with(aside, kind), error);
            if (error) {
                QM_LOG_WARN("{} cannot be set aside with its file: {}", journal.string(),
                            error.message());
            }
        }
    }
    QM_LOG_WARN("the damaged database {} is kept as {}", file.string(), aside.string());
    return aside;
}

// Moves the checked new file into the place of `file`, setting the damaged
// one aside first.
QuillmateResult<database_recovery> recovery_replace_with(const fs::path& file, const fs::path& made) {
    database_recovery recovery;
    recovery.file = file.string();
    std::error_code error;
    if (fs::exists(file, error)) {
        auto aside = recovery_set_file_aside(file);
        if (!aside) {
            fs::remove(made, error);
            return std::unexpected(aside.error());
        }
        recovery.set_aside = aside->string();
    }
    fs::rename(made, file, error);
    if (error) {
        // The damaged file goes back: nothing may be left without a database.
        std::error_code back;
        if (!recovery.set_aside.empty()) {
            fs::rename(recovery.set_aside, file, back);
        }
        fs::remove(made, back);
        return make_error(QuillmateErrorCode::io, fmt::format("{} cannot be put in place: {}",
                                                              file.string(), error.message()));
    }
    return recovery;
}

// The process ends: the damaged file stays as it is, judged by the next
// start.
std::unexpected<QuillmateError> recovery_stopped(const fs::path& file) {
    QM_LOG_WARN("the rebuild of {} was stopped: the program is ending", file.string());
    return make_error(QuillmateErrorCode::cancelled,
                      fmt::format("the rebuild of {} was stopped", file.string()));
}

// A file that could not be rebuilt whole stays as it is, and counts as
// unreadable: only a backup brings its records back. Counting what is lost
// reads every table of the file again (seconds on a large base), so it
// stops when the program ends; a count cut short is no account, and the
// next start counts again.
std::unexpected<QuillmateError> recovery_refused(const fs::path& file, const db_handle& db,
                                                 QuillmateError why) {
    rebuild_shortfall lost;
    if (!file_checks_stopped()) {
        const stoppable_check_scope stoppable{db.get()};
        lost = count_records_tables_lost(db);
    }
    if (file_checks_stopped()) {
        return recovery_stopped(file);
    }
    note_unreadable_database(file, why.message, lost.missing_by_table, lost.counted);
    // However the copy failed, the file is damaged (it failed its check).
    why.code = QuillmateErrorCode::corrupt;
    return std::unexpected(std::move(why));
}

}  // namespace

QuillmateResult<void> check_database_file(const std::filesystem::path& file) {
    // A file that cannot be used now is not damaged: it is never rebuilt,
    // set aside or replaced by a backup.
    const database_usability usability = probe_database_file(file);
    if (usability.missing) {
        return make_error(QuillmateErrorCode::not_found,
                          fmt::format("{} is missing", file.string()));
    }
    if (!usability.usable()) {
        return make_error(usability.reason == database_unusable_reason::in_use
                              ? QuillmateErrorCode::busy
                              : QuillmateErrorCode::io,
                          usability.message);
    }
    const db_handle db = open_database_file_read_only(file);
    if (!db) {
        return make_error(QuillmateErrorCode::io,
                          fmt::format("{} cannot be opened", file.string()));
    }
    const auto id = read_database_id(db);
    if (!id) {
        return make_error(QuillmateErrorCode::corrupt,
                          fmt::format("{} is no database: {}", file.string(), id.error().message));
    }
    if (*id != QUILLMATE_DATABASE_ID) {
        return make_error(QuillmateErrorCode::corrupt,
                          fmt::format("{} is no database of Quillmate", file.string()));
    }
    if (auto checked = integrity_check_database(db); !checked) {
        if (checked.error().code == QuillmateErrorCode::cancelled) {
            return std::unexpected(checked.error());
        }
        return make_error(QuillmateErrorCode::corrupt,
                          fmt::format("{}: {}", file.string(), checked.error().message));
    }
    return {};
}

QuillmateResult<database_recovery> rebuild_database_from_records(const std::filesystem::path& dir) {
    const fs::path file = get_database_path(dir);
    const auto checked = check_database_file(file);
    if (checked) {
        return make_error(QuillmateErrorCode::invalid_argument,
                          fmt::format("{} is not damaged", file.string()));
    }
    if (checked.error().code != QuillmateErrorCode::corrupt) {
        return std::unexpected(checked.error());
    }
    const fs::path made = recovery_path_with(file, ".rebuilding");
    std::error_code error;
    fs::remove(made, error);
    db_handle db = open_database_file_read_only(file);
    if (!db) {
        return make_error(QuillmateErrorCode::io,
                          fmt::format("{} cannot be opened", file.string()));
    }
    {
        sqlite3_stmt* raw = nullptr;
        int code = sqlite3_prepare_v2(db.get(), "VACUUM INTO ?1;", -1, &raw, nullptr);
        const statement_handle statement{raw};
        if (code == SQLITE_OK) {
            const std::string target = made.string();
            sqlite3_bind_text(statement.get(), 1, target.c_str(), static_cast<int>(target.size()),
                              SQLITE_TRANSIENT);
            const stoppable_check_scope stoppable{db.get()};
            code = sqlite3_step(statement.get());
        }
        if ((code & 0xFF) == SQLITE_INTERRUPT) {
            fs::remove(made, error);
            return recovery_stopped(file);
        }
        if (code != SQLITE_DONE) {
            QuillmateError failed = sqlite_error(
                code, db.get(), fmt::format("the records of {} cannot be read whole", file.string()));
            fs::remove(made, error);
            QM_LOG_ERROR("{}", failed.message);
            return recovery_refused(file, db, std::move(failed));
        }
    }
    if (auto sound = check_database_file(made); !sound) {
        fs::remove(made, error);
        if (sound.error().code == QuillmateErrorCode::cancelled) {
            return recovery_stopped(file);
        }
        QM_LOG_ERROR("the file rebuilt from {} fails the check: {}", file.string(),
                     sound.error().message);
        return recovery_refused(file, db, sound.error());
    }
    {
        const db_handle rebuilt = open_database_file_read_only(made);
        rebuild_shortfall shortfall;
        {
            const stoppable_check_scope stoppable_damaged{db.get()};
            const stoppable_check_scope stoppable_rebuilt{rebuilt.get()};
            shortfall = rebuilt ? find_rebuild_shortfall(db, rebuilt)
                                : rebuild_shortfall{.reason = "the rebuilt file cannot be opened",
                                                    .missing_records = 0,
                                                    .missing_by_table = {},
                                                    .counted = false};
        }
        // A proof cut short proves nothing either way.
        if (file_checks_stopped()) {
            fs::remove(made, error);
            return recovery_stopped(file);
        }
        if (!shortfall.reason.empty()) {
            fs::remove(made, error);
            QM_LOG_ERROR("the file rebuilt from {} would not hold every record: {}", file.string(),
                         shortfall.reason);
            const std::string reason = fmt::format("{}: {}", checked.error().message, shortfall.reason);
            note_unreadable_database(file, reason, shortfall.missing_by_table, shortfall.counted);
            return make_error(QuillmateErrorCode::corrupt, reason);
        }
    }
    db.reset();
    auto recovery = recovery_replace_with(file, made);
    if (recovery) {
        QM_LOG_WARN("{} failed its check ({}); it was rebuilt from its records", file.string(),
                    checked.error().message);
    }
    return recovery;
}

QuillmateResult<database_recovery> restore_newest_sound_backup(
    const std::filesystem::path& dir, const std::filesystem::path& backups_dir) {
    const fs::path file = get_database_path(dir);
    const std::vector<fs::path> backups = backup_databases_newest_first(backups_dir);
    if (backups.empty()) {
        return make_error(QuillmateErrorCode::not_found,
                          fmt::format("there is no backup in {}", backups_dir.string()));
    }
    for (const fs::path& backup : backups) {
        if (auto sound = check_database_file(backup); !sound) {
            QM_LOG_WARN("the backup {} is not restored: {}", backup.string(),
                        sound.error().message);
            continue;
        }
        const fs::path made = recovery_path_with(file, ".restoring");
        std::error_code error;
        fs::copy_file(backup, made, fs::copy_options::overwrite_existing, error);
        if (error) {
            fs::remove(made, error);
            return make_error(QuillmateErrorCode::io,
                              fmt::format("the backup {} cannot be copied: {}", backup.string(),
                                          error.message()));
        }
        auto recovery = recovery_replace_with(file, made);
        if (recovery) {
            recovery->restored_from = backup.string();
            QM_LOG_WARN("{} was restored from the backup {}", file.string(), backup.string());
        }
        return recovery;
    }
    return make_error(QuillmateErrorCode::corrupt,
                      fmt::format("no backup in {} opens as a sound database", backups_dir.string()));
}

}  // namespace quillmate::internal
