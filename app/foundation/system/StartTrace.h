#pragma once
// A diagnostic for a slow start: with QM_DEBUG_START=1 in the environment,
// each step of the start that calls `startStamp` prints one line on standard
// error, "start: STEP at T ms (thread N)", T counted from the process's own
// start as the kernel recorded it (to 10 ms), so that the time before `main`
// shows as well. Without the variable a stamp costs one flag test.
namespace foundation {

void startStamp(const char* step);

}  // namespace foundation
