#pragma once
// When quick search searches: every change of the field asks for a search;
// a burst of keystrokes within 0.05 s gives one search; a search runs in
// slices with the event loop running between them, and a newer request makes
// it stop at its next check. A search that fails keeps the previous results
// and is started again, at most once per second.
#include "windows/quicksearch/QuickSearchEngine.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace platform {
class Clock;
}

namespace quicksearch {

// Delayed calls on the main loop (Qt's timers, or a test's).
class SearchTimers {
public:
    virtual ~SearchTimers() = default;
    virtual void after(std::chrono::milliseconds delay, std::function<void()> call) = 0;
};
std::unique_ptr<SearchTimers> makeQtSearchTimers();

class QuickSearchScheduler {
public:
    static constexpr std::chrono::milliseconds debounce{50};
    static constexpr std::chrono::milliseconds slice{4};

    using JobFactory = std::function<std::unique_ptr<SearchJob>(const QString &text)>;

    QuickSearchScheduler(JobFactory makeJob, const platform::Clock &clock, std::unique_ptr<SearchTimers> timers);
    ~QuickSearchScheduler();

    void startNewSearch(const QString &text);
    bool newSearchRequested(std::uint64_t count) const { return count != requestCount_; }
    // Whether the results are older than the latest request.
    bool resultsPending() const { return resultsRequest_ != requestCount_; }
    // Runs the latest request's search to its end now (a choice made before
    // the debounce ran); a queued or running search of it is dropped.
    void finishNow();

    // The last completed search's results and how many searches completed.
    const SearchResults &results() const { return results_; }
    int completedSearches() const { return completed_; }
    int startedSearches() const { return started_; }
    // Called after each completed search.
    std::function<void()> resultsChanged;

private:
    void runSearch();
    void continueSearch(std::uint64_t job);
    void searchFailed(const char *what);

    JobFactory makeJob_;
    const platform::Clock &clock_;
    std::unique_ptr<SearchTimers> timers_;
    QString text_;
    std::uint64_t requestCount_ = 0;
    std::uint64_t debounceGeneration_ = 0;
    std::uint64_t jobGeneration_ = 0;
    std::uint64_t jobRequest_ = 0;
    std::uint64_t resultsRequest_ = 0;
    std::unique_ptr<SearchJob> job_;
    std::chrono::steady_clock::time_point jobStarted_;
    std::optional<std::chrono::steady_clock::time_point> lastRestart_;
    SearchResults results_;
    int completed_ = 0;
    int started_ = 0;
};

} // namespace quicksearch
