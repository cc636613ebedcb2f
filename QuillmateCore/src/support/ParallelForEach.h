#pragma once
// Spreading independent pieces of one reading or writing over a few threads:
// compressing the expansions of a model document as it is read, and
// decompressing and encoding them as it is written. The caller's thread
// works too, and the call returns when every piece is done.
#include <cstddef>
#include <functional>

namespace quillmate::internal {

// Calls `work(i)` once for every i below `count`. Small jobs (fewer than
// `min_per_thread` pieces per extra thread) run on the calling thread alone.
// The first exception thrown by `work` is rethrown after all threads have
// stopped; pieces not yet started are then skipped.
void parallel_for_each_index(std::size_t count, std::size_t min_per_thread,
                             const std::function<void(std::size_t)>& work);

}  // namespace quillmate::internal
