#include "db/QuillmateDBRecordChecks.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "db/QuillmateDBDiscovery.h"
#include "db/QuillmateDBLiterals.h"
#include "db/QuillmateDBSchema.h"
#include "support/DateTime.h"
#include "support/QuillmateLog.h"

namespace quillmate::internal {

namespace {

// Each field with its length in front, so that no two field lists give the
// same bytes.
void append_field(std::string& out, std::string_view field) {
    const auto size = static_cast<std::uint64_t>(field.size());
    std::array<char, 8> length{};
    for (std::size_t i = 0; i < length.size(); ++i) {
        length[i] = static_cast<char>((size >> (8 * i)) & 0xff);
    }
    out.append(length.data(), length.size());
    out.append(field);
}

std::mutex& damaged_files_mutex() {
    static std::mutex mutex;
    return mutex;
}

// A file as it was when found unreadable: the same file (not one put in its
// place) with the same size and write time is in the same state.
struct unreadable_file_state {
    database_file_identity identity;
    std::uintmax_t size = 0;
    std::filesystem::file_time_type written{};
    friend bool operator==(const unreadable_file_state&, const unreadable_file_state&) = default;
};

std::optional<unreadable_file_state> unreadable_state_of(const std::filesystem::path& file) {
    const std::optional<database_file_identity> identity = get_database_file_identity(file);
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(file, error);
    if (!identity || error) {
        return std::nullopt;
    }
    const std::filesystem::file_time_type written = std::filesystem::last_write_time(file, error);
    if (error) {
        return std::nullopt;
    }
    return unreadable_file_state{*identity, size, written};
}

// A file's damage with the digests of its damaged values (each counted once).
struct damage_entry {
    damaged_database report;
    // Flat: a copy is asked for under the lock (the damage account), and a
    // tree of 100,000 digests took tens of milliseconds to copy while the
    // program's status waited for the lock.
    boost::unordered_flat_set<Digest, DigestHash> values;
    // The values refused and not repaired since, with why, for the file
    // with this identity.
    std::map<Digest, std::string> unreadable;
    std::optional<database_file_identity> unreadable_identity;
    // The state the file had when it was found unreadable.
    std::optional<unreadable_file_state> unreadable_state;
};

std::map<std::string, damage_entry>& damaged_files() {
    static std::map<std::string, damage_entry> files;
    return files;
}

// The rows named in a file's report: enough to find them, bounded.
constexpr std::size_t max_record_notes = 20;

std::string file_key(const std::filesystem::path& file) {
    return file.lexically_normal().string();
}

// The bytes a check hashes are gathered in one buffer per thread: a load
// checks every row, and a fresh string each time cost more than its hash.
std::string& record_check_fields() {
    thread_local std::string fields;
    fields.clear();
    return fields;
}

}  // namespace

Digest rule_record_check(const QuillmateRule& rule, const QuillmateUUID& host,
                         const QuillmateUUID& set) {
    std::string& fields = record_check_fields();
    fields.reserve(160 + rule.abbreviation.size());
    append_field(fields, "rule record 1");
    append_field(fields, uuid_bytes(rule.uuid));
    append_field(fields, uuid_bytes(host));
    append_field(fields, uuid_bytes(set));
    append_field(fields, rule.abbreviation);
    append_field(fields, rule.abbreviation_is_regex ? "text/regex" : "text/plain");
    append_field(fields, rule.expansion_type.view());
    append_field(fields, std::string_view{reinterpret_cast<const char*>(rule.expansion_sha.data()),
                                          Digest::size()});
    append_field(fields, rule.extras.external_id());
    return sha256(fields);
}

Digest set_record_check(const QuillmateSet& set) {
    std::string& fields = record_check_fields();
    fields.reserve(160 + set.name.size());
    append_field(fields, "set record 1");
    append_field(fields, uuid_bytes(set.uuid));
    append_field(fields, uuid_bytes(set.host_uuid));
    append_field(fields, set.name);
    append_field(fields, set.rule_type);
    append_field(fields, set.purpose);
    append_field(fields, set.common_prefix);
    append_field(fields, set.common_suffix);
    append_field(fields, set.external_id);
    return sha256(fields);
}

bool stored_row_sound(const db_record& record, std::span<const std::string_view> identities,
                      std::span<const std::string_view> columns, row_check_reals reals,
                      const std::function<Digest()>& older_check) {
    if (!row_uuids_well_formed(record, identities)) {
        return false;
    }
    const auto* check = record.find(record_check_column);
    if (check == nullptr || check->second.bytes.empty()) {
        return true;  // written before rows carried their check
    }
    const std::string_view stored = check->second.bytes;
    if (is_row_check(stored)) {
        return row_check_holds(record, columns, reals, stored);
    }
    const Digest expected = older_check();
    return stored ==
           std::string_view{reinterpret_cast<const char*>(expected.data()), Digest::size()};
}

QuillmateResult<void> ensure_record_check_column(const db_handle& db) {
    for (const char* table : {"rules", "sets"}) {
        if (!table_has_column(db, table, "uuid") ||
            table_has_column(db, table, record_check_column)) {
            continue;
        }
        // The sets of a first-schema file get it once the migration added
        // their owner, so that every file lists its columns in one order.
        if (std::string_view{table} == "sets" && !table_has_column(db, table, "owner_id")) {
            continue;
        }
        const std::string sql = fmt::format("ALTER TABLE {} ADD COLUMN {} BLOB DEFAULT NULL;",
                                            table, record_check_column);
        if (const int code = sqlite3_exec(db.get(), sql.c_str(), nullptr, nullptr, nullptr);
            code != SQLITE_OK) {
            return make_error(QuillmateErrorCode::io,
                              fmt::format("the record check column of the {} cannot be added: {}",
                                          table, sqlite3_errstr(code)));
        }
        QM_LOG_INFO("{}: {} records carry their check from now on", database_file_text(db.get()),
                    table);
    }
    return {};
}

void note_damaged_records(const std::filesystem::path& file, std::string_view table,
                          std::size_t count, std::string_view note) {
    if (count == 0) {
        return;
    }
    const std::lock_guard lock{damaged_files_mutex()};
    const std::string key = file_key(file);
    damage_entry& entry = damaged_files()[key];
    entry.report.path = key;
    std::size_t& by_table = entry.report.records_by_table[std::string{table}];
    by_table = std::max(by_table, count);
    entry.report.records = 0;
    for (const auto& [name, rows] : entry.report.records_by_table) {
        entry.report.records += rows;
    }
    auto& notes = entry.report.record_notes;
    if (!note.empty() && notes.size() < max_record_notes &&
        std::ranges::find(notes, note) == notes.end()) {
        notes.emplace_back(note);
    }
}

void note_damaged_version(const std::filesystem::path& file, std::string_view table,
                          const QuillmateUUID& uuid, TimeStamp timestamp) {
    const std::lock_guard lock{damaged_files_mutex()};
    const std::string key = file_key(file);
    damage_entry& entry = damaged_files()[key];
    entry.report.path = key;
    auto [found, added] =
        entry.report.damaged_versions[std::string{table}].try_emplace(uuid, timestamp);
    if (!added) {
        found->second = std::max(found->second, timestamp);
    }
}

std::size_t damaged_records_seen(const std::filesystem::path& file) {
    const std::lock_guard lock{damaged_files_mutex()};
    const auto found = damaged_files().find(file_key(file));
    return found != damaged_files().end() ? found->second.report.records : 0;
}

void note_table_read_past_damage(const std::filesystem::path& file, std::string_view table) {
    const std::lock_guard lock{damaged_files_mutex()};
    const std::string key = file_key(file);
    damage_entry& entry = damaged_files()[key];
    entry.report.path = key;
    entry.report.tables_read_past_damage.emplace(table);
}

bool rows_passed_over(const std::filesystem::path& file) {
    const std::lock_guard lock{damaged_files_mutex()};
    const auto found = damaged_files().find(file_key(file));
    return found != damaged_files().end() && !found->second.report.tables_read_past_damage.empty();
}

void forget_damaged_records(const std::filesystem::path& file) {
    const std::lock_guard lock{damaged_files_mutex()};
    const auto found = damaged_files().find(file_key(file));
    if (found == damaged_files().end()) {
        return;
    }
    found->second.report.records = 0;
    found->second.report.records_by_table.clear();
    found->second.report.record_notes.clear();
    found->second.report.damaged_versions.clear();
    found->second.report.tables_read_past_damage.clear();
    if (found->second.values.empty() && found->second.report.unreadable_reason.empty()) {
        damaged_files().erase(found);
    }
}

std::vector<std::pair<std::string, std::size_t>> files_with_damaged_records() {
    const std::lock_guard lock{damaged_files_mutex()};
    std::vector<std::pair<std::string, std::size_t>> files;
    for (const auto& [path, entry] : damaged_files()) {
        if (entry.report.records > 0) {
            files.emplace_back(path, entry.report.records);
        }
    }
    return files;
}

void note_damaged_value(const std::filesystem::path& file, const Digest& sha,
                        std::string_view reason) {
    const std::optional<database_file_identity> identity = get_database_file_identity(file);
    const std::lock_guard lock{damaged_files_mutex()};
    const std::string key = file_key(file);
    damage_entry& entry = damaged_files()[key];
    entry.report.path = key;
    entry.values.insert(sha);
    entry.report.values = entry.values.size();
    if (entry.unreadable_identity != identity) {
        entry.unreadable.clear();
        entry.unreadable_identity = identity;
    }
    entry.unreadable.insert_or_assign(sha, reason.empty()
                                               ? std::string{"stored expansion data cannot be read"}
                                               : std::string{reason});
}

std::optional<std::string> known_unreadable_value(const std::filesystem::path& file,
                                                  const Digest& sha) {
    {
        const std::lock_guard lock{damaged_files_mutex()};
        const auto found = damaged_files().find(file_key(file));
        if (found == damaged_files().end() || !found->second.unreadable.contains(sha)) {
            return std::nullopt;
        }
    }
    // The identity is looked at outside the lock (a file system call).
    const std::optional<database_file_identity> identity = get_database_file_identity(file);
    const std::lock_guard lock{damaged_files_mutex()};
    const auto found = damaged_files().find(file_key(file));
    if (found == damaged_files().end() || !identity ||
        found->second.unreadable_identity != identity) {
        return std::nullopt;
    }
    const auto value = found->second.unreadable.find(sha);
    if (value == found->second.unreadable.end()) {
        return std::nullopt;
    }
    return value->second;
}

void forget_unreadable_value(const std::filesystem::path& file, const Digest& sha) {
    const std::lock_guard lock{damaged_files_mutex()};
    const auto found = damaged_files().find(file_key(file));
    if (found != damaged_files().end()) {
        found->second.unreadable.erase(sha);
    }
}

std::size_t damaged_values_seen(const std::filesystem::path& file) {
    const std::lock_guard lock{damaged_files_mutex()};
    const auto found = damaged_files().find(file_key(file));
    return found != damaged_files().end() ? found->second.report.values : 0;
}

boost::unordered_flat_set<Digest, DigestHash> damaged_value_digests(const std::string& path) {
    const std::lock_guard lock{damaged_files_mutex()};
    const auto found = damaged_files().find(path);
    if (found == damaged_files().end()) {
        return {};
    }
    return found->second.values;
}

void note_rebuilt_database(const std::filesystem::path& file, const std::string& set_aside,
                           bool witnessed) {
    const std::lock_guard lock{damaged_files_mutex()};
    const std::string key = file_key(file);
    damage_entry& entry = damaged_files()[key];
    entry.report.path = key;
    entry.report.rebuilt_set_aside = set_aside;
    entry.report.rebuilt_witnessed = witnessed;
    entry.report.unreadable_reason.clear();
    entry.report.unreadable_records = 0;
    entry.report.unreadable_by_table.clear();
    entry.report.unreadable_counted = false;
}

void note_unreadable_database(const std::filesystem::path& file, const std::string& reason,
                              const std::map<std::string, std::size_t>& missing_by_table,
                              bool counted) {
    std::size_t missing_records = 0;
    for (const auto& [table, count] : missing_by_table) {
        missing_records += count;
    }
    const std::lock_guard lock{damaged_files_mutex()};
    const std::string key = file_key(file);
    damage_entry& entry = damaged_files()[key];
    entry.report.path = key;
    entry.report.unreadable_reason = reason;
    if (missing_records >= entry.report.unreadable_records) {
        entry.report.unreadable_records = missing_records;
        entry.report.unreadable_by_table = missing_by_table;
    }
    entry.report.unreadable_counted = counted;
    entry.unreadable_state = unreadable_state_of(file);
}

std::optional<std::string> unreadable_verdict_holds(const std::filesystem::path& file) {
    const std::lock_guard lock{damaged_files_mutex()};
    const auto found = damaged_files().find(file_key(file));
    if (found == damaged_files().end() || found->second.report.unreadable_reason.empty() ||
        !found->second.unreadable_state) {
        return std::nullopt;
    }
    const auto now = unreadable_state_of(file);
    if (!now || *now != *found->second.unreadable_state) {
        return std::nullopt;
    }
    return found->second.report.unreadable_reason;
}

std::vector<damaged_database> damaged_databases() {
    const std::lock_guard lock{damaged_files_mutex()};
    std::vector<damaged_database> files;
    files.reserve(damaged_files().size());
    for (const auto& [path, entry] : damaged_files()) {
        files.push_back(entry.report);
    }
    return files;
}

void forget_all_damage() {
    const std::lock_guard lock{damaged_files_mutex()};
    damaged_files().clear();
}

bool damaged_file_needs_copy(const std::filesystem::path& file) {
    const std::lock_guard lock{damaged_files_mutex()};
    const auto found = damaged_files().find(file_key(file));
    return found != damaged_files().end() && found->second.report.values > 0 &&
           found->second.report.kept_copy.empty();
}

bool damage_seen(const std::filesystem::path& file) {
    const std::lock_guard lock{damaged_files_mutex()};
    return damaged_files().contains(file_key(file));
}

namespace {

// The kept copies of `file`, oldest first (their names end in fixed-width
// UTC times).
std::vector<std::filesystem::path> kept_copies_of(const std::filesystem::path& file) {
    std::vector<std::filesystem::path> copies;
    const std::string prefix = file.filename().string() + ".damaged-";
    std::error_code error;
    for (std::filesystem::directory_iterator it(file.parent_path(), error), end;
         !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.starts_with(prefix) && !name.ends_with(".part")) {
            copies.push_back(it->path());
        }
    }
    std::ranges::sort(copies);
    return copies;
}

}  // namespace

QuillmateResult<std::string> keep_copy_of_damaged_file(const db_handle& db,
                                                       const std::filesystem::path& file) {
    namespace fs = std::filesystem;
    // A read transaction holds writers off while the bytes are copied (the
    // file uses a rollback journal: the file alone is the whole database).
    if (const int code = sqlite3_exec(db.get(), "BEGIN; SELECT count(*) FROM sqlite_schema;",
                                      nullptr, nullptr, nullptr);
        code != SQLITE_OK) {
        sqlite3_exec(db.get(), "ROLLBACK;", nullptr, nullptr, nullptr);
        return make_error(
            QuillmateErrorCode::io,
            fmt::format("the file cannot be locked for a copy: {}", sqlite3_errstr(code)));
    }
    const std::string stamp = to_utc_backup_time_stamp_str(
        std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now()));
    fs::path copy = file;
    copy += ".damaged-" + stamp;
    for (int n = 2; fs::exists(copy); ++n) {
        copy = file;
        copy += fmt::format(".damaged-{}-{}", stamp, n);
    }
    fs::path part = copy;
    part += ".part";
    std::error_code error;
    fs::copy_file(file, part, fs::copy_options::overwrite_existing, error);
    if (!error) {
        fs::rename(part, copy, error);
    }
    sqlite3_exec(db.get(), "COMMIT;", nullptr, nullptr, nullptr);
    if (error) {
        fs::remove(part, error);
        return make_error(QuillmateErrorCode::io, fmt::format("no copy of {} could be kept: {}",
                                                              file.string(), error.message()));
    }
    std::vector<fs::path> copies = kept_copies_of(file);
    for (std::size_t i = 0; i + kept_damaged_copies < copies.size(); ++i) {
        fs::remove(copies[i], error);
    }
    {
        const std::lock_guard lock{damaged_files_mutex()};
        damage_entry& entry = damaged_files()[file_key(file)];
        entry.report.path = file_key(file);
        entry.report.kept_copy = copy.string();
    }
    QM_LOG_WARN("{}: reads found damage in it; a copy of it as it was is kept as {}", file.string(),
                copy.string());
    return copy.string();
}

}  // namespace quillmate::internal
