#pragma once
// Whether a file rebuilt from a damaged database's records provably holds
// every record of it. Copying the tables (VACUUM INTO) reads each table
// through its own b-tree and never through its indexes: a table whose root
// or leaf was overwritten by a well-formed page reads "whole" while rows are
// missing or misread, and the copy would then lose them silently.
//
// So every table needs a witness that was itself read whole: one of its
// indexes read to its end and naming no row the table lacks (entries the
// table lacks are records shown lost); or, for a table whose rows other
// tables name (the sets that rules name, the stored expansions live rules
// use), every named row present. A table whose indexes cannot be read, or
// lost most of their entries (an index emptied, or cut down to a part),
// and that nothing names, has no witness: its rows are not proven,
// whatever it gives, and the file is not replaced. Beyond the structure, every rule and set row
// must pass its whole-row check, every stored expansion its digest, and
// every live rule must find its set and its expansion in the rebuilt file.
#include <cstddef>
#include <map>
#include <string>

#include "db/QuillmateDBConnection.h"
#include "db/QuillmateDBWitness.h"
#include "support/QuillmateError.h"

namespace quillmate::internal {

// What the proof found wanting (empty `reason`: nothing) and how many
// records it could show to be missing or misread; `counted` is false when
// some table's loss cannot be counted (no witness, a table that stops
// reading part way): the count is then a least number.
struct rebuild_shortfall {
    std::string reason;
    std::size_t missing_records = 0;
    std::map<std::string, std::size_t> missing_by_table;  // tables with records missing
    bool counted = true;
    // Every table matched the witness of the damaged file's rows (kept
    // outside their own pages): nothing was lost. Without one, the rows are
    // proven only as far as their indexes and the references between tables
    // reach.
    bool witnessed = false;
    witness_state witness = witness_state::absent;
};

// Compares the damaged file (read only) with the file rebuilt from it.
rebuild_shortfall find_rebuild_shortfall(const db_handle& damaged, const db_handle& rebuilt);

// The same witnesses on the damaged file alone, for a file whose tables
// could not even be copied: how many records its indexes name that its
// tables do not give, and whether that is the whole loss.
rebuild_shortfall count_records_tables_lost(const db_handle& damaged);

}  // namespace quillmate::internal
