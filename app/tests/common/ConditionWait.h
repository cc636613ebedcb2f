#pragma once
// Waiting on a condition in the tests that run on an X server: the event loop
// turns until it holds. What takes milliseconds on a quiet machine takes
// seconds for a sanitizer build at the lowest priority beside a parallel
// build (load 25), so the cap is generous: a wait ends as soon as its
// condition holds, and a test that fails still fails, only later.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

namespace app_test {

constexpr int kConditionWaitMs = 60000;

// The condition's last answer.
template <typename Condition>
bool waitFor(Condition condition, int milliseconds = kConditionWaitMs) {
    QElapsedTimer timer;
    timer.start();
    while (!condition() && timer.elapsed() < milliseconds) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return condition();
}

// Turns the event loop for a while, whatever happens: for what must NOT
// happen within it, never to let something finish.
inline void turnEventLoopFor(int milliseconds) {
    waitFor([] { return false; }, milliseconds);
}

}  // namespace app_test
