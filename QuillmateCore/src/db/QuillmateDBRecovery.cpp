#include "db/QuillmateDBRecovery.h"

#include <chrono>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "db/QuillmateDBBackups.h"
#include "db/QuillmateDBCheckStop.h"
#include "db/QuillmateDBConnection.h"
#include "db/QuillmateDBFileHealth.h"
#include "db/QuillmateDBOwnWrites.h"
#include "db/QuillmateDBRebuildProof.h"
#include "db/QuillmateDBRecordChecks.h"
#include "db/QuillmateDBWitness.h"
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
    return check_database_file(file, false);
}

QuillmateResult<void> check_database_file(const std::filesystem::path& file, bool may_write) {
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
    // SQLite checks the CHECK constraints of the rows only on a connection
    // that may write.
    constexpr int may_write_flags =
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
    db_handle db = may_write ? open_configured_database(file, may_write_flags).first
                             : open_database_file_read_only(file);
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
    // One snapshot: the rows the witness is held against are the rows the
    // pages were checked in.
    const bool snapshot = begin_read_snapshot(db);
    auto checked = full_check_database(db);
    if (snapshot) {
        end_read_snapshot(db);
    }
    if (!checked) {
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
    // The copy carries the damaged file's witness as it was: it is made
    // anew once the rows are proven.
    {
        auto [copy, id] = open_configured_database(made, open_flags_backup_target);
        if (!copy || sqlite3_exec(copy.get(), "DROP TABLE IF EXISTS table_witness;", nullptr,
                                  nullptr, nullptr) != SQLITE_OK) {
            fs::remove(made, error);
            return recovery_refused(
                file, db,
                QuillmateError{
                    QuillmateErrorCode::io,
                    fmt::format("the file rebuilt from {} cannot be prepared", file.string())});
        }
    }
    if (auto sound = check_database_file(made, true); !sound) {
        fs::remove(made, error);
        if (sound.error().code == QuillmateErrorCode::cancelled) {
            return recovery_stopped(file);
        }
        QM_LOG_ERROR("the file rebuilt from {} fails the check: {}", file.string(),
                     sound.error().message);
        return recovery_refused(file, db, sound.error());
    }
    bool witnessed = false;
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
            // The check may have said it already (a table short of its
            // witness): the window tells each finding once.
            const std::string& found = checked.error().message;
            const std::string reason = found.find(shortfall.reason) != std::string::npos
                                           ? found
                                           : fmt::format("{}: {}", found, shortfall.reason);
            note_unreadable_database(file, reason, shortfall.missing_by_table, shortfall.counted);
            return make_error(QuillmateErrorCode::corrupt, reason);
        }
        witnessed = shortfall.witnessed;
    }
    // The rebuilt file's own witness, from the rows just proven.
    {
        auto [copy, id] = open_configured_database(made, open_flags_backup_target);
        const std::optional<std::uint32_t> counter =
            copy ? file_change_counter(copy.get()) : std::nullopt;
        if (auto made_witness = counter ? establish_table_witness(copy, *counter)
                                        : QuillmateResult<void>{std::unexpected(QuillmateError{
                                              QuillmateErrorCode::io, "it cannot be opened"})};
            !made_witness) {
            QM_LOG_WARN("the file rebuilt from {} has no witness of its rows yet: {}",
                        file.string(), made_witness.error().message);
        }
    }
    db.reset();
    auto recovery = recovery_replace_with(file, made);
    if (recovery) {
        recovery->witnessed = witnessed;
        QM_LOG_WARN("{} failed its check ({}); it was rebuilt from its records{}", file.string(),
                    checked.error().message,
                    witnessed ? ", every table matching the witness of its rows" : "");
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
        // No road back may drop a rule the damaged file still reads.
        carried_records carried;
        if (auto carry = carry_readable_rules(file, made)) {
            carried = std::move(*carry);
        } else {
            QM_LOG_WARN("no rule of {} was carried into the restored file: {}", file.string(),
                        carry.error().message);
        }
        auto recovery = recovery_replace_with(file, made);
        if (recovery) {
            recovery->carried = std::move(carried);
            recovery->restored_from = backup.string();
            QM_LOG_WARN("{} was restored from the backup {}", file.string(), backup.string());
        }
        return recovery;
    }
    return make_error(QuillmateErrorCode::corrupt,
                      fmt::format("no backup in {} opens as a sound database", backups_dir.string()));
}

}  // namespace quillmate::internal
