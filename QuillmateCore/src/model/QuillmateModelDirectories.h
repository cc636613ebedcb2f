#pragma once
// Directories where the core keeps databases: the user's one local directory
// and any number of synced directories (folders shared through a
// file-syncing service), either personal (the user's own machines) or team
// directories (shared with others, read-only or read-write). The core context
// keeps them all in one map by UUID; a model holds none.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <boost/container/flat_map.hpp>

#include "model/QuillmateInterning.h"
#include "model/QuillmateModelUUIDSet.h"
#include "model/QuillmateRecords.h"
#include "support/TimeStamp.h"

namespace quillmate {

// The texts are also the settings keys under which synced directories of
// each kind are stored.
enum class QuillmateDirectoryKind : std::uint8_t {
    local_directory = 0,
    personal_synced_directories = 1,
    team_synced_directories = 2,
};

enum class QuillmateDirectoryOption : std::uint8_t {
    r = 0,   // read-only
    rw = 1,  // read-write
};

// The outcome of checking a directory path.
enum class synced_directory_error : std::uint8_t {
    none = 0,
    path_not_found = 1,
    path_not_directory = 2,
    path_readonly = 3,
    path_conflicts_local = 4,
    path_conflicts_synced = 5,
    path_other_error = 6,
};

struct QuillmateDirectory {
    QuillmateUUID uuid;
    TimeStamp timestamp{};       // time of this version of the directory's settings
    std::string label;           // shown to the user
    std::string synced_dir;      // the path as the settings hold it
    std::filesystem::path path;  // set by the context for directories it sets up
    QuillmateUUIDSet sets;       // the sets the directory carries
    QuillmateDirectoryKind kind{};
    QuillmateDirectoryOption synced_dir_mode{};  // read-only or read-write

    QuillmateDirectory() = default;
    QuillmateDirectory(const QuillmateDirectory&) = default;
    QuillmateDirectory& operator=(const QuillmateDirectory&) = default;
    // Moving leaves the source's texts, path and set empty (their own moves
    // do).
    QuillmateDirectory(QuillmateDirectory&& other) noexcept = default;
    QuillmateDirectory& operator=(QuillmateDirectory&& other) noexcept = default;
    ~QuillmateDirectory() = default;
};

// Settings key -> the directories stored under it.
using QuillmateDirectoryUpdate =
    boost::container::flat_map<std::string, QuillmateUUIDMap<QuillmateDirectory>>;

// The texts of the tables above; the empty text for a value outside them
// (and for synced_directory_error::none).
std::string_view to_string(QuillmateDirectoryKind kind) noexcept;
std::string_view to_string(QuillmateDirectoryOption option) noexcept;
std::string_view to_string(synced_directory_error error) noexcept;

// Exactly "local_directory" or "team_synced_directories" give their kinds;
// every other text gives personal.
QuillmateDirectoryKind directory_kind_from_string(std::string_view text) noexcept;
// "r" or "R" give read-only; every other text read-write.
QuillmateDirectoryOption directory_option_from_string(std::string_view text) noexcept;
// The exact texts give their values; every other text gives none.
synced_directory_error synced_directory_error_from_string(std::string_view text) noexcept;

bool directory_is_personal_synced(const QuillmateDirectory& directory) noexcept;
bool directory_is_personal_synced_readonly(const QuillmateDirectory& directory) noexcept;
bool directory_is_personal_synced_readwrite(const QuillmateDirectory& directory) noexcept;
bool directory_is_team_synced(const QuillmateDirectory& directory) noexcept;
bool directory_is_team_synced_readonly(const QuillmateDirectory& directory) noexcept;
bool directory_is_team_synced_readwrite(const QuillmateDirectory& directory) noexcept;

// The directory map after new synced-directory settings: for each of the
// keys "personal_synced_directories" and "team_synced_directories" that the
// update holds, the directories of that kind are replaced by the update's
// (a UUID already taken by a directory of another kind keeps that one).
// The local directory is never changed.
QuillmateUUIDMap<QuillmateDirectory> update_directories(
    const QuillmateUUIDMap<QuillmateDirectory>& current, const QuillmateDirectoryUpdate& update);

// Adds the UUID of every given set (deleted ones included) to the sets the
// directory carries; returns how many were new.
std::size_t update_reference_sets(QuillmateDirectory& directory,
                                  const QuillmateUUIDMap<QuillmateSet>& sets);

}  // namespace quillmate
