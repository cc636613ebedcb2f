#pragma once
// Removing superseded record versions and the expansion blobs that no
// current rule refers to any more.
#include <string_view>

#include "db/QuillmateDBConnection.h"

namespace quillmate {

// Leaves one row per record (its newest version, also when that version is
// deleted; rows sharing the greatest timestamp all stay) in sets, rules,
// hosts, subscriptions, variables and extensions, then removes every blob no
// remaining undeleted rule refers to. Settings and statistics are untouched.
// Returns the connection, or empty when a transaction failed.
db_handle delete_all_outdated_entries(db_handle db);

namespace internal {

// "DELETE FROM expansion_blobs\nWHERE sha NOT IN (SELECT expansion_sha FROM
// rules WHERE deleted == 0);"
extern const std::string_view delete_outdated_expansion_blobs_sql;

}  // namespace internal

}  // namespace quillmate
