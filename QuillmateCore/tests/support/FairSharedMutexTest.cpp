#include "support/FairSharedMutex.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>

namespace quillmate {
namespace {

using internal::fair_shared_mutex;

// Waits until `count` callers queue for the lock.
void waitForQueue(const fair_shared_mutex& mutex, std::size_t count) {
    while (mutex.waiting() < count) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Until the first waiting caller has waited long enough that nobody passes it.
void outlastPatience() {
    std::this_thread::sleep_for(fair_shared_mutex::patience * 2);
}

// Who got the lock, in the order they got it.
struct Entries {
    std::mutex guard;
    std::string order;
    void add(char who) {
        const std::lock_guard hold(guard);
        order.push_back(who);
    }
};

TEST(FairSharedMutex, CallersComeInInTheOrderTheyAsked) {
    // The holder lets go and asks again at once, as a worker reading one
    // stored expansion after another does: it comes after those who waited
    // (once they waited a little).
    fair_shared_mutex mutex;
    Entries entries;
    mutex.lock();
    std::thread writer([&] {
        const std::lock_guard hold(mutex);
        entries.add('w');
    });
    waitForQueue(mutex, 1);
    std::thread reader([&] {
        const std::shared_lock hold(mutex);
        entries.add('r');
    });
    waitForQueue(mutex, 2);
    outlastPatience();
    mutex.unlock();
    mutex.lock();
    entries.add('h');
    mutex.unlock();
    writer.join();
    reader.join();
    EXPECT_EQ(entries.order, "wrh");
}

TEST(FairSharedMutex, ReadersShareUntilAWriterHasWaited) {
    fair_shared_mutex mutex;
    Entries entries;
    mutex.lock_shared();
    ASSERT_TRUE(mutex.try_lock_shared());  // a second reader beside the first
    EXPECT_FALSE(mutex.try_lock());
    mutex.unlock_shared();

    std::thread writer([&] {
        const std::lock_guard hold(mutex);
        entries.add('w');
    });
    waitForQueue(mutex, 1);
    // Once the writer has waited a little, a reader does not slip in beside
    // the reader that holds the lock: it waits for the writer.
    outlastPatience();
    EXPECT_FALSE(mutex.try_lock_shared());
    std::thread later([&] {
        const std::shared_lock hold(mutex);
        entries.add('r');
    });
    waitForQueue(mutex, 2);
    entries.add('h');
    mutex.unlock_shared();
    writer.join();
    later.join();
    EXPECT_EQ(entries.order, "hwr");
    EXPECT_TRUE(mutex.try_lock());
    mutex.unlock();
}

}  // namespace
}  // namespace quillmate
