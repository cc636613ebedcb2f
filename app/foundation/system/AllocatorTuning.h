#pragma once
// The allocator's settings for a program that reads a large base on several
// threads at its start and then runs for days. Called before any thread
// starts; the benchmarks of the start's reads call it too, so that they
// measure what the program does.

namespace foundation {

void tuneAllocatorForALongRunningProgram();

}  // namespace foundation
