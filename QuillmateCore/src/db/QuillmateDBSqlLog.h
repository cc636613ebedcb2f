#pragma once
// Debugging dumps of the SQL texts the database layer runs. Dumps are off
// unless a folder named "sqls" exists in the user's private temporary folder
// or in the local root; each text then goes into a new file named by the UTC
// time and a tag.
#include <filesystem>
#include <optional>
#include <string_view>

namespace quillmate::internal {

// Writes the SQL text into <private temporary folder>/"sqls" and into the
// local root's "sqls" folder, each when it exists and is private to this user
// (owned by the effective user, no access for group or others, not a
// symbolic link). Never reports a failure.
void log_sql(std::string_view tag, std::string_view sql);

// The local root whose "sqls" folder receives SQL dumps too; empty for none.
// The database layer does not know the core's directories, so the core sets
// it whenever its local directory changes.
void set_sql_dump_local_root(const std::filesystem::path& root);

// The user's private temporary folder of the product: "Quillmate" under
// $XDG_RUNTIME_DIR when that is set, else "Quillmate-<uid>" under $TMPDIR,
// $TEMPDIR or /tmp. Only the path; nothing is created or checked.
std::filesystem::path private_temporary_folder();

// Writes `content` into a new file <folder>/<time>_<tag>.<extension>, but only
// when `folder` is a directory (not a symbolic link) owned by this user
// without group or other access, so no other user can have made or changed
// it; the file is opened relative to that checked directory and without
// following symbolic links.
// Returns false when nothing was written (a missing folder is not logged).
bool write_private_dump(const std::filesystem::path& folder, std::string_view tag,
                        std::string_view extension, std::string_view content);

}  // namespace quillmate::internal
