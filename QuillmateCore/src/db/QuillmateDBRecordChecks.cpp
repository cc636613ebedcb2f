#include "db/QuillmateDBRecordChecks.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "db/QuillmateDBLiterals.h"
#include "db/QuillmateDBSchema.h"
#include "support/QuillmateLog.h"

namespace quillmate::internal {

namespace {

// Each field with its length in front, so that no two field lists give the
// same bytes.
void append_field(std::string& out, std::string_view field) {
    const auto size = static_cast<std::uint64_t>(field.size());
    for (int shift = 0; shift < 64; shift += 8) {
        out.push_back(static_cast<char>((size >> shift) & 0xff));
    }
    out.append(field);
}

std::mutex& damaged_files_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::map<std::string, std::size_t>& damaged_files() {
    static std::map<std::string, std::size_t> files;
    return files;
}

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

QuillmateResult<void> ensure_record_check_column(const db_handle& db) {
    for (const char* table : {"rules", "sets"}) {
        if (!table_has_column(db, table, "uuid") || table_has_column(db, table, record_check_column)) {
            continue;
        }
        // The sets of a first-schema file get it once the migration added
        // their owner, so that every file lists its columns in one order.
        if (std::string_view{table} == "sets" && !table_has_column(db, table, "owner_id")) {
            continue;
        }
        const std::string sql =
            fmt::format("ALTER TABLE {} ADD COLUMN {} BLOB DEFAULT NULL;", table, record_check_column);
        if (const int code = sqlite3_exec(db.get(), sql.c_str(), nullptr, nullptr, nullptr);
            code != SQLITE_OK) {
            return make_error(QuillmateErrorCode::io,
                              fmt::format("the record check column of the {} cannot be added: {}",
                                          table, sqlite3_errstr(code)));
        }
        QM_LOG_INFO("{}: {} records carry their check from now on", database_file_text(db.get()), table);
    }
    return {};
}

void note_damaged_records(const std::filesystem::path& file, std::size_t count) {
    if (count == 0) {
        return;
    }
    const std::lock_guard lock{damaged_files_mutex()};
    std::size_t& seen = damaged_files()[file_key(file)];
    seen = std::max(seen, count);
}

std::size_t damaged_records_seen(const std::filesystem::path& file) {
    const std::lock_guard lock{damaged_files_mutex()};
    const auto found = damaged_files().find(file_key(file));
    return found != damaged_files().end() ? found->second : 0;
}

void forget_damaged_records(const std::filesystem::path& file) {
    const std::lock_guard lock{damaged_files_mutex()};
    damaged_files().erase(file_key(file));
}

std::vector<std::pair<std::string, std::size_t>> files_with_damaged_records() {
    const std::lock_guard lock{damaged_files_mutex()};
    return {damaged_files().begin(), damaged_files().end()};
}

}  // namespace quillmate::internal
