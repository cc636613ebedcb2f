#pragma once
// Rows of the table `rules` in both directions. Rules are the bulk of a
// model, so they are written through one prepared statement whose fifteen
// parameters are bound per row without copying texts, and read back with
// their placement (the database folder they came from, their host and set)
// and their options.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "db/QuillmateDBConnection.h"
#include "db/QuillmateDBRecord.h"
#include "db/QuillmateDBScanPastDamage.h"
#include "db/QuillmateDBTransaction.h"
#include "model/QuillmateRecords.h"

namespace quillmate {

// The listed rule versions the model lacks (or, for a model without rules,
// the current version of every rule), each placed in the folder of the
// connection's main file. A failed load gives an empty list.
QuillmateVector<QuillmateRule> load_rules_from_database(
    const db_handle& db, const QuillmateModel& model, QuillmateVector<QuillmateMetaData> metadata);

namespace internal {

// One insert of every rule of the model, deleted ones included. The rules
// are referenced, not copied: the model's rule map must stay unchanged until
// the insert has run.
bound_insert make_rules_bound_insert(const QuillmateModel& model);

// "rule <uuid> <time>, abbreviation "<abbreviation>"": a rule in messages.
std::string describe_rule(const QuillmateRule& rule);

QuillmateResult<QuillmateVector<QuillmateRule>> try_load_rules_from_database(
    const db_handle& db, const QuillmateModel& model, string_pool& pool,
    QuillmateVector<QuillmateMetaData> metadata);

// Reads every stored rule row, of every version, through the table itself,
// and answers how many fail their record check (each is logged and noted
// for the file), or which rows.
std::size_t count_damaged_rule_records(const db_handle& db, string_pool& pool);
std::vector<damaged_row> damaged_rule_rows(const db_handle& db, string_pool& pool);

// Every stored rule row, of every version, read through the table past
// damaged pages as the load reads it, each handed with whether it passes
// its record check (one that fails is logged and noted for the file).
table_scan_outcome scan_checked_rule_rows(const db_handle& db, string_pool& pool,
                                          const checked_row_sink& sink);

// A text as a packed column holds it: one zstd frame, then scrambled; and
// back (the empty text for stored bytes that do not unpack).
std::string pack_text(std::string_view text);
std::string unpack_text(std::string_view stored);
// The packed form of the empty text, made once: most descriptions are
// empty, and comparing with it spares a compression per row written and a
// decompression per row read.
const std::string& packed_empty_text();

}  // namespace internal

}  // namespace quillmate
