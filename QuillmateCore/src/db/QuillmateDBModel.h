#pragma once
// The model level of the database layer: a whole model, or only what a
// database does not hold yet, written in one immediate transaction; a
// database read into an update model holding only what the caller's model
// lacks; and the metadata (the stored versions per record kind) that makes
// both incremental.
#include <optional>

#include "db/QuillmateDBConnection.h"
#include "model/QuillmateEnums.h"
#include "model/QuillmateRecords.h"
#include "support/QuillmateError.h"

namespace quillmate {

// Writes every record of the model (deleted ones too, as new versions) and
// the expansion data its live rules need, in one transaction. The
// connection back after the commit; an empty handle (connection closed)
// after any failure, with nothing written.
db_handle save_model_to_database(const QuillmateModel& model, db_handle db);

// Writes the records of the model the metadata does not list at their time
// stamp or later, compared at the millisecond precision the database stores,
// and extends the metadata with what was written. Nothing to write gives the
// connection back untouched; a failure leaves the metadata unchanged.
db_handle save_model_update_to_database(const QuillmateModel& model, db_handle db,
                                        QuillmateModelMetaData& metadata);
// The same with the database's current versions read first; an empty handle
// when they cannot be read (nothing is written then).
db_handle save_model_update_to_database(const QuillmateModel& model, db_handle db);

// The stored versions per record kind: with `current_versions_only` one
// entry per UUID (its newest version, whose time stamp is also given as the
// base time stamp), else every stored row. The model only sizes the lists.
// A failed read gives empty lists (the try_ form tells it apart).
// The same (current versions only) for a model loaded whole from a file,
// taken from its records instead of read again: the load kept each
// record's newest stored version.
QuillmateModelMetaData stored_versions_of_loaded(const QuillmateModel& loaded);

QuillmateModelMetaData load_model_metadata(const db_handle& db, const QuillmateModel& model,
                                           bool current_versions_only);

// The records the caller's model lacks (or holds older), the expansion data
// up to the preload size its live rules then need, and every statistics row,
// as an update model sharing the caller's string pool. `metadata` receives
// the database's current versions when the model holds records.
//
// No value when any part could not be read (the database stayed busy, a
// read failed): an incomplete update must not be taken for the whole file,
// so the caller retries later. `metadata` is then empty as well.
std::optional<QuillmateModel> load_model_update_from_database(
    const db_handle& db, const QuillmateModel& model, expansion_preload_option preload,
    std::optional<QuillmateModelMetaData>& metadata);
std::optional<QuillmateModel> load_model_update_from_database(const db_handle& db,
                                                              const QuillmateModel& model,
                                                              expansion_preload_option preload);

namespace internal {

// load_model_metadata with a failed read reported with its reason.
QuillmateResult<QuillmateModelMetaData> try_load_model_metadata(const db_handle& db,
                                                                const QuillmateModel& model,
                                                                bool current_versions_only);

}  // namespace internal

}  // namespace quillmate
