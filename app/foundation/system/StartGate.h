#pragma once
// The start reads the rule database beside the event loop: the event loop
// runs (X events, the control socket's `status`, `windows` and `quit`) while
// the core reads a large base, and the parts that need the sets are put
// together once it has. Requests that need those parts (scripts, URL
// commands, most control commands) wait behind the start gate meanwhile and
// run in the order they came once it opens; before the start closes it, the
// gate is open and nothing waits. Main thread only.
#include <functional>

namespace foundation {

// Whether requests run now (the start does not wait for the database).
bool startGateOpen();
// The start waits for the database: what comes now waits.
void closeStartGate();
// Runs `action` now when the gate is open, else once it opens.
void afterStartGate(std::function<void()> action);
// Lets everything through from here on, and runs what waited, in the
// order it came.
void openStartGate();

}  // namespace foundation
