#include "context/QuillmateDamageReport.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>

#include <fmt/format.h>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

#include "context/QuillmateContextPaths.h"
#include "db/QuillmateDBBackgroundCheck.h"
#include "db/QuillmateDBDiscovery.h"
#include "db/QuillmateDBRead.h"
#include "db/QuillmateDBRecordChecks.h"
#include "db/QuillmateDBRowReader.h"
#include "model/QuillmateModelUUIDSet.h"
#include "support/QuillmateError.h"
#include "support/QuillmateLog.h"

namespace quillmate {

namespace internal {

namespace {

// "<UUID>\t<reason>" split at its first tab.
std::pair<std::string_view, std::string_view> split_note(std::string_view note) {
    const auto tab = note.find('\t');
    if (tab == std::string_view::npos) {
        return {std::string_view{}, note};
    }
    return {note.substr(0, tab), note.substr(tab + 1)};
}

// The newest stored time of each record a table's index names (UUID and
// time are the index's own columns: no page of the table is read); none
// when the index cannot be read to its end.
std::optional<QuillmateUUIDMap<TimeStamp>> indexed_versions(const db_handle& db,
                                                            std::string_view table,
                                                            std::string_view index) {
    QuillmateUUIDMap<TimeStamp> newest;
    const int code = try_load_rows(
        db,
        fmt::format("SELECT uuid, max(timestamp) FROM {} INDEXED BY {} GROUP BY uuid;", table,
                    index),
        [&newest](sqlite3_stmt* statement) {
            newest.insert_or_assign(column_uuid(statement, 0),
                                    column_time_stamp(statement, 1, TimeStamp{}));
        },
        [&newest] { newest.clear(); });
    if (code != SQLITE_OK) {
        return std::nullopt;
    }
    return newest;
}

// Whether a table and its index each read to their end with as many rows
// as entries: then the index names every row the table holds (a page of
// another table read in its place, or a lost page, makes them differ or
// fails the read), and its versions are the whole of the table.
bool index_witnesses_table(const db_handle& db, std::string_view table, std::string_view index) {
    const auto count_of = [&db](const std::string& sql) -> std::optional<sqlite3_int64> {
        std::optional<sqlite3_int64> count;
        const int code = try_load_rows(
            db, sql,
            [&count](sqlite3_stmt* statement) { count = sqlite3_column_int64(statement, 0); },
            [&count] { count.reset(); });
        return code == SQLITE_OK ? count : std::nullopt;
    };
    const auto rows = count_of(fmt::format("SELECT count(*) FROM {} NOT INDEXED;", table));
    const auto entries =
        count_of(fmt::format("SELECT count(*) FROM {} INDEXED BY {};", table, index));
    return rows && entries && *rows == *entries;
}

// What the indexes of a damaged file name, read once per state of the file
// (a file whose records are damaged is not written to): on a large base
// the read costs tens of milliseconds, and the account is asked with every
// listing. `whole`: each index witnesses its table, so what they name is
// every record stored, whatever the structure check could count of other
// tables (a damaged page of stored expansions loses no rule or set).
struct indexed_records {
    std::optional<QuillmateUUIDMap<TimeStamp>> rules;
    std::optional<QuillmateUUIDMap<TimeStamp>> sets;
    bool whole = false;
};

std::shared_ptr<const indexed_records> indexed_records_of(const std::string& path) {
    struct cached {
        std::optional<database_file_identity> identity;
        std::uintmax_t size = 0;
        std::filesystem::file_time_type written{};
        std::shared_ptr<const indexed_records> records;
    };
    static std::mutex mutex;
    static std::map<std::string, cached> files;
    std::error_code error;
    const std::filesystem::path file{path};
    cached now{get_database_file_identity(file), std::filesystem::file_size(file, error),
               std::filesystem::last_write_time(file, error), nullptr};
    {
        const std::lock_guard lock{mutex};
        if (const auto found = files.find(path);
            found != files.end() && found->second.identity == now.identity &&
            found->second.size == now.size && found->second.written == now.written) {
            return found->second.records;
        }
    }
    auto records = std::make_shared<indexed_records>();
    if (const db_handle db = open_database_file_read_only(file)) {
        records->rules = indexed_versions(db, "rules", "rules_idx");
        records->sets = indexed_versions(db, "sets", "sets_idx");
        records->whole = records->rules && records->sets &&
                         index_witnesses_table(db, "rules", "rules_idx") &&
                         index_witnesses_table(db, "sets", "sets_idx");
    }
    now.records = records;
    const std::lock_guard lock{mutex};
    files.insert_or_assign(path, std::move(now));
    return records;
}

}  // namespace

records_missed records_missed_of(const QuillmateContext& context, const damaged_database& damage) {
    return records_missed_of(context.model, damage);
}

records_missed records_missed_of(const QuillmateModel& model, const damaged_database& damage) {
    records_missed missed;
    const bool unreadable = !damage.unreadable_reason.empty();
    if (damage.records == 0 && !unreadable) {
        return missed;
    }
    missed.counted = !unreadable || damage.unreadable_counted;
    const auto versions_of = [&damage](std::string_view table) {
        const auto found = damage.damaged_versions.find(std::string{table});
        return found != damage.damaged_versions.end() ? &found->second : nullptr;
    };
    // A rule is missed when its newest version cannot be read; a set when
    // none of its versions can (an older one is listed in its place).
    QuillmateUUIDSet rules;
    QuillmateUUIDSet sets;
    const auto take_rule = [&](const QuillmateUUID& uuid, TimeStamp newest) {
        const auto found = model.rules.find(uuid);
        if (found == model.rules.end() || found->second.timestamp < newest) {
            rules.insert(uuid);
        }
    };
    const auto take_set = [&](const QuillmateUUID& uuid) {
        if (!model.sets.contains(uuid)) {
            sets.insert(uuid);
        }
    };
    for (const auto& [uuid, rule] : model.rules) {
        if (!rule.deleted) {
            take_set(rule.set_uuid());
        }
    }
    // The structure check counted every table's loss through an index read
    // whole: the same indexes name each version stored. A row it read that
    // fails its check may be a page of something else read as records (its
    // UUID no record's): only what the indexes name counts then. Where it
    // could not count some table, the rules and sets are counted all the
    // same when their indexes witness them whole: the loss is elsewhere.
    std::shared_ptr<const indexed_records> indexed;
    if (unreadable) {
        indexed = indexed_records_of(damage.path);
        missed.counted =
            indexed->rules && indexed->sets && (damage.unreadable_counted || indexed->whole);
        if (!missed.counted) {
            indexed.reset();
        }
    }
    if (indexed) {
        // A table emptied together with its index reads whole with no row:
        // the index names nothing, while the check counted that table's
        // rows as lost. Those are not counted by name, so not as none.
        const auto lost_in = [&damage](const char* table) {
            const auto found = damage.unreadable_by_table.find(table);
            return found != damage.unreadable_by_table.end() && found->second > 0;
        };
        if ((lost_in("rules") && indexed->rules->empty()) ||
            (lost_in("sets") && indexed->sets->empty())) {
            missed.counted = false;
        }
        for (const auto& [uuid, newest] : *indexed->rules) {
            take_rule(uuid, newest);
        }
        for (const auto& [uuid, newest] : *indexed->sets) {
            take_set(uuid);
        }
    } else {
        // Each version that fails its check was read with its identity.
        if (const auto* damaged = versions_of("rules")) {
            for (const auto& [uuid, newest] : *damaged) {
                take_rule(uuid, newest);
            }
        }
        if (const auto* damaged = versions_of("sets")) {
            for (const auto& [uuid, newest] : *damaged) {
                take_set(uuid);
            }
        }
    }
    missed.rules = rules.size();
    missed.sets = sets.size();
    for (const auto& [uuid, rule] : model.rules) {
        if (!rule.deleted && sets.contains(rule.set_uuid())) {
            ++missed.set_rules;
        }
    }
    return missed;
}

std::size_t rules_served_empty(const QuillmateContext& context, const std::string& path) {
    return rules_served_empty(context.model, damaged_value_digests(path));
}

std::size_t rules_served_empty(const QuillmateModel& model,
                               const boost::unordered_flat_set<Digest, DigestHash>& refused) {
    if (refused.empty()) {
        return 0;
    }
    std::size_t count = 0;
    for (const auto& [uuid, rule] : model.rules) {
        if (!rule.deleted && refused.contains(rule.expansion_sha) &&
            !model.expansions.contains(rule.expansion_sha)) {
            ++count;
        }
    }
    return count;
}

namespace {

// Whether the account of a file counts anything of the model.
bool damage_counts_records(const damaged_database& damage) {
    return damage.records > 0 || !damage.unreadable_reason.empty();
}

std::string backups_folder_text(const QuillmateContext& context) {
    return context.initialized ? quillmate_backups_path(context.local_directory).string()
                               : std::string{};
}

bool damage_is_told(const damaged_database& damage) {
    return damage.records > 0 || damage.values > 0 || !damage.rebuilt_set_aside.empty() ||
           !damage.unreadable_reason.empty();
}

}  // namespace

boost::json::array damaged_databases_json(const QuillmateContext& context,
                                          const boost::json::storage_ptr& storage) {
    damage_account account = damage_account_of_files();
    account.backups = backups_folder_text(context);
    return damaged_databases_json(context.model, account, storage);
}

boost::json::array damaged_databases_json(const QuillmateModel& model,
                                          const damage_account& account,
                                          const boost::json::storage_ptr& storage) {
    boost::json::array files(storage);
    const std::string& backups = account.backups;
    for (const damaged_database& damage : account.files) {
        if (!damage_is_told(damage)) {
            continue;
        }
        boost::json::object file(storage);
        file.emplace("path", damage.path);
        file.emplace("damaged_records", damage.records);
        file.emplace("damaged_values", damage.values);
        if (damage.values > 0) {
            // What the person misses is the rules that use a refused
            // expansion: a refused old version no rule uses loses nothing.
            const auto refused = account.refused.find(damage.path);
            file.emplace("damaged_value_rules",
                         refused != account.refused.end()
                             ? rules_served_empty(model, refused->second)
                             : rules_served_empty(model, damaged_value_digests(damage.path)));
        }
        if (damage_counts_records(damage)) {
            // As the person misses them: sets and the rules listed under
            // them, and rules whose current version cannot be read (not
            // every stored version that cannot).
            const records_missed missed = records_missed_of(model, damage);
            file.emplace("missing_rules", missed.rules);
            file.emplace("missing_sets", missed.sets);
            file.emplace("missing_set_rules", missed.set_rules);
            file.emplace("missing_counted", missed.counted);
        }
        boost::json::array rules(storage);
        for (const std::string& note : damage.record_notes) {
            const auto [uuid, reason] = split_note(note);
            boost::json::object rule(storage);
            rule.emplace("uuid", uuid);
            rule.emplace("reason", reason);
            rules.push_back(std::move(rule));
        }
        file.emplace("damaged_rules", std::move(rules));
        file.emplace("kept_copy", damage.kept_copy);
        if (!damage.rebuilt_set_aside.empty()) {
            file.emplace("rebuilt_set_aside", damage.rebuilt_set_aside);
            file.emplace("rebuilt_witnessed", damage.rebuilt_witnessed);
        }
        if (!damage.records_by_table.empty()) {
            boost::json::object by_table(storage);
            for (const auto& [table, count] : damage.records_by_table) {
                by_table.emplace(table, count);
            }
            file.emplace("damaged_records_by_table", std::move(by_table));
        }
        if (!damage.unreadable_reason.empty()) {
            file.emplace("unreadable", damage.unreadable_reason);
            file.emplace("unreadable_records", damage.unreadable_records);
            boost::json::object by_table(storage);
            for (const auto& [table, count] : damage.unreadable_by_table) {
                by_table.emplace(table, count);
            }
            file.emplace("unreadable_by_table", std::move(by_table));
            file.emplace("unreadable_counted", damage.unreadable_counted);
        }
        file.emplace("backups", backups);
        files.push_back(std::move(file));
    }
    return files;
}

damage_account damage_account_of_files() {
    damage_account account;
    account.files = damaged_databases();
    for (const damaged_database& damage : account.files) {
        if (!damage_is_told(damage)) {
            continue;
        }
        if (damage.values > 0) {
            account.refused.try_emplace(damage.path, damaged_value_digests(damage.path));
        }
        if (!damage.unreadable_reason.empty()) {
            // Read now, kept for the counts by the file's state.
            indexed_records_of(damage.path);
        }
    }
    return account;
}

void copy_model_for_damage_account(const QuillmateContext& context, damage_account& account) {
    account.initialized = context.initialized;
    account.backups = backups_folder_text(context);
    const bool counted = std::ranges::any_of(account.files, [](const damaged_database& damage) {
        return damage_is_told(damage) && (damage.values > 0 || damage_counts_records(damage));
    });
    account.rules.clear();
    account.sets.clear();
    account.expansions_held.clear();
    if (!counted) {
        return;
    }
    // One flat copy of the few fields the counts read: no lookup and one
    // allocation while the caller holds the model.
    const QuillmateModel& model = context.model;
    account.rules.reserve(model.rules.size());
    for (const auto& [uuid, rule] : model.rules) {
        damage_account::rule_fields& copy = account.rules.emplace_back();
        copy.uuid = uuid;
        copy.timestamp = rule.timestamp;
        copy.set_uuid = rule.set_uuid();
        copy.expansion_sha = rule.expansion_sha;
        copy.deleted = rule.deleted;
    }
    account.sets.reserve(model.sets.size());
    for (const auto& [uuid, set] : model.sets) {
        account.sets.push_back(uuid);
    }
    // Of the expansions memory holds, only those a file refused change a
    // count; whichever of the two is smaller is walked.
    for (const auto& [path, refused] : account.refused) {
        if (model.expansions.size() < refused.size()) {
            for (const auto& [sha, expansion] : model.expansions) {
                if (refused.contains(sha)) {
                    account.expansions_held.push_back(sha);
                }
            }
        } else {
            for (const Digest& sha : refused) {
                if (model.expansions.contains(sha)) {
                    account.expansions_held.push_back(sha);
                }
            }
        }
    }
}

QuillmateModel model_of_damage_account(const damage_account& account) {
    QuillmateModel model;
    model.rules.reserve(account.rules.size());
    for (const damage_account::rule_fields& fields : account.rules) {
        QuillmateRule& rule = model.rules[fields.uuid];
        rule.uuid = fields.uuid;
        rule.timestamp = fields.timestamp;
        rule.expansion_sha = fields.expansion_sha;
        rule.deleted = fields.deleted;
        rule.extras.set_set_uuid(fields.set_uuid);
    }
    model.sets.reserve(account.sets.size());
    for (const QuillmateUUID& uuid : account.sets) {
        model.sets[uuid].uuid = uuid;
    }
    for (const Digest& sha : account.expansions_held) {
        model.expansions.try_emplace(sha);
    }
    return model;
}

std::string damage_account_text(const damage_account& account) {
    if (!account.initialized) {
        QM_LOG_ERROR("{}", not_initialized_message);
        return std::string{not_initialized_message};
    }
    // The counts read a model of the copied fields, made here, beside the
    // callers of the core.
    return boost::json::serialize(damaged_databases_json(model_of_damage_account(account), account,
                                                         boost::json::storage_ptr{}));
}

std::size_t damaged_record_rule_count() {
    std::size_t count = 0;
    for (const damaged_database& damage : damaged_databases()) {
        count += damage.record_notes.size();
    }
    return count;
}

void append_damaged_database_lines(std::string& out) {
    for (const damaged_database& damage : damaged_databases()) {
        for (const std::string& note : damage.record_notes) {
            const auto [uuid, reason] = split_note(note);
            out += fmt::format("DAMAGED_RULE\t{}\t{} ({})\n", uuid, reason, damage.path);
        }
    }
    for (const damaged_database& damage : damaged_databases()) {
        if (damage.records > 0) {
            out += fmt::format("DAMAGED_RECORDS\t{}\tcount={}\n", damage.path, damage.records);
        }
        if (damage.values > 0) {
            out += fmt::format("DAMAGED_VALUES\t{}\tcount={}\n", damage.path, damage.values);
        }
        if (!damage.kept_copy.empty()) {
            out += fmt::format("DAMAGED_COPY\t{}\t{}\n", damage.path, damage.kept_copy);
        }
        if (!damage.rebuilt_set_aside.empty()) {
            out += fmt::format("REBUILT_FROM_RECORDS\t{}\t{}\n", damage.path,
                               damage.rebuilt_set_aside);
        }
        if (!damage.unreadable_reason.empty()) {
            out += fmt::format("UNREADABLE\t{}\tmissing={}\t{}\n", damage.path,
                               damage.unreadable_records, damage.unreadable_reason);
        }
    }
}

}  // namespace internal

std::string get_damaged_databases() {
    const auto& context = internal::current_context();
    internal::damage_account account = internal::damage_account_of_files();
    internal::copy_model_for_damage_account(context, account);
    return internal::damage_account_text(account);
}

void wait_for_start_check() {
    std::filesystem::path file;
    {
        auto& context = internal::current_context();
        const std::lock_guard lock(context.mutex);
        if (!context.initialized) {
            return;
        }
        file = get_database_path(
                   internal::quillmate_host_path(context.local_directory, context.host_uuid))
                   .lexically_normal();
    }
    internal::wait_for_background_check(file);
}

}  // namespace quillmate
