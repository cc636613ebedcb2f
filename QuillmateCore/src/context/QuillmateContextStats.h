#pragma once
// Expansion statistics: counted in memory while the user types, written to
// the host database in one transaction per flush.
#include "context/QuillmateContext.h"

namespace quillmate {

// Writes the counted expansions; true when nothing was cached or the cache
// was written. Takes the context mutex.
bool flush_expansion_stats();

namespace internal {

// Counts one expansion of the rule version. Safe beside flushes and other
// counters (takes the statistics lock only). Nothing is counted in demo mode
// or for a nil rule UUID or time stamp.
void update_expansion_stats(QuillmateContext& context, const QuillmateUUID& rule_uuid,
                            TimeStamp rule_timestamp);

// Writes and empties the cache; the caller holds the context mutex. The
// counts are taken out of the cache for the write and merged back when it
// fails, so counting goes on meanwhile and nothing is lost. True when the
// cache was written; false when it was empty or the write failed.
bool flush_cached_expansion_stats(QuillmateContext& context);

}  // namespace internal

}  // namespace quillmate
