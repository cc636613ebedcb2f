#pragma once
// Spreading independent pieces of one reading or writing over a few threads:
// compressing the expansions of a model document as it is read, and
// decompressing and encoding them as it is written. The caller's thread
// works too, and the call returns when every piece is done.
#include <cstddef>
#include <functional>

namespace quillmate::internal {

// At most this many threads by default: enough to hide the cost of
// compression on a desktop machine without taking every core from the
// application.
inline constexpr std::size_t default_max_threads = 4;

// Calls `work(i)` once for every i below `count`. Small jobs (fewer than
// `min_per_thread` pieces per extra thread) run on the calling thread alone;
// no more than `max_threads` threads (and the hardware's) take part.
// The first exception thrown by `work` is rethrown after all threads have
// stopped; pieces not yet started are then skipped.
void parallel_for_each_index(std::size_t count, std::size_t min_per_thread,
                             const std::function<void(std::size_t)>& work,
                             std::size_t max_threads = default_max_threads);

}  // namespace quillmate::internal
