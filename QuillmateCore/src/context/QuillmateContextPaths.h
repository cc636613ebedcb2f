#pragma once
// The folders of a directory record. Every directory has a root derived from
// its `path`: <path>/"AppData" for the local directory, <path>/"QuillmateSync"
// for a synced one (both in weakly canonical form). Below the root:
//   hosts/<host UUID>/sets.qmdb   one database folder per host
//   backups/<UTC time>/sets.qmdb  backups of the local database
//   data, cache                   created at initialisation
//   logs/quillmate.log            the core's log file
//   jsons, sqls                   debug dumps, only when made by hand
// A directory without a path has no root: every function gives the empty
// path then.
#include <filesystem>

#include "model/QuillmateInterning.h"
#include "model/QuillmateModelDirectories.h"

namespace quillmate::internal {

std::filesystem::path quillmate_root_path(const QuillmateDirectory& directory);
std::filesystem::path quillmate_hosts_path(const QuillmateDirectory& directory);
std::filesystem::path quillmate_host_path(const QuillmateDirectory& directory,
                                          const QuillmateUUID& host_uuid);
std::filesystem::path quillmate_backups_path(const QuillmateDirectory& directory);
std::filesystem::path quillmate_data_path(const QuillmateDirectory& directory);
std::filesystem::path quillmate_cache_path(const QuillmateDirectory& directory);
std::filesystem::path quillmate_logs_path(const QuillmateDirectory& directory);

}  // namespace quillmate::internal
