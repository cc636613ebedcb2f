#pragma once
// The SQL functions every connection carries: uuid(), uuid_str(X),
// uuid_blob(X); regexp(P, S) with the REGEXP operator; sha1(X); base64(X);
// and an innocuous json_valid(X) for the schema's CHECK constraints.
// Each register function returns SQLite's result code; a failed registration
// makes the connection's configuration fail.
#include <sqlite3.h>

namespace quillmate::internal {

int register_uuid_functions(sqlite3* db);
int register_regexp_functions(sqlite3* db);
int register_sha1_functions(sqlite3* db);
int register_base64_functions(sqlite3* db);

// The CHECK constraints of the schema call json_valid. Connections run with an
// untrusted schema, and SQLite 3.40 does not mark its own json_valid as
// innocuous, so every insert into those tables would fail. This registers a
// json_valid of the same meaning (1 for well-formed JSON text, 0 otherwise,
// NULL for NULL) that is marked innocuous and so takes the built-in's place.
int register_json_valid_function(sqlite3* db);

}  // namespace quillmate::internal
