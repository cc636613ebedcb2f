#pragma once
// A reader-writer lock under which no caller waits long for a run of
// others, and a run of calls is not broken up by every caller that waits.
//
// The library's exports share one lock, taken by the application's thread
// that serves the person and by workers that read stored expansions one
// after another. With the system's reader-writer lock a worker that let go
// and asked again at once was let in again while the serving thread, woken,
// was still on its way: it waited for whole runs of a worker's reads (a
// tenth of a second and more on a busy machine); and readers that overlap
// kept a writer out for as long as they overlapped. Strict turns cost every
// call a switch of threads instead, and a switch on a busy machine waits for
// a processor: eight threads calling the exports made a fraction of their
// calls.
//
// So the caller that gets the lock has a run: for `patience` from then it
// may take the lock again past those who wait, with no switch of threads
// and without waking them. The first who waits looks now and then whether
// the run's holder has gone (the lock stayed free for a while) and then
// comes in; when the run is over the holder hands the lock to the first who
// waits as it lets go, and comes after the others. Those who wait come in
// in the order they came; a caller without the run comes after them.
// Readers share the lock while nobody waits, and readers who waited in a row
// come in together; once a writer waits, a reader comes in beside others
// only in its own run, so the writer waits for the reads under way and at
// most one run. Not reentrant, as the standard's locks are not.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

namespace quillmate::internal {

class fair_shared_mutex {
  public:
    // How long a run lasts.
    static constexpr std::chrono::microseconds patience{5000};

    // `run`: how long a run lasts (tests shorten or lengthen it).
    explicit fair_shared_mutex(std::chrono::microseconds run = patience);
    fair_shared_mutex(const fair_shared_mutex&) = delete;
    fair_shared_mutex& operator=(const fair_shared_mutex&) = delete;

    void lock();
    bool try_lock();
    void unlock();

    void lock_shared();
    bool try_lock_shared();
    void unlock_shared();

    // How many callers wait for their turn (for tests).
    std::size_t waiting() const;

  private:
    using clock = std::chrono::steady_clock;
    struct waiter;

    // Whether the lock's holders leave room for one more (`shared`: a reader).
    bool roomFor(bool shared) const;
    // Whether the calling thread may come in now without waiting.
    bool mayPass(bool shared, std::thread::id caller) const;
    // Takes the lock for the caller, which starts a run unless it holds one.
    void take(bool shared, std::thread::id caller);
    // Lets the readers who wait right behind a reader that came in beside it.
    void admitReadersBehind();
    // Waits for the caller's turn and takes the lock.
    void waitForTurn(std::unique_lock<std::mutex>& hold, bool shared, std::thread::id caller);
    // The lock fell free: after the run, hands it to the first waiters.
    void handOn();

    const clock::duration run_;
    // How often the first waiter looks whether the run's holder has gone.
    const clock::duration look_;
    mutable std::mutex state_;
    // Those who wait, the first first; each lives on its thread's stack.
    std::deque<waiter*> waiting_;
    std::size_t readers_ = 0;
    bool writer_ = false;
    // Counts the times the lock was let go, to tell that it stayed free.
    std::uint64_t releases_ = 0;
    // Who holds the run, and until when.
    std::thread::id run_holder_;
    clock::time_point run_end_;
};

}  // namespace quillmate::internal
