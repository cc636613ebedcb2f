#pragma once
// The program's end as every part sees it: once a quit, an ending signal or
// the session's end asked for it, nothing new is shown (a window made then
// would hold the end, or be made after the application object is gone) and
// a start still putting itself together stops where it is.
//
// Windows are made on the main thread while the application object lives:
// a worker that has something to show hands it over with
// onMainThreadUnlessEnding(), which drops it once the end was asked for.
//
// An end asked for before the start has finished does not go through the
// event loop's orderly end: the start may still wait for the core, which
// reads a large base beside it for a while, and no set list exists yet.
// Nothing the person changed can be pending then, so the start ends where it
// is: at its next step, at the event loop's next turn while it waits for the
// database, or inside one of its waits (waitDuringStart), with the settings
// written. A start that reaches none within moments is ended by the start
// guard all the same.
#include <chrono>
#include <functional>
#include <future>

namespace foundation {

// The end was asked for. Safe in a signal handler (one atomic store).
void noteEndingRequested() noexcept;
bool endingRequested() noexcept;

// Runs `show` on the main thread's event loop, unless the program ends
// before it gets there (or there is no application object): then it is
// dropped. From any thread.
void onMainThreadUnlessEnding(std::function<void()> show);

// --- The end during the start ---------------------------------------------
// How the start ends itself (writes what must be written and ends the
// process; never returns). Installed by the program before its start.
void setEndDuringStart(std::function<void()> end);
// The start has its sets (the event loop may have run for a while before):
// from here on the event loop ends the program in order.
void noteStartFinished() noexcept;
bool startFinished() noexcept;
// A start that ends itself (one was installed) and has not finished yet.
// Safe in a signal handler.
bool startInProgress() noexcept;
// An end asked for before the start finished. Safe in a signal handler:
// it wakes the start guard, which ends the process when the start did not
// end itself within `kStartEndGrace`.
void requestEndDuringStart() noexcept;
inline constexpr std::chrono::milliseconds kStartEndGrace{400};
// Starts the guard (once); it goes away when the start has finished.
void startStartGuard();
// On the main thread during the start: ends the program here when the end
// was asked for (does nothing elsewhere, or once the start has finished).
void endHereIfAsked();
// Waits for `future` on the main thread during the start, answering what
// may be answered meanwhile (mainthreadwaits) and ending the program when
// its end is asked for. Elsewhere a plain wait.
void waitDuringStart(const std::function<bool(std::chrono::milliseconds)>& readyWithin);
template <typename T>
void waitDuringStart(const std::shared_future<T>& future) {
    waitDuringStart([&future](std::chrono::milliseconds slice) {
        return future.wait_for(slice) == std::future_status::ready;
    });
}

// Tests start over.
void forgetEndingForTesting();

}  // namespace foundation
