#pragma once
// The expansion statistics summary: how often rules were expanded, split
// into expansions proper and spelling corrections, with the keystrokes typed
// (abbreviation bytes) and produced (expansion content bytes). Reading the
// rows from the host database is the caller's; this only sums them.
#include <span>

#include "model/QuillmateExpansionRecords.h"
#include "model/QuillmateRecords.h"

namespace quillmate {

// Rows with a count of 0 are skipped; a row whose rule the model does not
// hold still counts, without keystrokes.
QuillmateExpansionStats sum_expansion_stats(const QuillmateModel& model,
                                            std::span<const QuillmateStats> rows,
                                            const QuillmateUUID& host_uuid);

}  // namespace quillmate
