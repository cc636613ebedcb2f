#include "support/FairSharedMutex.h"

namespace quillmate::internal {

// Every waiter is woken when the lock changes hands and looks whether its
// turn came: the exports have a handful of callers at most, so waking them
// all costs less than keeping one condition for each.

bool fair_shared_mutex::mayPass(bool shared) const {
    if (writer_ || (!shared && readers_ != 0)) {
        return false;
    }
    return since_.empty() || clock::now() - since_.front() < patience;
}

void fair_shared_mutex::waitForTurn(std::unique_lock<std::mutex>& hold, bool shared) {
    const std::uint64_t ticket = next_ticket_++;
    since_.push_back(clock::now());
    turn_.wait(hold, [&] { return serving_ == ticket && !writer_ && (shared || readers_ == 0); });
    ++serving_;
    since_.pop_front();
}

void fair_shared_mutex::lock() {
    std::unique_lock hold(state_);
    if (!mayPass(false)) {
        waitForTurn(hold, false);
    }
    writer_ = true;
}

bool fair_shared_mutex::try_lock() {
    const std::lock_guard hold(state_);
    if (!mayPass(false)) {
        return false;
    }
    writer_ = true;
    return true;
}

void fair_shared_mutex::unlock() {
    {
        const std::lock_guard hold(state_);
        writer_ = false;
    }
    turn_.notify_all();
}

void fair_shared_mutex::lock_shared() {
    std::unique_lock hold(state_);
    if (mayPass(true)) {
        ++readers_;
        return;
    }
    waitForTurn(hold, true);
    ++readers_;
    hold.unlock();
    // A reader right behind this one may come in beside it.
    turn_.notify_all();
}

bool fair_shared_mutex::try_lock_shared() {
    const std::lock_guard hold(state_);
    if (!mayPass(true)) {
        return false;
    }
    ++readers_;
    return true;
}

void fair_shared_mutex::unlock_shared() {
    bool last = false;
    {
        const std::lock_guard hold(state_);
        last = --readers_ == 0;
    }
    if (last) {
        turn_.notify_all();
    }
}

std::size_t fair_shared_mutex::waiting() const {
    const std::lock_guard hold(state_);
    return since_.size();
}

}  // namespace quillmate::internal
