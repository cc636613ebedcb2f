#include "support/FairSharedMutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

namespace quillmate {
namespace {

using internal::fair_shared_mutex;

// Waits until `count` callers queue for the lock.
void waitForQueue(const fair_shared_mutex& mutex, std::size_t count) {
    while (mutex.waiting() < count) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Until the run of the caller that got the lock is over.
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
    // stored expansion after another does: once its run is over it comes
    // after those who waited.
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
    // Once its run is over, a reader does not slip in beside the reader that
    // holds the lock: it waits for the writer.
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

// Waits up to ten seconds for `flag`.
bool becomesTrue(const std::atomic<bool>& flag) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!flag.load() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return flag.load();
}

TEST(FairSharedMutex, OnlyTheRunsHolderPassesAWaitingWriter) {
    // Within its run the caller that got the lock takes it again past a
    // writer that waits, with no switch of threads; a reader without the run
    // waits for the writer, which comes in as soon as the holder has gone
    // (not when the run would end).
    struct Case {
        std::chrono::microseconds run;
        bool holder_passes;
    };
    for (const Case& c : {Case{std::chrono::hours(1), true}, Case{{}, false}}) {
        SCOPED_TRACE(c.run.count());
        fair_shared_mutex mutex(c.run);
        mutex.lock_shared();
        std::atomic<bool> written{false};
        std::thread writer([&] {
            const std::lock_guard hold(mutex);
            written = true;
        });
        waitForQueue(mutex, 1);
        const bool passed = mutex.try_lock_shared();
        EXPECT_EQ(passed, c.holder_passes);
        std::thread other([&] { EXPECT_FALSE(mutex.try_lock_shared()); });
        other.join();
        if (passed) {
            mutex.unlock_shared();
        }
        mutex.unlock_shared();
        EXPECT_TRUE(becomesTrue(written));
        writer.join();
    }
}

TEST(FairSharedMutex, ReadersWhoWaitedInARowComeInTogether) {
    // Readers queued behind a writer share the lock when it is their turn,
    // not one after another.
    fair_shared_mutex mutex;
    mutex.lock();
    std::atomic<int> inside{0};
    std::atomic<int> together{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 2; ++i) {
        readers.emplace_back([&] {
            const std::shared_lock hold(mutex);
            ++inside;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (inside.load() < 2 && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            if (inside.load() == 2) {
                ++together;
            }
        });
        waitForQueue(mutex, static_cast<std::size_t>(i) + 1);
    }
    mutex.unlock();
    for (auto& reader : readers) {
        reader.join();
    }
    EXPECT_EQ(together.load(), 2);
}

TEST(FairSharedMutex, AWriterIsAloneUnderManyCallers) {
    // Callers of both kinds at once, with runs that end at once and runs
    // that last: a writer never has anyone beside it, and every caller gets
    // through (a lost hand-over would hang here).
    for (const auto run : {std::chrono::microseconds{}, fair_shared_mutex::patience}) {
        fair_shared_mutex mutex(run);
        std::atomic<int> readers{0};
        std::atomic<int> writers{0};
        std::atomic<int> overlaps{0};
        std::vector<std::thread> callers;
        for (int t = 0; t < 6; ++t) {
            callers.emplace_back([&, t] {
                for (int i = 0; i < 400; ++i) {
                    if ((i + t) % 3 == 0) {
                        const std::lock_guard hold(mutex);
                        if (++writers != 1 || readers.load() != 0) {
                            ++overlaps;
                        }
                        std::this_thread::yield();
                        --writers;
                    } else {
                        const std::shared_lock hold(mutex);
                        ++readers;
                        if (writers.load() != 0) {
                            ++overlaps;
                        }
                        std::this_thread::yield();
                        --readers;
                    }
                }
            });
        }
        for (auto& caller : callers) {
            caller.join();
        }
        EXPECT_EQ(overlaps.load(), 0) << run.count();
        EXPECT_EQ(mutex.waiting(), 0U);
    }
}

}  // namespace
}  // namespace quillmate
