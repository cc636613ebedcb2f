#include "support/FairSharedMutex.h"

#include <algorithm>

namespace quillmate::internal {

// Each waiter has a condition of its own, so that a hand-over wakes the one
// whose turn it is, not every waiter to look and sleep again. It is notified
// under `state_`: once it sees its turn it returns and its condition is gone.
struct fair_shared_mutex::waiter {
    waiter(bool reader, std::thread::id caller) : shared(reader), thread(caller) {}
    const bool shared;
    const std::thread::id thread;
    // The lock was handed to it.
    bool granted = false;
    // First in line during a run, it looks now and then by itself; the run's
    // holder letting go need not wake it.
    bool looking = false;
    std::condition_variable turn;
};

fair_shared_mutex::fair_shared_mutex(std::chrono::microseconds run)
    : run_(run),
      look_(std::clamp<clock::duration>(run / 16, std::chrono::microseconds(50),
                                        std::chrono::microseconds(500))) {}

bool fair_shared_mutex::roomFor(bool shared) const {
    return !writer_ && (shared || readers_ == 0);
}

bool fair_shared_mutex::mayPass(bool shared, std::thread::id caller) const {
    if (!roomFor(shared)) {
        return false;
    }
    // The clock is read only when somebody waits.
    return waiting_.empty() || (caller == run_holder_ && clock::now() < run_end_);
}

void fair_shared_mutex::take(bool shared, std::thread::id caller) {
    if (shared) {
        ++readers_;
    } else {
        writer_ = true;
    }
    if (caller != run_holder_) {
        run_holder_ = caller;
        run_end_ = clock::now() + run_;
    }
}

void fair_shared_mutex::admitReadersBehind() {
    while (!waiting_.empty() && waiting_.front()->shared) {
        waiter* reader = waiting_.front();
        waiting_.pop_front();
        ++readers_;
        reader->granted = true;
        reader->turn.notify_one();
    }
}

void fair_shared_mutex::waitForTurn(std::unique_lock<std::mutex>& hold, bool shared,
                                    std::thread::id caller) {
    waiter self(shared, caller);
    waiting_.push_back(&self);
    // What the last look saw: the lock free, after so many releases.
    bool seen_free = false;
    std::uint64_t seen_releases = 0;
    while (!self.granted) {
        if (waiting_.front() != &self) {
            self.turn.wait(hold);
            continue;
        }
        const clock::time_point now = clock::now();
        const bool run_over = now >= run_end_;
        const bool free = roomFor(shared);
        // Beside readers a reader spoils no run; otherwise the first waiter
        // comes in once the run is over or its holder has gone.
        if (free &&
            (run_over || (shared && readers_ > 0) || (seen_free && seen_releases == releases_))) {
            waiting_.pop_front();
            take(shared, caller);
            if (shared) {
                admitReadersBehind();
            }
            return;
        }
        if (run_over) {
            // The holder hands the lock over as it lets go.
            self.turn.wait(hold);
            continue;
        }
        seen_free = free;
        seen_releases = releases_;
        self.looking = true;
        self.turn.wait_until(hold, std::min(run_end_, now + look_));
        self.looking = false;
    }
}

void fair_shared_mutex::handOn() {
    ++releases_;
    if (waiting_.empty()) {
        return;
    }
    waiter* first = waiting_.front();
    if (clock::now() < run_end_) {
        // Within its run the holder may come back at once. The first waiter
        // comes in if it does not; it is woken only to start looking.
        if (!first->looking) {
            first->turn.notify_one();
        }
        return;
    }
    // The run is over: the lock goes to the first waiter (and the readers
    // right behind a reader), who starts a run.
    run_holder_ = first->thread;
    run_end_ = clock::now() + run_;
    waiting_.pop_front();
    first->granted = true;
    if (first->shared) {
        ++readers_;
        admitReadersBehind();
    } else {
        writer_ = true;
    }
    first->turn.notify_one();
}

void fair_shared_mutex::lock() {
    std::unique_lock hold(state_);
    const std::thread::id caller = std::this_thread::get_id();
    if (mayPass(false, caller)) {
        take(false, caller);
        return;
    }
    waitForTurn(hold, false, caller);
}

bool fair_shared_mutex::try_lock() {
    const std::lock_guard hold(state_);
    const std::thread::id caller = std::this_thread::get_id();
    if (!mayPass(false, caller)) {
        return false;
    }
    take(false, caller);
    return true;
}

void fair_shared_mutex::unlock() {
    const std::lock_guard hold(state_);
    writer_ = false;
    handOn();
}

void fair_shared_mutex::lock_shared() {
    std::unique_lock hold(state_);
    const std::thread::id caller = std::this_thread::get_id();
    if (mayPass(true, caller)) {
        take(true, caller);
        return;
    }
    waitForTurn(hold, true, caller);
}

bool fair_shared_mutex::try_lock_shared() {
    const std::lock_guard hold(state_);
    const std::thread::id caller = std::this_thread::get_id();
    if (!mayPass(true, caller)) {
        return false;
    }
    take(true, caller);
    return true;
}

void fair_shared_mutex::unlock_shared() {
    const std::lock_guard hold(state_);
    if (--readers_ == 0) {
        handOn();
    } else {
        ++releases_;
    }
}

std::size_t fair_shared_mutex::waiting() const {
    const std::lock_guard hold(state_);
    return waiting_.size();
}

}  // namespace quillmate::internal
