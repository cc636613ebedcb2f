#include "foundation/system/AllocatorTuning.h"

#include <malloc.h>

namespace foundation {

namespace {

// The start reads a large base's rules on up to eight threads, each making
// its rules with allocations of its own. Two threads on one arena wait for
// each other's every allocation (with four arenas, a quarter of the reading
// threads' time went to that lock, and 100,000 rules took twice as long to
// make). One arena per reading thread, and as many again for the others.
constexpr int kArenas = 16;

// After a large block is freed, glibc raises the size under which blocks
// come from the heaps, so that the page reads' freed texts and scratch would
// stay resident in the arenas. A fixed threshold keeps large blocks mapped
// apart, given back to the system when freed.
constexpr int kMappedBlockThreshold = 256 * 1024;

}  // namespace

void tuneAllocatorForALongRunningProgram() {
    mallopt(M_ARENA_MAX, kArenas);
    mallopt(M_MMAP_THRESHOLD, kMappedBlockThreshold);
    // The threads that give freed memory back later (the start's, the
    // database check's, the end's) may trim at the same moment. The
    // allocator sets itself up on its first use, which is not made for two
    // threads at once; under a sanitizer, whose allocator stands in for it,
    // that first use was two trims, and one walked a half-made arena. The
    // first use is here, before any thread.
    malloc_trim(0);
}

}  // namespace foundation
