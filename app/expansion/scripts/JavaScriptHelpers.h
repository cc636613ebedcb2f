#pragma once
// The JavaScript helper processes. Starting one costs far more than the
// script it runs (the engine's libraries and set-up), so the next helper is
// started before it is needed: one waits ahead, blocked on reading its
// request, and the next script takes it and a new one is started at once.
// Each helper still runs one script only, under its own time-out and memory
// limit, and learns nothing of a script before it is taken. The first
// script of a run starts its own helper; one waiting ahead is ended when
// the application quits, or when the helper's path changes.
#include <QByteArray>
#include <QString>

#include "foundation/LWChildProcess.h"

namespace JavaScriptHelpers {

// Runs one request in a helper at `path` (the one waiting ahead when it was
// started from that path and still waits, else one started now) and waits
// for its end up to `waitSeconds`; then a new helper waits ahead.
LWChildProcess::Result runRequest(const QString& path, const QByteArray& request, double waitSeconds);

// Whether a helper waits ahead and has finished starting within `seconds`.
bool helperAheadReady(double seconds);
// The process id of the helper waiting ahead; 0 without one.
qint64 helperAheadProcessId();
// Ends and reaps the helper waiting ahead, if there is one.
void stopHelperAhead();

}  // namespace JavaScriptHelpers
