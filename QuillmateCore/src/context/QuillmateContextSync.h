#pragma once
// Synchronisation through synced directories: folders outside the base
// directory (a cloud-synced folder, a team share) through which several
// hosts share sets. Every host writes only its own database below
// <folder>/"QuillmateSync"/"hosts"/<host UUID> and reads the databases the
// other hosts wrote there.
//
// Configuration: which folders take part, personal or team, read-only or
// read-write; stored as the local settings "personal_synced_directories" and
// "team_synced_directories". Synchronisation: loading the other hosts'
// databases (a few per pass), writing this host's part of the model into its
// own database of each folder, and telling whether such a write is due.
#include <string>
#include <string_view>

#include "context/QuillmateContext.h"
#include "db/QuillmateDBConnection.h"
#include "model/QuillmateModelDirectories.h"

namespace quillmate {

// Replaces the synced directories of each kind the settings object names
// ("personal_synced_directories", "team_synced_directories"; other keys are
// ignored), checks them against the file system, sets up their folders,
// cleans up after folders that left the configuration and stores the
// configuration. The empty text on success (also when the input names no
// kind or does not parse), otherwise one of "path_not_found",
// "path_not_directory", "path_readonly", "path_conflicts_local",
// "path_conflicts_synced", "path_other_error". On an error the previous
// directories and the stored settings stay. Takes the context mutex.
std::string update_synced_dirs_settings(std::string_view json);

// True when this host's own database in a read-write synced folder lags
// behind: it is missing or unreadable, it changed since this process last
// wrote or read it, or the local database changed since the last write into
// it. False before initialisation and in demo mode. Takes no lock; keep it
// apart from operations that hold the context mutex.
bool owned_synced_needs_update();

// Removes superseded record versions from this host's database in every
// synced folder. False when a clean-up of an opened database failed, before
// initialisation and in demo mode. Takes no lock.
bool delete_all_outdated_entries();

namespace internal {

// The caller holds the context mutex in all of these.

// Checks the new directories (existence, folder, writable, no conflict with
// the local directory or with each other), puts the accepted ones into the
// context's `synced_directories`, creates their folders and this host's
// database, and, when the local directory is still the one given, removes
// this host's folder from every previous directory that left the
// configuration. With `reset` this host's synced databases start over empty.
synced_directory_error update_synced_dirs(QuillmateContext& context,
                                          const QuillmateDirectory& previous_local,
                                          const QuillmateUUIDMap<QuillmateDirectory>& previous,
                                          const QuillmateUUIDMap<QuillmateDirectory>& directories,
                                          bool reset);

// Merges what changed in the synced databases into the model, at most
// `synced_loads_per_pass` loads per call; databases that changed or were
// never read go first, recently failed ones last. With `force` unchanged
// databases are reloaded too, each once per forced round. True when a load
// changed the model or a team directory's reference sets grew.
bool update_context_from_synced(QuillmateContext& context, bool force);

// Writes into this host's database of every synced folder what the folder
// receives: the synced sets (personal, read-write), the reference sets
// (team, read-write) or only the host record (read-only). True when every
// due write succeeded.
bool save_context_to_synced(QuillmateContext& context);

// owned_synced_needs_update on a context whose state the caller guards.
bool owned_synced_needs_update(QuillmateContext& context);

// The poll's part for the synced folders: true when a database of another
// host (or of another process of this host) changed, appeared, or was never
// read. Files whose time and size match what was last seen are not opened,
// and a file that is no database of ours is passed over. Takes no lock.
bool synced_update_available(const QuillmateContext& context);

// Appends the two synced-directory settings of the context's directories to
// the local database; the write is remembered as the core's own, so the next
// change check does not reload it. False when the write failed.
bool store_synced_directories_settings(QuillmateContext& context, db_handle db);

// The load limit of one synchronisation pass.
inline constexpr std::size_t synced_loads_per_pass = 5;

}  // namespace internal

}  // namespace quillmate
