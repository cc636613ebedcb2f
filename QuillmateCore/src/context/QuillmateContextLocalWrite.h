#pragma once
// The connection every write to the local database goes through: the one the
// last write kept when the file is still as that write left it, else a fresh
// one, opened with the full check of the file's pages and indexes (or with
// the answer of the check made beside the start, while the file is as that
// check saw it, together with the stored versions it read). Used under the
// context mutex only.
#include <filesystem>
#include <optional>
#include <string>

#include "context/QuillmateContext.h"
#include "db/QuillmateDBConnection.h"
#include "db/QuillmateDBDiscovery.h"

namespace quillmate::internal {

struct QuillmateLocalWriteConnection {
    // Empty when the folder is empty or the database cannot be opened.
    db_handle db = empty_handle();
    // The file's state when the connection was taken.
    std::optional<database_file_state> before;
    // Why there is no connection (a damaged file says so).
    std::string refusal;
};

QuillmateLocalWriteConnection take_local_write_connection(QuillmateContext& context,
                                                          const std::filesystem::path& folder);

// Waits for the check of the local database made beside the start, without
// the context mutex: a write calls it before it locks the context, so that
// readers and other callers are not held up behind the whole check while
// the write waits for it. Called without the context mutex.
void wait_for_local_start_check(QuillmateContext& context);

// Keeps the connection for the next write when nothing but one write of
// ours came after `before`, the state it was taken at; closes it otherwise.
void return_local_write_connection(QuillmateContext& context, const std::filesystem::path& folder,
                                   db_handle db, const std::optional<database_file_state>& before);

}  // namespace quillmate::internal
