#pragma once
// Whether a file rebuilt from a damaged database's records provably holds
// every record of it. Copying the tables (VACUUM INTO) reads each table
// through its own b-tree and never through its indexes: a table whose root
// or leaf was overwritten by a well-formed page reads "whole" while rows are
// missing or misread, and the copy would then lose them silently. The
// indexes are the witnesses: every entry an index of the damaged file still
// holds must name a row the table gives with the same key. An index that
// cannot be read at all is damage of its own and witnesses nothing (its
// table is still held to the other proofs). Beyond the structure, every
// rule and set row must pass its record check, every stored expansion its
// digest, and every live rule must find its set and its expansion in the
// rebuilt file.
#include <cstddef>
#include <string>

#include "db/QuillmateDBConnection.h"
#include "support/QuillmateError.h"

namespace quillmate::internal {

// What the proof found wanting (empty `reason`: nothing) and how many
// records it could show to be missing or misread (0 when it cannot count
// them, e.g. a table that stops reading part way).
struct rebuild_shortfall {
    std::string reason;
    std::size_t missing_records = 0;
};

// Compares the damaged file (read only) with the file rebuilt from it.
rebuild_shortfall find_rebuild_shortfall(const db_handle& damaged, const db_handle& rebuilt);

// The same witnesses on the damaged file alone, for a file whose tables
// could not even be copied: how many records its indexes name that its
// tables do not give (0 when none can be shown).
std::size_t count_records_tables_lost(const db_handle& damaged);

}  // namespace quillmate::internal
