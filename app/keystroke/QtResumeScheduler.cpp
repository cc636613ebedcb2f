#include "keystroke/QtResumeScheduler.h"

namespace keystroke {

QtResumeScheduler::QtResumeScheduler(QObject* parent) : QObject(parent) {
    timer_.setSingleShot(true);
    // A coarse timer may fire up to 5% late; the pauses are milliseconds.
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, [this] {
        // The pass may schedule the next one.
        auto pass = std::move(pass_);
        pass_ = {};
        if (pass)
            pass();
    });
}

void QtResumeScheduler::schedule(std::chrono::nanoseconds after, std::function<void()> pass) {
    pass_ = std::move(pass);
    // Qt timers count whole milliseconds; a shorter pause still waits one
    // turn of the event loop.
    timer_.start(std::chrono::ceil<std::chrono::milliseconds>(
        std::max(after, std::chrono::nanoseconds::zero())));
}

void QtResumeScheduler::cancel() {
    timer_.stop();
    pass_ = {};
}

}  // namespace keystroke
