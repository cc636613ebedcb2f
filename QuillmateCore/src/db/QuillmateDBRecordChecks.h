#pragma once
// A check of each stored rule record's identity and text fields: the UUIDs
// of the rule, its host and its set, the abbreviation and its type, the
// expansion's type and digest, and the external ID, hashed together when the
// row is written and kept beside it. Set records carry one the same way: the
// UUIDs of the set and its host, its name, the rule type and purpose, the
// common prefix and suffix and the external ID (a changed prefix is a trigger
// of every rule in the set). A row whose fields no longer give its
// check was damaged in the file (a changed byte can turn a rule's UUID into
// one nobody wrote, or its abbreviation into a trigger the user never typed):
// it is not read, and the damage is remembered for the file, so that the
// next write to that file first checks it whole and is refused while damaged
// rows remain. Rows written before the check existed carry none and are
// read as they are.
//
// The check column is added to older files when they are opened for writing;
// programs that do not know it write rows without it and read past it.
#include <array>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/unordered/unordered_flat_set.hpp>

#include "db/QuillmateDBConnection.h"
#include "db/QuillmateDBRecord.h"
#include "db/QuillmateDBRowCheck.h"
#include "model/QuillmateRecords.h"
#include "support/Digest.h"
#include "support/QuillmateError.h"

namespace quillmate::internal {

inline constexpr std::string_view record_check_column = "record_check";

// The columns each writer stores, in its order, before the check: what the
// whole-row check of the row covers (QuillmateDBRowCheck.h).
inline constexpr std::array<std::string_view, 15> rule_row_columns = {"uuid",
                                                                      "timestamp",
                                                                      "base_timestamp",
                                                                      "external_id",
                                                                      "host_uuid",
                                                                      "set_uuid",
                                                                      "abbreviation_type",
                                                                      "expansion_type",
                                                                      "description",
                                                                      "abbreviation",
                                                                      "expansion_sha",
                                                                      "rank",
                                                                      "options",
                                                                      "enabled",
                                                                      "deleted"};
inline constexpr std::array<std::string_view, 26> set_row_columns = {
    "uuid",
    "timestamp",
    "base_timestamp",
    "external_id",
    "host_uuid",
    "owner_id",
    "name",
    "rule_type",
    "purpose",
    "common_prefix",
    "common_suffix",
    "feedback_sound",
    "description",
    "import_timestamp",
    "publication_timestamp",
    "publication_recommended_interval_secs",
    "publication_file_path",
    "publication_script_path",
    "publication_url",
    "keywords",
    "applications",
    "macros",
    "rank",
    "options",
    "enabled",
    "deleted"};

// The first checks, of a few fields (rows written before whole rows were
// checked carry them): the check of the rule's fields as they are stored
// (host and set are the rule's placement).
Digest rule_record_check(const QuillmateRule& rule, const QuillmateUUID& host,
                         const QuillmateUUID& set);

// The check of the set's fields as they are stored.
Digest set_record_check(const QuillmateSet& set);

// Whether a stored row of rules or sets reads as written: its `identities`
// hold 16 bytes each (as the schema demands of every row), and its check
// holds: the whole-row check over `columns`, or, for a row of an older
// writer, the check of a few fields `older_check` computes. A row written
// before rows carried a check is taken as it reads.
bool stored_row_sound(const db_record& record, std::span<const std::string_view> identities,
                      std::span<const std::string_view> columns, row_check_reals reals,
                      const std::function<Digest()>& older_check);

// Adds the check column to the rules and the sets of a file that lacks it
// (nothing for a table the file does not have yet).
QuillmateResult<void> ensure_record_check_column(const db_handle& db);

// What this process found damaged in one database file: rows whose check
// failed (not read) and stored expansion values a read refused, with the
// copy of the file kept before a write into it. A file with damaged rows is
// not written to while they remain; before the first write into a file
// with damaged values a copy of the file as it was is kept next to it.
struct damaged_database {
    std::string path;
    // Rows not read because they fail their check, in all and by table.
    std::size_t records = 0;
    std::map<std::string, std::size_t> records_by_table;
    std::size_t values = 0;
    // Tables whose whole read passed over rows on damaged pages.
    std::set<std::string> tables_read_past_damage;
    // "<UUID as stored>\t<reason>" of the first rows found damaged.
    std::vector<std::string> record_notes;
    // The versions not read, by table: each record's UUID (as stored) and
    // the newest time of its versions that fail their check. The person
    // misses a record only when no readable version of it is as new.
    std::map<std::string, QuillmateUUIDMap<TimeStamp>> damaged_versions;
    std::string kept_copy;  // empty until a copy was kept
    // The file failed its structure check while every record was readable:
    // it was rebuilt from its records and the damaged file kept under this
    // name (empty when that did not happen).
    std::string rebuilt_set_aside;
    // That rebuild matched every table to the witness of the file's rows.
    bool rebuilt_witnessed = false;
    // The file failed its structure check and no rebuild could be shown to
    // hold every record: it is left as it is and only a backup brings it
    // back. Why, and how many records were shown to be missing or misread
    // (0 when they could not be counted).
    std::string unreadable_reason;
    std::size_t unreadable_records = 0;
    std::map<std::string, std::size_t> unreadable_by_table;
    // Whether that number is the whole loss; false: at least that many.
    bool unreadable_counted = false;
};

// Damaged rows of `table` seen in a database file by one read of this
// process (the most any read saw is kept, per table); `note` names the row
// ("<UUID as stored>\t<reason>", kept for the first few).
void note_damaged_records(const std::filesystem::path& file, std::string_view table,
                          std::size_t count, std::string_view note = {});
// The version (UUID and time as stored) of a row of `table` that was not
// read because it fails its check.
void note_damaged_version(const std::filesystem::path& file, std::string_view table,
                          const QuillmateUUID& uuid, TimeStamp timestamp);
std::size_t damaged_records_seen(const std::filesystem::path& file);

// A whole read of `table` passed over rows on damaged pages of the file and
// read the rest; whether any read of the file did so.
void note_table_read_past_damage(const std::filesystem::path& file, std::string_view table);
bool rows_passed_over(const std::filesystem::path& file);
void forget_damaged_records(const std::filesystem::path& file);
std::vector<std::pair<std::string, std::size_t>> files_with_damaged_records();

// A stored expansion value (by its digest) of the file that a read refused,
// and why.
void note_damaged_value(const std::filesystem::path& file, const Digest& sha,
                        std::string_view reason = {});

// Why a stored value of the file was refused, while the file is still the
// same file (a restored or rebuilt one is read anew): later reads answer
// at once from this instead of reading and failing again.
std::optional<std::string> known_unreadable_value(const std::filesystem::path& file,
                                                  const Digest& sha);
// A write replaced the value with sound data.
void forget_unreadable_value(const std::filesystem::path& file, const Digest& sha);
std::size_t damaged_values_seen(const std::filesystem::path& file);
// The digests of the stored expansions refused in a file (its path as the
// reports name it), hashed: a report looks up every rule's in them.
boost::unordered_flat_set<Digest, DigestHash> damaged_value_digests(const std::string& path);

// The file was rebuilt from its records; the damaged one is kept as `set_aside`.
void note_rebuilt_database(const std::filesystem::path& file, const std::string& set_aside,
                           bool witnessed);

// The file failed its structure check and cannot be rebuilt whole.
void note_unreadable_database(const std::filesystem::path& file, const std::string& reason,
                              const std::map<std::string, std::size_t>& missing_by_table,
                              bool counted);
// Why the file was found unreadable, while it is still the same file in the
// same state (a restored or rewritten file is judged anew); none otherwise.
std::optional<std::string> unreadable_verdict_holds(const std::filesystem::path& file);

// Every file with damage seen, by path.
std::vector<damaged_database> damaged_databases();
bool damage_seen(const std::filesystem::path& file);
// Forgets every file's damage (the core ends; a new start reads anew).
void forget_all_damage();
// True while the file has damaged values and no copy was kept since.
bool damaged_file_needs_copy(const std::filesystem::path& file);

// Keeps a copy of the file as it is now, once per damage found: named
// "<file>.damaged-<UTC time>" next to it, the newest three kept. The
// connection holds a read lock meanwhile, so that no writer changes the
// file under the copy. The copy's path, or why none could be made.
inline constexpr int kept_damaged_copies = 3;
QuillmateResult<std::string> keep_copy_of_damaged_file(const db_handle& db,
                                                       const std::filesystem::path& file);

}  // namespace quillmate::internal
