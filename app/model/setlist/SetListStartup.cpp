#include "model/setlist/SetListStartup.h"

#include <QThreadPool>

#include <malloc.h>

#include "foundation/Logger.h"
#include "model/storage/QMCore.h"
#include "model/storage/StorageBridgeServices.h"

namespace SetListStartup {

namespace {

// Never destroyed with the process's statics: the list ends in quit(),
// while its timers' event loop still exists.
std::unique_ptr<SetStorage>& running() {
    static auto* storage = new std::unique_ptr<SetStorage>();
    return *storage;
}

}  // namespace

Outcome start(const Options& options) {
    if (running()) {
        quit();
    }
    Outcome outcome;
    outcome.coreReady = QMCore::setupCoreDirectories();
    if (!outcome.coreReady) {
        Logger::logWithLevel(Logger::Error, "set list start: the core's directories are not set up");
    }
    // The bridge's services first: the set list keeps them underneath its
    // own (saves, deletions and expansion data go through the list).
    StorageBridgeServices::installStorageBridge();
    std::shared_ptr<SetListScheduler> scheduler = options.scheduler;
    if (!scheduler) {
        scheduler = std::make_shared<QtSetListScheduler>();
    }
    std::shared_ptr<SetListStore> store = std::make_shared<CoreSetListStore>(options.predefinedSets);
    if (options.wrapStore) {
        store = options.wrapStore(std::move(store));
    }
    running() = std::make_unique<SetStorage>(std::move(store), std::move(scheduler));
    // One schedule of refused saves for the whole application (the status menu watches it).
    running()->setSaveRetry(&QMCore::retry());
    SetStorage::installHooks();
    outcome.load = running()->loadSets(options.createDefaults);
    // Every rule read holds its expansion now: the core's loaded copy of
    // them goes (some 15 MB for 100,000 rules). The listing's texts were
    // read on several threads, whose freed memory the allocator keeps for
    // them; it goes back to the system after. The release packs what it
    // gives up and the trim walks every arena (over 100 ms for a large base
    // on a busy machine), so both run beside the start instead of holding it.
    const bool release = outcome.coreReady;
    QThreadPool::globalInstance()->start([release] {
        if (release) {
            QMCore::releaseLoadedExpansionData();
        }
        malloc_trim(0);
    });
    if (outcome.load.outcome == SetStorage::LoadOutcome::Failed) {
        outcome.problem = QStringLiteral("The sets could not be read: %1").arg(outcome.load.error);
        Logger::logWithLevel(Logger::Error, "set list start: %@", outcome.load.error);
    } else {
        Logger::logWithLevel(Logger::Info, "set list start: %@ set(s)",
                             running()->setsWithoutHeaders().size());
    }
    return outcome;
}

SetStorage* storage() {
    return running().get();
}

bool quit() {
    if (!running()) {
        return true;
    }
    bool saved = running()->flushBeforeQuit();
    if (QMCore::hasPendingTombstones()) {
        saved = QMCore::retryPendingTombstones().stored && saved;
    }
    if (!saved) {
        Logger::logWithLevel(Logger::Error,
                             "set list quit: the core refused a save; the changes stay marked");
    }
    running().reset();
    return saved;
}

}  // namespace SetListStartup
