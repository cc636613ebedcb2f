// The background work of the set list: overlap statuses recomputed in
// slices of about 50 ms on a timer (earlier sets first, resuming where a
// slice stopped), conflict clean-up, and the preload of expansion data.
#include <atomic>
#include <chrono>
#include <future>
#include <tuple>
#include <utility>

#include "foundation/Logger.h"
#include "model/StoredExpansionRead.h"
#include "model/setlist/SetStorage.h"

void SetStorage::invalidateSetOverlapsFromSet(const AbbreviationSet& set) {
    const_cast<AbbreviationSet&>(set).invalidateOverlaps();
    invalidateSetOverlapsAfterSet(set);
}

void SetStorage::invalidateSetOverlapsAfterSet(const AbbreviationSet& set) {
    for (AbbreviationSet* after : setsAfterSet(set)) {
        after->invalidateOverlaps();
    }
    startOverlapUpdateTimer();
    if (matcherFlush_) {
        matcherFlush_();
    }
}

void SetStorage::invalidateAllSetOverlaps() {
    for (AbbreviationSet* set : setsWithoutHeaders()) {
        set->invalidateOverlaps();
    }
    startOverlapUpdateTimer();
    if (matcherFlush_) {
        matcherFlush_();
    }
}

void SetStorage::startOverlapUpdateTimer() {
    overlapRestart_ = true;
    if (overlapTimer_ == 0) {
        overlapSlices_ = 0;
        overlapTimer_ = scheduler_->startTimer(overlapRestartDelayMs,
                                               [this] { overlapUpdateTimerFired(); });
    }
}

void SetStorage::stopOverlapUpdateTimer() {
    if (overlapTimer_ != 0) {
        scheduler_->cancelTimer(overlapTimer_);
        overlapTimer_ = 0;
    }
}

void SetStorage::overlapUpdateTimerFired() {
    overlapTimer_ = 0;
    const bool restarted = overlapRestart_;
    overlapRestart_ = false;
    const std::int64_t delay = restarted ? overlapRestartDelayMs : overlapStepDelayMs;
    ++overlapSlices_;
    // One budget for the whole slice, across sets.
    const std::int64_t start = scheduler_->monotonicMs();
    for (AbbreviationSet* set : setsWithoutHeaders()) {
        const std::int64_t spent = scheduler_->monotonicMs() - start;
        const bool more = set->updateOverlaps(
            false, [this] { return scheduler_->monotonicMs(); }, overlapBudgetMs - spent);
        if (more || scheduler_->monotonicMs() - start > overlapBudgetMs) {
            overlapTimer_ = scheduler_->startTimer(delay, [this] { overlapUpdateTimerFired(); });
            return;
        }
    }
}

void SetStorage::prepareStatusesForMatcher() {
    // A full pass here could hold typing for seconds after many edits: the
    // matcher works with the statuses of the last pass and the background
    // slices carry on.
    bool pending = false;
    for (AbbreviationSet* set : setsWithoutHeaders()) {
        if (set->pendingOverlapUpdates() > 0) {
            pending = true;
            break;
        }
    }
    if (pending && overlapTimer_ == 0) {
        overlapTimer_ = scheduler_->startTimer(overlapStepDelayMs,
                                               [this] { overlapUpdateTimerFired(); });
    }
}

bool SetStorage::resolveExistingConflicts() {
    bool any = false;
    for (const AbbreviationSetPtr& set : list_) {
        const qsizetype resolved = set->resolveExistingConflicts();
        if (resolved > 0) {
            Logger::logWithLevel(Logger::Trace, "*** %@ existing conflicts resolved in (%@)",
                                 resolved, set->uuid());
            any = true;
        }
    }
    return any;
}

void SetStorage::startPreload(std::int64_t delayMs) {
    if (preloadTimer_ != 0) {
        scheduler_->cancelTimer(preloadTimer_);
    }
    preloadTimer_ = scheduler_->startTimer(delayMs, [this] {
        preloadTimer_ = 0;
        lazyLoadBlobData();
    });
}

void SetStorage::lazyLoadBlobData() {
    if (store_->fetchesBlobsFromAnyThread()) {
        preloadBesideTheMainThread();
    } else {
        preloadOnTheMainThread();
    }
}

// The rules of one batch, in list order, with their place in the list, and
// what the worker made of their stored data.
struct SetStorage::PreloadBatch {
    std::uint64_t generation = 0;
    // Read once the worker has ended. A worker that stopped early (enough
    // bytes for one batch) answers fewer than asked.
    StoredExpansionRead read;
    QList<std::pair<std::uint64_t, qsizetype>> places;
    // The storage ends: the worker stops after the piece at hand (each
    // piece of a damaged base's batch takes the store a while).
    std::atomic<bool> abandoned{false};
};

namespace {

// A batch is fetched in pieces, and stops after the piece that brought this
// much: a base of many large expansions is not held in memory at once.
constexpr qsizetype preloadPieceRules = 64;
constexpr qsizetype preloadBatchBytes = 32 * 1024 * 1024;

}  // namespace

void SetStorage::preloadBesideTheMainThread() {
    const std::int64_t start = scheduler_->monotonicMs();
    if (!takeArrivedPreloadBatch()) {
        startPreload(preloadArrivalCheckMs);
        return;
    }
    if (scheduler_->monotonicMs() - start > preloadBudgetMs) {
        startPreload(nextPreloadDelayMs);
        return;
    }
    if (!sendNextPreloadBatch(start)) {
        Logger::logWithLevel(Logger::Trace, "filling QS caches complete");
        return;
    }
    startPreload(preloadBatch_ ? preloadArrivalCheckMs : nextPreloadDelayMs);
}

bool SetStorage::takeArrivedPreloadBatch() {
    if (!preloadBatch_) {
        return true;
    }
    if (preloadWorker_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        return false;
    }
    preloadWorker_.get();
    const std::shared_ptr<PreloadBatch> batch = std::exchange(preloadBatch_, nullptr);
    if (batch->generation != preloadGeneration_) {
        return true;  // the list was replaced meanwhile
    }
    // Installing takes the contents the worker made as they stand (shared,
    // not copied), so a batch is one short step however large its expansions.
    const qsizetype answered = batch->read.answered();
    const auto loaded = static_cast<qulonglong>(batch->read.install());
    if (answered < batch->read.rules.size()) {
        // The worker stopped early: the next batch begins with the first rule it left.
        std::tie(preloadSet_, preloadRule_) = batch->places[answered];
    }
    Logger::logWithLevel(Logger::Trace, "QS caches: %@ of %@ fetched beside the main thread loaded",
                         loaded, static_cast<qulonglong>(answered));
    return true;
}

void SetStorage::abandonPreloadBatch() {
    if (preloadBatch_) {
        preloadBatch_->abandoned.store(true, std::memory_order_relaxed);
    }
    if (preloadWorker_.valid()) {
        preloadWorker_.wait();
    }
}

bool SetStorage::sendNextPreloadBatch(std::int64_t stepStartMs) {
    constexpr qsizetype batchRules = 512;
    // Most rules of a load hold their content already: a long run of them is
    // scanned in slices of the step's budget.
    constexpr qsizetype scanSlice = 4096;
    auto batch = std::make_shared<PreloadBatch>();
    batch->generation = preloadGeneration_;
    qsizetype scanned = 0;
    const auto setCount = static_cast<std::uint64_t>(list_.size());
    while (preloadSet_ < setCount && batch->read.rules.size() < batchRules) {
        if (scanned >= scanSlice) {
            if (scheduler_->monotonicMs() - stepStartMs > preloadBudgetMs) {
                break;
            }
            scanned = 0;
        }
        const QList<AbbreviationPtr>& rules = list_[static_cast<qsizetype>(preloadSet_)]->list();
        for (; preloadRule_ < rules.size() && batch->read.rules.size() < batchRules &&
               scanned < scanSlice;
             ++preloadRule_, ++scanned) {
            const AbbreviationPtr& rule = rules[preloadRule_];
            if (rule->awaitsStoredContent()) {
                batch->read.add(rule);
                batch->places.append({preloadSet_, preloadRule_});
            }
        }
        if (preloadRule_ >= rules.size()) {
            ++preloadSet_;
            preloadRule_ = 0;
        }
    }
    if (batch->read.rules.isEmpty()) {
        return preloadSet_ < setCount;
    }
    batch->read.markAsked();
    preloadBatch_ = batch;
    // The worker reads only the digests and kinds, and writes only its answers.
    preloadWorker_ = std::async(std::launch::async, [store = store_, batch] {
        qsizetype bytes = 0;
        const auto fetch = [&store](const QStringList& shas) { return store->fetchBlobs(shas); };
        for (qsizetype from = 0; from < batch->read.shas.size() && bytes < preloadBatchBytes &&
                                 !batch->abandoned.load(std::memory_order_relaxed);
             from += preloadPieceRules) {
            bytes += batch->read.read(fetch, from, preloadPieceRules);
        }
    });
    return true;
}

void SetStorage::preloadOnTheMainThread() {
    Logger::logWithLevel(Logger::Trace, "fill QS caches, starting at set #%@",
                         static_cast<qulonglong>(preloadSet_));
    const std::int64_t start = scheduler_->monotonicMs();
    // The data comes from the store in batches (one question per batch, not
    // one per rule); the position is kept down to the rule, so an
    // interrupted set is not scanned again from its start.
    constexpr qsizetype batch = 512;
    std::uint64_t scanned = 0;
    std::uint64_t loaded = 0;
    while (preloadSet_ < static_cast<std::uint64_t>(list_.size())) {
        const AbbreviationSetPtr set = list_[static_cast<qsizetype>(preloadSet_)];
        const QList<AbbreviationPtr>& rules = set->list();
        while (preloadRule_ < rules.size()) {
            const qsizetype end = std::min(rules.size(), preloadRule_ + batch);
            StoredExpansionRead read;
            for (qsizetype i = preloadRule_; i < end; ++i) {
                if (rules[i]->awaitsStoredContent()) {
                    read.add(rules[i]);
                }
            }
            if (!read.rules.isEmpty()) {
                read.markAsked();
                read.read([this](const QStringList& shas) { return store_->fetchBlobs(shas); });
                loaded += static_cast<std::uint64_t>(read.install());
            }
            scanned += static_cast<std::uint64_t>(end - preloadRule_);
            preloadRule_ = end;
            if (scheduler_->monotonicMs() - start > preloadBudgetMs) {
                Logger::logWithLevel(Logger::Trace,
                                     "filling QS caches interrupted; %@ items scanned; %@ caches loaded",
                                     static_cast<qulonglong>(scanned),
                                     static_cast<qulonglong>(loaded));
                startPreload(nextPreloadDelayMs);
                return;
            }
        }
        ++preloadSet_;
        preloadRule_ = 0;
    }
    Logger::logWithLevel(Logger::Trace,
                         "filling QS caches complete; %@ items scanned; %@ caches loaded",
                         static_cast<qulonglong>(scanned), static_cast<qulonglong>(loaded));
}
