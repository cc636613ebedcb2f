#include "windows/quicksearch/QuickSearchScheduler.h"

#include "foundation/Logger.h"
#include "platform/Clock.h"

#include <QTimer>

#include <exception>

namespace quicksearch {

namespace {

// Calls still pending when the timers go (with their scheduler) are
// dropped with the context object.
class QtSearchTimers final : public SearchTimers {
public:
    void after(std::chrono::milliseconds delay, std::function<void()> call) override {
        QTimer::singleShot(delay, &context_, std::move(call));
    }

private:
    QObject context_;
};

} // namespace

std::unique_ptr<SearchTimers> makeQtSearchTimers() { return std::make_unique<QtSearchTimers>(); }

QuickSearchScheduler::QuickSearchScheduler(JobFactory makeJob, const platform::Clock &clock,
                                           std::unique_ptr<SearchTimers> timers)
    : makeJob_(std::move(makeJob)), clock_(clock), timers_(std::move(timers)) {}

QuickSearchScheduler::~QuickSearchScheduler() {
    // Calls still queued find nothing to do.
    ++debounceGeneration_;
    ++jobGeneration_;
}

void QuickSearchScheduler::startNewSearch(const QString &text) {
    text_ = text;
    ++requestCount_;
    const std::uint64_t generation = ++debounceGeneration_;
    timers_->after(debounce, [this, generation] {
        if (generation == debounceGeneration_)
            runSearch();
    });
}

void QuickSearchScheduler::runSearch() {
    job_ = makeJob_(text_);
    jobRequest_ = requestCount_;
    jobStarted_ = clock_.now();
    ++started_;
    continueSearch(++jobGeneration_);
}

void QuickSearchScheduler::continueSearch(std::uint64_t job) {
    if (job != jobGeneration_ || !job_)
        return;
    bool done = false;
    try {
        done = job_->step(slice, [this] { return newSearchRequested(jobRequest_); });
    } catch (const std::exception &error) {
        searchFailed(error.what());
        return;
    } catch (...) {
        searchFailed("unknown");
        return;
    }
    if (!done) {
        timers_->after(std::chrono::milliseconds(0), [this, job] { continueSearch(job); });
        return;
    }
    if (job_->abandoned()) {
        // The newer request has its own search scheduled.
        job_.reset();
        return;
    }
    results_ = job_->takeResults();
    resultsRequest_ = jobRequest_;
    job_.reset();
    ++completed_;
    if (resultsChanged)
        resultsChanged();
}

void QuickSearchScheduler::finishNow() {
    if (!resultsPending())
        return;
    ++debounceGeneration_;
    job_ = makeJob_(text_);
    jobRequest_ = requestCount_;
    jobStarted_ = clock_.now();
    ++started_;
    ++jobGeneration_;
    try {
        while (!job_->step(std::chrono::hours(1), {})) {
        }
    } catch (const std::exception &error) {
        searchFailed(error.what());
        return;
    } catch (...) {
        searchFailed("unknown");
        return;
    }
    results_ = job_->takeResults();
    resultsRequest_ = jobRequest_;
    job_.reset();
    ++completed_;
    if (resultsChanged)
        resultsChanged();
}

void QuickSearchScheduler::searchFailed(const char *what) {
    job_.reset();
    const auto now = clock_.now();
    const double seconds = std::chrono::duration<double>(now - jobStarted_).count();
    if (!lastRestart_ || now - *lastRestart_ > std::chrono::seconds(1)) {
        lastRestart_ = now;
        Logger::logWithLevel(Logger::Warning, "search terminated with error (%@) after %@ s; restarting search",
                             QString::fromUtf8(what), seconds);
        const std::uint64_t generation = ++debounceGeneration_;
        timers_->after(debounce, [this, generation] {
            if (generation == debounceGeneration_)
                runSearch();
        });
    } else {
        Logger::logWithLevel(Logger::Warning, "search terminated with error (%@) after %@ s; restart suppressed",
                             QString::fromUtf8(what), seconds);
    }
}

} // namespace quicksearch
