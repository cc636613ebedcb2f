#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "keystroke/LWLoopThread.h"

using keystroke::LWLoopThread;

TEST(LoopThread, DeliversTextsInOrderOnTheWorkerThread) {
    std::mutex mutex;
    std::vector<QString> seen;
    std::vector<std::thread::id> threads;
    {
        LWLoopThread loop([&](const QString& text) {
            std::lock_guard lock(mutex);
            seen.push_back(text);
            threads.push_back(std::this_thread::get_id());
        });
        // Sent at once, possibly before the worker runs: they must still arrive in order.
        for (int i = 0; i < 50; ++i)
            EXPECT_TRUE(loop.sendMessage(QString::number(i)));
        loop.stop();
        EXPECT_FALSE(loop.sendMessage(QStringLiteral("late")));
    }  // joins
    ASSERT_EQ(seen.size(), 50u);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(seen[i], QString::number(i));
    for (auto id : threads)
        EXPECT_NE(id, std::this_thread::get_id());
}
