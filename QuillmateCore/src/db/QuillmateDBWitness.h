#pragma once
// A witness of every table's rows kept outside the table's own pages and
// its own index: the table `table_witness` holds, per table, how many rows
// it has and an order-independent digest of them (the sum of a 64-bit hash
// of each row's values), written in the same transaction as every change.
// A table emptied, shortened, or given rows of another time by a
// well-formed page reads whole and passes SQLite's checks, while its count
// or digest no longer matches: the start's check and the proof of a rebuild
// hold every table against it.
//
// The witness is kept by temporary triggers of our own write connections,
// so that the file's schema holds nothing an older program of ours cannot
// run: its writes simply leave the witness behind. To tell that apart from
// damage, each witness row records the file's change counter (which every
// commit moves by one) that the commit writing it leaves: a witness whose
// counter is not the file's lags a writer that did not keep it, and proves
// nothing until a full check of the file found it sound and it was made
// anew from the rows. A file in write-ahead-log mode has no usable counter
// and is never witnessed.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sqlite3.h>

#include "db/QuillmateDBConnection.h"
#include "support/QuillmateError.h"

namespace quillmate::internal {

inline constexpr std::string_view witness_table_name = "table_witness";

// The tables a witness covers (those of them the file has).
inline constexpr std::string_view witnessed_tables[] = {
    "hosts",         "sets",     "rules",      "expansion_blobs", "expansion_stats",
    "subscriptions", "settings", "extensions", "variables"};

// The SQL functions the witness is kept and compared with, registered on
// every connection: quillmate_row_digest(...) hashes one row's values,
// quillmate_witness_sum(...) adds the digests of the rows it aggregates,
// quillmate_digest_add(a, b) and quillmate_digest_sub(a, b) add and take
// away digests (modulo 2^64).
int register_witness_functions(sqlite3* db);

// One table's rows as counted and digested.
struct table_tally {
    std::int64_t rows = 0;
    std::int64_t digest = 0;
    friend bool operator==(const table_tally&, const table_tally&) = default;
};
using table_tallies = std::map<std::string, table_tally>;

enum class witness_state : std::uint8_t {
    absent,   // the file has none (an older program's, or not proven yet)
    lagging,  // a writer that does not keep it changed the file since
    damaged,  // it cannot be read, or reads as no witness of ours
    current,  // it holds for the file as it is now
};

struct witness_reading {
    witness_state state = witness_state::absent;
    table_tallies expected;  // for a current witness
    std::string note;        // why it is not current
};

// The witness of the connection's main file as the caller's transaction
// sees it (read through its own table, never its index).
witness_reading read_table_witness(const db_handle& db);

// Every witnessed table of the connection's main file counted and digested
// through the table itself; the reason when one cannot be read to its end.
QuillmateResult<table_tallies> tally_witnessed_tables(const db_handle& db);

// One of them alone; the reason when it cannot be read to its end.
QuillmateResult<table_tally> tally_witnessed_table(const db_handle& db, std::string_view table);

// A table whose rows do not match what its witness records.
struct witness_mismatch {
    std::string table;
    table_tally expected;
    table_tally found;
};
std::vector<witness_mismatch> compare_with_witness(const table_tallies& expected,
                                                   const table_tallies& found);
// "the table rules holds 0 row(s) where its witness records 74" and the like.
std::string describe_mismatch(const witness_mismatch& mismatch);

// What a full check of a file found beyond SQLite's own check.
struct witness_check {
    witness_state state = witness_state::absent;
    // The tallies read (a witness can be made from them while the file
    // stays as it was checked); empty when they could not be read.
    std::optional<table_tallies> tallies;
};

// SQLite's full check of the connection's file, then every table against
// its witness; a file without a usable witness is held against the
// references between its tables instead (live rules name their sets and
// their stored expansions). Corrupt with the first finding, cancelled when
// the checks were stopped. Run inside the caller's read transaction.
// `roomy_cache` lends the check a larger page cache while it runs (a third
// faster on a large file); the check beside the start keeps the usual one,
// since the start's load is at its peak of memory then.
QuillmateResult<witness_check> full_check_database(const db_handle& db, bool roomy_cache = true);

// Keeping the witness inside a write transaction of ours: begun right after
// BEGIN IMMEDIATE (the file's counter as the last commit left it is read
// then), finished right before COMMIT (the rows take the counter the commit
// leaves). A file whose witness is not current is left without triggers.
struct witness_keeping {
    bool kept = false;
    std::uint32_t counter = 0;
};
witness_keeping begin_witness_keeping(sqlite3* db);
int finish_witness_keeping(sqlite3* db, const witness_keeping& keeping);

// Makes the witness of the connection's file anew from its rows (from
// `tallies` when given, counted now otherwise), in a transaction of its
// own, and only while the file's change counter is still `checked_counter`
// (the state a full check found sound). Nothing happens for a file whose
// witness is current already.
QuillmateResult<void> establish_table_witness(const db_handle& db, std::uint32_t checked_counter,
                                              const std::optional<table_tallies>& tallies = {});

// The same, made inside the next write transaction of the connection (by
// begin_witness_keeping), so that it commits with that write as one change
// of ours: a separate commit would look like another program's to those
// who watch the file for changes. Dropped when the file changed meanwhile
// or the connection closes first (forget_deferred_witness).
void defer_table_witness(sqlite3* db, std::uint32_t checked_counter, table_tallies tallies);
void forget_deferred_witness(sqlite3* db);

// The file's change counter as the connection's file holds it now.
std::optional<std::uint32_t> file_change_counter(sqlite3* db);

}  // namespace quillmate::internal
