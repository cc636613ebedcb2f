#pragma once
// What the core tells its clients about damage found in its database files:
// rows not read because they fail their check, stored expansion values a
// read refused, and the copy of a file kept before a write into it. The same
// list goes into the set listing (the load's answer, under
// "damaged_databases", only when there is damage), into its own call, and
// into the diagnostic report, so that a client learns of damage on the road
// it reads anyway.
#include <map>
#include <string>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/storage_ptr.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "context/QuillmateContext.h"
#include "db/QuillmateDBRecordChecks.h"

namespace quillmate {

namespace internal {

// One object per damaged file: "path", "damaged_records", "damaged_values",
// "damaged_rules" (each {"uuid", "reason"}, the first few), "kept_copy"
// (empty until a write kept one), "rebuilt_set_aside" (only when the file
// failed its structure check at the start and was rebuilt from its records:
// where the damaged file is kept), "unreadable" and "unreadable_records"
// (only when the file failed that check and no rebuild could be shown to
// hold every record: why, and how many records were shown missing or
// misread), "unreadable_counted" (false: at least that many), for a file
// whose records are damaged "missing_rules", "missing_sets",
// "missing_set_rules" and "missing_counted" (see records_missed) and
// "backups" (the folder of the dated backups the file can be restored from).
boost::json::array damaged_databases_json(const QuillmateContext& context,
                                          const boost::json::storage_ptr& storage);

// The same account in three steps, so that the model is held only while
// the few fields the counts read are copied: on a damaged base of 100,000
// rules the counts took half a second, and every other caller of the core
// waited behind them.
//   1. damage_account_of_files: what the damage records say and what the
//      damaged files' indexes name (read from the files); holds nothing of
//      the model.
//   2. copy_model_for_damage_account: the copy, while the caller keeps the
//      model from changing.
//   3. damage_account_text: the account as JSON text, from the copy.
struct damage_account {
    std::vector<damaged_database> files;
    // The digests each file refused, by path (only files with refused
    // values).
    std::map<std::string, boost::unordered_flat_set<Digest, DigestHash>> refused;
    bool initialized = false;
    std::string backups;
    // What the counts read of the model.
    struct rule_fields {
        QuillmateUUID uuid;
        TimeStamp timestamp{};
        QuillmateUUID set_uuid;
        Digest expansion_sha{};
        bool deleted = false;
    };
    std::vector<rule_fields> rules;
    std::vector<QuillmateUUID> sets;
    // The refused values memory holds all the same.
    std::vector<Digest> expansions_held;
};
damage_account damage_account_of_files();
void copy_model_for_damage_account(const QuillmateContext& context, damage_account& account);
std::string damage_account_text(const damage_account& account);
// The model the counts read: the copied fields alone.
QuillmateModel model_of_damage_account(const damage_account& account);
// The account from `model` and the files' part of `account`.
boost::json::array damaged_databases_json(const QuillmateModel& model,
                                          const damage_account& account,
                                          const boost::json::storage_ptr& storage);

// What the person misses of a file's damaged records, as the lists show
// them: sets no readable version of which remains, the live rules listed
// under none of them, and rules whose current version cannot be read (an
// older version that cannot be read misses nothing). `counted` is false
// when the loss could not be counted whole: at least these then.
struct records_missed {
    std::size_t sets = 0;
    std::size_t set_rules = 0;
    std::size_t rules = 0;
    bool counted = true;
};
records_missed records_missed_of(const QuillmateContext& context, const damaged_database& damage);
records_missed records_missed_of(const QuillmateModel& model, const damaged_database& damage);

// Live rules whose stored expansion is one the file `path` refused and that
// memory does not hold either: they are listed, and served empty.
std::size_t rules_served_empty(const QuillmateContext& context, const std::string& path);
// The same over the digests a file refused.
std::size_t rules_served_empty(const QuillmateModel& model,
                               const boost::unordered_flat_set<Digest, DigestHash>& refused);

// The diagnostic report's lines for the same: DAMAGED_RULE lines of rows not
// read, then DAMAGED_RECORDS, DAMAGED_VALUES and DAMAGED_COPY per file.
std::size_t damaged_record_rule_count();
void append_damaged_database_lines(std::string& out);

}  // namespace internal

// The list above as JSON text ("[]" when nothing was found damaged); the
// error text when the core is not initialised.
std::string get_damaged_databases();

// Waits for the check of the local database that runs beside the start
// (nothing when none runs).
void wait_for_start_check();

}  // namespace quillmate
