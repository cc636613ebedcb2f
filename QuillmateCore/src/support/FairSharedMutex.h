#pragma once
// A reader-writer lock under which no caller waits long for a run of
// others.
//
// The library's exports share one lock, taken by the application's thread
// that serves the person and by workers that read stored expansions one
// after another. With the system's reader-writer lock a worker that let go
// and asked again at once was let in again while the serving thread, woken,
// was still on its way: it waited for whole runs of a worker's reads (a
// tenth of a second and more on a busy machine). Strict turns cost the
// workers a switch of threads at every read instead (their reads took
// twice as long on a busy machine). So a caller may come in past those who
// wait while the first of them has waited less than `patience`; after that
// the waiting callers come in in the order they came, and nobody passes
// them. Readers that come one after another share the lock. Not reentrant,
// as the standard's locks are not.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>

namespace quillmate::internal {

class fair_shared_mutex {
  public:
    static constexpr std::chrono::microseconds patience{2000};

    fair_shared_mutex() = default;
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
    // Whether a caller that does not wait may come in now (`shared`: as a
    // reader). Called under `state_`.
    bool mayPass(bool shared) const;
    // Waits for the caller's turn, then takes the lock. Called under `state_`.
    void waitForTurn(std::unique_lock<std::mutex>& hold, bool shared);

    mutable std::mutex state_;
    std::condition_variable turn_;
    // Each waiting caller draws the next ticket and comes in when its ticket
    // is served and the lock allows it.
    std::uint64_t next_ticket_ = 0;
    std::uint64_t serving_ = 0;
    // When each waiting caller began to wait, the first first.
    std::deque<clock::time_point> since_;
    std::size_t readers_ = 0;
    bool writer_ = false;
};

}  // namespace quillmate::internal
