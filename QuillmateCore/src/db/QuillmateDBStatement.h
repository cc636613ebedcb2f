#pragma once
// Statements over names a file gives: the checks, the proof of a rebuild and
// the carrying of rules into a restored file run many statements built from
// the names of tables, indexes and columns found in a file that may be
// damaged or foreign.
#include <string>
#include <string_view>

#include <sqlite3.h>

#include "db/QuillmateDBConnection.h"

namespace quillmate::internal {

// The name as an SQL identifier, in double quotes with every quote doubled:
// a name read from a file can never change what a statement does.
std::string quoted_identifier(std::string_view name);

// The first statement of `sql` prepared on `db`; none when it does not
// prepare (a table or column the file lacks, a damaged schema): the caller
// reads that as nothing to read.
statement_handle prepare_statement(sqlite3* db, const std::string& sql);

}  // namespace quillmate::internal
