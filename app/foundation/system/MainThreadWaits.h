#pragma once
// Some waits hold the main thread on purpose: an expansion waits for its
// script's child process before it types anything. Requests that only read
// the program's state (a `status` from a script or a monitor) must still be
// answered meanwhile, so such a wait calls serveDuringMainThreadWait() now
// and then; the program installs what is served then (the control socket's
// read-only answers). Nothing else of the event loop runs during the wait,
// so no expansion, key or window change can slip in between.
#include <functional>

namespace mainthreadwaits {

// Installed once by the program; an empty function removes it.
void setServiceDuringWait(std::function<void()> service);

// Calls the installed service when on the main thread and not already in it;
// cheap to call often (at most one call per ~20 ms reaches the service).
void serveDuringMainThreadWait();

// How long a waiting loop on the main thread may sleep between two calls.
constexpr int kServiceIntervalMilliseconds = 50;

// Whether a service is installed and the caller is the main thread, i.e.
// whether a waiting loop should wake up to call it.
bool wantsServiceDuringWait();

}  // namespace mainthreadwaits
