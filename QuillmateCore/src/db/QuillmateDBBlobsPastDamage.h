#pragma once
// Reading many rows of the expansion blob store past damage. One statement
// that reads many rows (a scan of the table, or an IN list of digests)
// stops as a whole at the first damaged page it meets, while each row on an
// intact page still reads alone. So a read that meets damage goes on: a
// scan resumes after the damaged pages (QuillmateDBScanPastDamage.h), and
// what the batch could not give is asked one digest at a time.
// Only what cannot be read alone is withheld. A healthy file is read by the
// one statement, as it always was.
#include <functional>
#include <string>
#include <string_view>

#include <sqlite3.h>

#include "db/QuillmateDBBlobsRead.h"
#include "db/QuillmateDBConnection.h"
#include "db/QuillmateDBScanPastDamage.h"
#include "model/QuillmateRecords.h"

namespace quillmate::internal {

struct blob_rows_request {
    // The columns after the digest ("data", "size, data"): the sink finds
    // the digest in column 0 and these from column 1 on.
    std::string_view columns{};
    // What every row handed must meet besides its digest (SQL of our own,
    // "LENGTH(data) <= 16384"); empty: nothing.
    std::string_view condition{};
    // The digests asked; null: every stored row (nothing is then asked one
    // at a time, since no digest is known to be missing).
    const QuillmateSHASet* wanted = nullptr;
    // `wanted` asked by IN lists (of at most max_sha_list_length digests)
    // instead of one scan of the table filtered by the caller.
    bool by_list = false;
};

struct blob_rows_outcome {
    // SQLITE_OK, or the code of a failure that is not damage (busy past the
    // retries, a stopped check, no memory): the read is then incomplete, as
    // any failed read was.
    int code = SQLITE_OK;
    // Damage was met and passed over.
    bool damage_met = false;
    // Asked digests whose stored row cannot be read even alone, with why.
    QuillmateSHAMap<std::string> unreadable;
};

// Called for each row read; a scan hands each row once, an IN list may hand
// a row again after a trial the database was busy for.
using blob_row_sink = std::function<void(sqlite3_stmt*, const Digest&)>;
// Whether the caller holds what it asked of a digest; asked, once the batch
// met damage, of each wanted digest to find what is left to read alone.
using blob_row_answered = std::function<bool(const Digest&)>;

blob_rows_outcome read_blob_rows_past_damage(const db_handle& db, const blob_rows_request& request,
                                             const blob_row_sink& sink,
                                             const blob_row_answered& answered);

}  // namespace quillmate::internal
