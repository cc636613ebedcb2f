#pragma once
// Initialisation of the core on a base directory, its reset and shut-down,
// and the small questions about the core's state and folders.
#include <filesystem>
#include <vector>
#include <string>
#include <string_view>

#include "model/QuillmateInterning.h"

namespace quillmate {

// The version of the core's interface; the diagnostic report shows it as
// 0.43.9.
inline constexpr int API_VERSION_NUMBER = 4309;

// Lays out the folders below `path`, chooses the host (the newest verifiable
// host database, else a new host), opens or creates its database, loads the
// model, sets up the synced directories (unless `without_synced_dirs`) and
// builds the expansion model. 0 when the core is initialised, -1 when not.
// `reset` starts the host database over empty. Exceptions of the file system
// propagate; the core then stays uninitialised.
int set_base_dirs(std::string_view path, bool reset, bool without_synced_dirs);

// True when the folder (or its "AppData", else "QuillmateSync") holds a
// "hosts" folder with at least one verifiable database.
bool is_base_dir(std::string_view path);

bool is_initialized();

int get_quillmate_api_version();

// The cache folder of the local directory; before initialisation the text
// "QuillmateCore not initialized".
std::string get_cache_directory();

// Writes the cached statistics, stops logging and clears the context.
void shut_down();

// The caller's levels for the console and the log file. False (with the
// error "QuillmateCore not initialized") before initialisation, and when no
// sink is there to take them.
bool set_log_level(std::string_view console_level, std::string_view file_level);

namespace internal {

// The UUID-named folders directly inside `hosts`, in name order.
std::vector<std::filesystem::path> uuid_host_folders(const std::filesystem::path& hosts);

// True when the folder can be listed and holds a folder (a link to one
// counts).
bool hosts_directory_has_subdirectories(const std::filesystem::path& path);

// True when the owner-write bit of the path is clear; false (logged) when
// its status cannot be read.
bool is_write_protected(const std::filesystem::path& path);

}  // namespace internal

}  // namespace quillmate
