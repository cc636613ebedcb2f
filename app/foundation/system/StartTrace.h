#pragma once
// A diagnostic for a slow start: with QM_DEBUG_START=1 in the environment,
// each step of the start that calls `startStamp` prints one line on standard
// error, "start: STEP at T ms (thread N, monotonic S s)", T counted from the
// process's own start as the kernel recorded it (to 10 ms), so that the time
// before `main` shows as well; S matches the typing trace's clock
// (QM_TYPING_TRACE). Without the variable a stamp costs one flag test.
namespace foundation {

void startStamp(const char* step);

// The same for a quit, with QM_DEBUG_QUIT=1: "quit: STEP after T ms", T
// counted from the quit's first stamp (its request), so that the steps of a
// slow quit show where its time goes.
void quitStamp(const char* step);

}  // namespace foundation
