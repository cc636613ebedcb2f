#pragma once
// A diagnostic for typing that lags: with QM_DEBUG_STALLS_MS=N in the
// environment, every turn of the main thread's event loop that held it for
// more than N milliseconds is logged as a warning ("main thread stalled ..."),
// with the time since the start, so that a stall can be matched with the
// keys typed then, and how much of it the thread only waited for a
// processor that other work held (a loaded machine's share, not the
// program's). Without the variable nothing runs.
class QObject;

namespace foundation {

// Starts the watch on the calling (main) thread when the variable asks for
// it; the watch lives as long as `owner`.
void watchMainThreadStalls(QObject& owner);

}  // namespace foundation
