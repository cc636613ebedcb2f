#pragma once
// Loading the model from the local database, noticing changes made by other
// processes, and the metadata cache that lets saves write only what changed.
//
// For every database it reads or writes the core remembers the file state
// (last write time, size, SQLite's change counter); a database whose current
// state differs was changed by someone else and is reloaded.
#include <functional>
#include <optional>
#include <string>

#include "context/QuillmateContext.h"
#include "db/QuillmateDBBlobsRead.h"
#include "db/QuillmateDBConnection.h"

namespace quillmate {

// The synchronisation: reloads changed databases, writes the cached
// statistics and pending records, and rebuilds a built expansion model when
// the model changed. True when it changed. Takes the context mutex.
bool update_model(bool force);

// True when the local database or a synced database changed since it was
// last read. Takes no lock.
bool model_update_available();

namespace internal {

// The caller holds the context mutex in all of these.

// Loads the local database into the model when its state differs from the
// remembered one (or always, when forced). True when it was loaded: only
// another writer (or a forced update) changes the local file, and what it
// wrote may be settings as well as records. A hot journal left by a killed
// writer is rolled back first; a file deleted behind our back marks the
// model as pending a write, which makes the file again.
bool update_context_from_local(QuillmateContext& context, bool force);

// Checks the expansion data a load of the database of `host_uuid` brought
// (see find_damaged_expansion_data). For the local host the damaged values
// are remembered in `damaged_expansions` and their rules counted in the log;
// for another host the rules whose data is damaged are taken out of the
// update, each logged with its reason and kept for the diagnostic report,
// so the host keeps its own version. Damaged rows the load of the local
// database left out are logged as an error naming the backups.
// `sound` is handed every frame read from the database that passed (see
// find_damaged_expansion_data).
// `prescanned` (see prescan_expansion_frames) spares reading the frames it
// saw again.
void check_loaded_expansion_data(QuillmateContext& context, const db_handle& db,
                                 const QuillmateUUID& host_uuid, QuillmateModel& update,
                                 const SoundFrameSink& sound = {},
                                 const prescanned_expansion_frames* prescanned = nullptr);

// The digests only rules of sets the update holds as deleted name (rules
// not deleted themselves): a load reads their data for its check, but not
// ahead.
QuillmateSHASet shas_of_deleted_sets_only(const QuillmateModel& update);

// Merges a loaded update into the model; true when it brought a record or a
// statistics row the model lacked.
bool merge_loaded_update(QuillmateContext& context, const QuillmateModel& update);

// What the database holds beyond the context's model; for the host's own
// database the metadata read along is cached when the file did not change
// meanwhile.
std::optional<QuillmateModel> load_context_model_update(QuillmateContext& context,
                                                        const db_handle& db,
                                                        const QuillmateUUID& host_uuid);

// The cached metadata of the database when still valid (the entry is taken
// out in any case), else the metadata read from it.
QuillmateModelMetaData take_database_metadata(QuillmateContext& context, const db_handle& db,
                                              const QuillmateModel& model);

// Remembers the metadata with the database's current state.
void keep_database_metadata(QuillmateContext& context, const db_handle& db,
                            QuillmateModelMetaData metadata);

// After a write of ours that leaves the model records alone (settings,
// statistics rows): the cached metadata of `path` still describes the file,
// so it follows the file from `before` to `after`; when it described
// another state, or another writer got in as well, it is dropped.
void carry_database_metadata_over(QuillmateContext& context, const std::string& path,
                                  const std::optional<database_file_state>& before,
                                  const std::optional<database_file_state>& after);

// After a write of ours that leaves the model records alone (settings,
// expansion data) to the database at `path` in `folder`: the cached metadata
// follows the file as above, and so does the file state the change check
// compares with, so that the application's poll and the next save do not
// take our write for another writer's change and read every record again.
// A write of someone else that got in meanwhile keeps the old state, and is
// still found.
void remember_own_write_beside_the_records(QuillmateContext& context,
                                           const std::filesystem::path& folder,
                                           const std::string& path,
                                           const std::optional<database_file_state>& before,
                                           const std::optional<database_file_state>& after);

// Runs `write`, a write of ours to the local database in `folder` that
// leaves the model records alone (expansion data), and remembers it as ours
// when it says it wrote (as above). Takes `context.mutex` after the write;
// the caller holds no lock.
void write_beside_the_records(QuillmateContext& context, const std::filesystem::path& folder,
                              const std::function<bool()>& write);

// The remembered last write time of the local database for messages (ISO
// 8601 UTC with milliseconds).
std::string remembered_local_time_text(const QuillmateContext& context);

// Brings a built expansion model up to the context's model, building it
// whole, and logs the figures. An expansion model not built yet stays so:
// its first use (context_expansion_model) builds it from the model then.
void update_context_expansion_model(QuillmateContext& context);
// The same after only `change` altered the model since the expansion model
// was last brought up to date: what the change cannot reach is kept.
void update_context_expansion_model(QuillmateContext& context, const QuillmateModelChange& change);

// Drops from memory the expansion data larger than the preload allows, but
// only data every referring rule can load again from its database: data of
// rules that live only in memory (a write failed) is kept. Once the loaded
// data was released, every such data goes, into the packed store.
void trim_stored_expansion_data(QuillmateContext& context);

// The rule the core applies to its own writes: the state after the write is
// adopted as the remembered one only when the state before the write was the
// remembered one and the change counter moved by at most the one write.
// Otherwise another process wrote too, and the remembered state stays so
// that its change is still found.
bool own_write_only(const std::optional<database_file_state>& remembered,
                    const std::optional<database_file_state>& before,
                    const std::optional<database_file_state>& after);

}  // namespace internal

}  // namespace quillmate
