#include <gtest/gtest.h>

#include <QString>

#include <pthread.h>
#include <csignal>
#include <stdexcept>
#include <thread>

#include "FoundationTestSupport.h"
#include "foundation/LWExecutionError.h"

namespace {

struct sigaction currentHandler(int signalNumber) {
    struct sigaction action {};
    sigaction(signalNumber, nullptr, &action);
    return action;
}

void markerHandler(int) {}

class Worker {
  public:
    int answer() { return 42; }
    int twice(int value) { return 2 * value; }
    int faulting() {
        raise(SIGFPE);
        return -1;  // never reached: the signal ends the operation
    }
};

}  // namespace

TEST(LWExecutionError, RaisedSignalsBecomeErrorsNamedByLinux) {
    struct Case {
        int signalNumber;
        const char* description;
    };
    const Case cases[] = {
        {SIGFPE, "Signal SIGFPE"}, {SIGSEGV, "Signal SIGSEGV"},
        {SIGBUS, "Signal SIGBUS"},                             // 7 on Linux
        {SIGILL, "Signal SIGILL"}, {SIGSYS, "Signal SIGSYS"},  // 31 on Linux
    };
    for (const Case& c : cases) {
        bool after = false;
        const auto result = safePerform("raise", [&] {
            raise(c.signalNumber);
            after = true;
        });
        ASSERT_TRUE(result.safeExecutionFailed()) << c.description;
        EXPECT_EQ(result.error().description(), c.description);
        EXPECT_FALSE(after) << "the operation must end at the signal";
    }
    EXPECT_EQ(SIGBUS, 7);
    EXPECT_EQ(SIGSYS, 31);
    EXPECT_EQ(LWExecutionError::initWithSignal(0).description(), "Signal ");
    EXPECT_EQ(LWExecutionError::initWithSignal((1ULL << SIGFPE) | (1ULL << SIGSEGV)).description(),
              "Signal SIGFPE, SIGSEGV");
}

TEST(LWExecutionError, ResultsAndExceptions) {
    Worker worker;
    const auto ok = safePerformSelector(worker, &Worker::answer, "answer");
    EXPECT_FALSE(ok.safeExecutionFailed());
    EXPECT_EQ(ok.value(), 42);
    const auto withObject = safePerformSelectorWithObject(worker, &Worker::twice, 21, "twice:");
    EXPECT_EQ(withObject.value(), 42);
    EXPECT_FALSE(safePerform("nothing", [] {}).safeExecutionFailed());

    foundation_test::LogCapture capture;
    const auto thrown = safePerform("throw", []() -> int { throw std::runtime_error("boom"); });
    ASSERT_TRUE(thrown.safeExecutionFailed());
    EXPECT_TRUE(thrown.error().description().startsWith("boom\n"));
    EXPECT_TRUE(capture.contains("** exception performing selector (throw): boom"));
    EXPECT_TRUE(capture.contains("** stack trace: "));
    EXPECT_EQ(LWExecutionError().description(), "unknown execution error");

    // Other kinds of exceptions pass on to the caller, after the handlers
    // are restored.
    signal(SIGFPE, markerHandler);
    EXPECT_THROW(safePerform("int", [] { throw 7; }), int);
    EXPECT_EQ(currentHandler(SIGFPE).sa_handler, &markerHandler);
    signal(SIGFPE, SIG_DFL);
}

TEST(LWExecutionError, NestedGuardsAndRestoredHandlers) {
    for (int signalNumber : LWSafeExecution::guardedSignals()) {
        signal(signalNumber, markerHandler);
    }
    Worker worker;
    bool innerFailed = false;
    bool outerContinued = false;
    const auto outer = safePerform("outer", [&] {
        const auto inner = safePerformSelector(worker, &Worker::faulting, "faulting");
        innerFailed = inner.safeExecutionFailed() &&
                      inner.error().description() == QStringLiteral("Signal SIGFPE");
        outerContinued = true;
        return safePerform("inner ok", [] { return 1; }).value();
    });
    EXPECT_TRUE(innerFailed);
    EXPECT_TRUE(outerContinued);
    ASSERT_FALSE(outer.safeExecutionFailed());
    EXPECT_EQ(outer.value(), 1);

    // A signal after a nested guard returned is still the outer one's.
    const auto late = safePerform("late", [&] {
        safePerform("first", [] {});
        raise(SIGSEGV);
    });
    ASSERT_TRUE(late.safeExecutionFailed());
    EXPECT_EQ(late.error().description(), "Signal SIGSEGV");

    for (int signalNumber : LWSafeExecution::guardedSignals()) {
        EXPECT_EQ(currentHandler(signalNumber).sa_handler, &markerHandler) << signalNumber;
        signal(signalNumber, SIG_DFL);
    }
}

TEST(LWExecutionErrorDeathTest, SignalOfAnotherThreadIsNotSwallowed) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // What the process had before the guard: the default action.
            signal(SIGFPE, SIG_DFL);
            safePerform("waiting", [] {
                std::thread other([] { pthread_kill(pthread_self(), SIGFPE); });
                other.join();
            });
            std::_Exit(0);
        },
        ::testing::KilledBySignal(SIGFPE), "");
}
