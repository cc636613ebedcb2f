#pragma once
// The content of a database of the core: nine append-only STRICT tables with
// their indexes, creation of a new file, migration of an older one, and the
// small operations that create, delete, touch, verify and inspect a file.
#include <array>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "db/QuillmateDBConnection.h"

namespace quillmate {

// A read-write connection to the folder's file, created when missing,
// configured and carrying the application id; empty on failure. A file that
// already belongs to another program (another application id, or an id of 0
// with a schema or version of its own) is refused and left untouched.
db_handle create_empty_database(const std::filesystem::path& dir);

// Brings the file to schema 2: a new file receives all tables, a schema-1
// (or half-migrated) file is migrated. Returns the connection, or empty.
db_handle setup_database_schema(db_handle db, bool backup_outdated);

// Removes the folder's file and its rollback journal. True when both are gone.
bool delete_database(const std::filesystem::path& dir);

// Sets the modification time of the folder and of its file to now.
bool touch_database(const std::filesystem::path& dir);

// True when the file carries our application id and a schema number.
bool verify_database(const std::filesystem::path& file);

namespace internal {

// "ALTER TABLE sets ADD COLUMN owner_id BLOB DEFAULT NULL;"
extern const std::string_view alter_table_sets_add_owner_id_sql;

// The eighteen creation statements, table then index, in the order a new
// file receives them.
extern const std::array<std::string_view, 18> create_schema_statements;

// The packed user versions of the two schema steps.
inline constexpr schema_version schema_1_version{1, 1, 1};
inline constexpr schema_version schema_2_version{2, 1, 1};

bool table_has_column(const db_handle& db, std::string_view table, std::string_view column);

std::vector<std::string> get_database_table_names(const std::filesystem::path& file);
std::vector<std::string> get_database_index_names(const std::filesystem::path& file);

// sqlite3_exec row callback that appends the single value of each
// one-column row to a std::vector<std::string>.
int sqlite_to_strings_callback(void* out, int column_count, char** values, char** column_names);

// Called by setup_database_schema with the connection before a schema-1 file
// is migrated, when the caller asked for a backup of outdated files. The
// backup facility installs it; without one, no backup is made (and a warning
// says so).
using outdated_schema_backup_function = std::function<void(const db_handle&)>;
void set_outdated_schema_backup_function(outdated_schema_backup_function function);

}  // namespace internal

}  // namespace quillmate
