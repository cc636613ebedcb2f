#pragma once
// Combining copies of the user's data. Records with the same UUID are
// versions of one record, and of two versions the one with the strictly
// greater `timestamp` is current; on equal time stamps the version already
// held stays. `base_timestamp` and the records' contents are never compared.
//
// Every model given to one call shares one string pool: records are copied
// with their text views unchanged, and results share the first model's pool.
#include <chrono>
#include <functional>
#include <span>
#include <utility>

#include "model/QuillmateRecords.h"

namespace quillmate {

using QuillmateModelRefs = std::span<const std::reference_wrapper<const QuillmateModel>>;
using QuillmateModelMetaDataRefs =
    std::span<const std::reference_wrapper<const QuillmateModelMetaData>>;

// `first` with the records of `others` merged in (newest version per UUID;
// among equally new ones the first met), expansion data added for digests it
// lacks, statistics appended (a record equal to one already held is not
// appended again), unreferenced expansion data dropped and the rule grouping
// invalidated. Time stamp and host are those of `first`.
QuillmateModel model_union(const QuillmateModel& first, QuillmateModelRefs others);
QuillmateModel model_union(const QuillmateModel& first, const QuillmateModel& second);
// The same union, taking the records of `second` instead of copying them:
// for a model just loaded, which is not used afterwards (`second` keeps
// only records moved from).
QuillmateModel model_union(const QuillmateModel& first, QuillmateModel&& second);

// The records of `first` that none of `others` holds in the same or a newer
// version; all statistics of `first`; expansion data its remaining rules
// refer to; the rule grouping invalidated.
QuillmateModel model_difference(const QuillmateModel& first, QuillmateModelRefs others);
QuillmateModel model_difference(const QuillmateModel& first, const QuillmateModel& second);

// The records of `model` that are missing from every metadata list or newer
// than the newest version listed: what a save must write to a database that
// holds those versions. Carries the loaded expansion data of the included
// rules and all statistics of `model`; the rule grouping is empty.
QuillmateModel model_difference_meta(const QuillmateModel& model, QuillmateModelMetaDataRefs meta);
QuillmateModel model_difference_meta(const QuillmateModel& model,
                                     const QuillmateModelMetaData& meta);

namespace internal {

// As model_difference_meta, comparing time stamps at `precision` (a database
// keeps milliseconds): each listed version counts as the last microsecond of
// its step, so a record whose time stamp differs only below the stored
// precision is not taken for a newer version.
QuillmateModel model_difference_meta_at_precision(const QuillmateModel& model,
                                                  const QuillmateModelMetaData& meta,
                                                  std::chrono::microseconds precision);

}  // namespace internal

}  // namespace quillmate
