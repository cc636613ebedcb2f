#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include "keystroke/QtResumeScheduler.h"

using keystroke::QtResumeScheduler;
using namespace std::chrono_literals;

namespace {

template <typename Condition>
bool waitFor(Condition condition) {
    QElapsedTimer timer;
    timer.start();
    while (!condition() && timer.elapsed() < 2000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return condition();
}

}  // namespace

TEST(QtResumeScheduler, RunsThePassOnceAndLetsItScheduleTheNext) {
    QtResumeScheduler scheduler;
    int passes = 0;
    std::function<void()> pass = [&] {
        if (++passes < 3)
            scheduler.schedule(100us, pass);  // shorter than a millisecond still runs
    };
    scheduler.schedule(1ms, pass);
    EXPECT_TRUE(waitFor([&] { return passes == 3; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(passes, 3);
}

TEST(QtResumeScheduler, CancelAndRescheduleKeepOnlyTheLatestPass) {
    QtResumeScheduler scheduler;
    int first = 0, second = 0;
    scheduler.schedule(1ms, [&] { ++first; });
    scheduler.cancel();
    scheduler.schedule(1ms, [&] { ++first; });
    scheduler.schedule(2ms, [&] { ++second; });
    EXPECT_TRUE(waitFor([&] { return second == 1; }));
    EXPECT_EQ(first, 0);
}
