// The background work of the set list: overlap statuses recomputed in
// slices of about 50 ms on a timer (earlier sets first, resuming where a
// slice stopped), conflict clean-up, and the preload of expansion data.
#include <QThreadPool>

#include <utility>

#include <malloc.h>

#include "foundation/Logger.h"
#include "model/setlist/SetStorage.h"

namespace {

// A load's passing texts (the pages read, the indexes' merges, the sorts)
// were freed on several threads, in as many arenas of the allocator, which
// keeps the free pages between the rules that stay; a large base holds some
// 10 MiB of them after its first overlap pass. Trimming walks every arena
// under its lock, so it runs beside the main thread.
void releaseFreedMemory() {
    QThreadPool::globalInstance()->start([] { malloc_trim(0); });
}

}  // namespace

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
    if (std::exchange(releaseMemoryAfterOverlaps_, false)) {
        releaseFreedMemory();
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
            QStringList shas;
            for (qsizetype i = preloadRule_; i < end; ++i) {
                if (!rules[i]->hasLoadedContent()) {
                    shas.append(rules[i]->expansionSha());
                }
            }
            if (!shas.isEmpty()) {
                const QHash<QString, QByteArray> data = store_->fetchBlobs(shas);
                for (qsizetype i = preloadRule_; i < end; ++i) {
                    const auto found = data.constFind(rules[i]->expansionSha());
                    if (found != data.constEnd() && rules[i]->installFetchedBlobData(*found)) {
                        ++loaded;
                    }
                }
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
