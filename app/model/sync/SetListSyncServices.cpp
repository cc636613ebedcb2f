#include "model/sync/SetListSyncServices.h"

#include "foundation/Logger.h"
#include "model/setfiles/SetPublishing.h"
#include "model/setlist/CoreSetListStore.h"
#include "model/setlist/SetStorage.h"
#include "model/subscriptions/SetListSubscriptionServices.h"
#include "model/sync/SyncedDirectories.h"

void SetListSyncReloading::flushPendingSaves() {
    if (SetStorage* storage = SetStorage::shared()) {
        storage->flushPendingSaves();
    }
}

void SetListSyncReloading::reloadSetsAfterChange() {
    SetStorage* storage = SetStorage::shared();
    if (storage == nullptr) {
        return;
    }
    const SetStorage::LoadResult result = storage->loadSets(false);
    if (result.outcome == SetStorage::LoadOutcome::Postponed) {
        // A refused save keeps the old sets; the set list tries again itself.
        return;
    }
    SetListSubscriptions::afterSetsLoaded(*storage);
    if (reloaded_) {
        reloaded_();
    }
}

std::shared_ptr<SetListStore> observedSetListStore(std::shared_ptr<SetListStore> store) {
    return std::make_shared<ObservedSetListStore>(std::move(store));
}

std::unique_ptr<SetListJoins> SetListJoins::install(Options options) {
    std::unique_ptr<SetListJoins> joins(new SetListJoins());
    SetListSubscriptions::installTrustHooks();

    SetPublisher::Services publishing;
    publishing.setForUuid = [](const QString& uuid) -> AbbreviationSetPtr {
        SetStorage* storage = SetStorage::shared();
        if (storage == nullptr || uuid.isEmpty()) {
            return nullptr;
        }
        for (AbbreviationSet* set : storage->setsWithoutHeaders()) {
            if (set->uuid().compare(uuid, Qt::CaseInsensitive) == 0) {
                return storage->sharedSet(set);
            }
        }
        return nullptr;
    };
    publishing.runScript = std::move(options.runPublishingScript);
    SetPublisher::shared().setServices(std::move(publishing));
    if (options.application != nullptr) {
        SetPublisher::shared().connectToApplication(*options.application);
    }
    SubscriptionSchedule::shared().setServices(SetListSubscriptions::scheduleServices(std::move(options.schedule)));

    joins->reloading_ = std::make_unique<SetListSyncReloading>(std::move(options.setListReloaded));
    CoreDirectoryWatch::Services watch = std::move(options.watch);
    watch.setList = joins->reloading_.get();
    if (options.idle) {
        watch.idle = std::move(options.idle);
    }
    if (options.interactionInProgress) {
        watch.interactionInProgress = std::move(options.interactionInProgress);
    }
    joins->watch_ = std::make_unique<CoreDirectoryWatch>(std::move(watch));

    if (SetStorage* storage = SetStorage::shared()) {
        CoreDirectoryWatch* directoryWatch = joins->watch_.get();
        storage->setWillChangeObserver([directoryWatch](const QString& reason) {
            if (reason == QLatin1String("loadsets")) {
                // Still the old objects: the reload replaces them next.
                if (SetStorage* current = SetStorage::shared()) {
                    SetListSubscriptions::setsLeavingList(current->setsWithoutHeaders());
                    // Whoever started the load (the first request, a
                    // postponed reload), the loaded sets are looked at once
                    // it is over.
                    current->scheduler().startTimer(0, [] {
                        if (SetStorage* loaded = SetStorage::shared(); loaded != nullptr && loaded->hasList()) {
                            SetListSubscriptions::afterSetsLoaded(*loaded);
                        }
                    });
                }
            }
            directoryWatch->willChange(reason);
        });
        if (storage->hasList()) {
            SetListSubscriptions::afterSetsLoaded(*storage);
        }
    } else {
        Logger::logWithLevel(Logger::Warning, "set list joins installed before the set list exists");
    }
    // A synced folder chosen or removed while the program runs is watched
    // (or no longer) at once, and what the core took in from it is shown.
    CoreDirectoryWatch* directoryWatch = joins->watch_.get();
    SyncedDirectories::setWatchCoreDirectoriesHook([directoryWatch] { directoryWatch->syncedDirectoriesChanged(); });
    // A peer's edit the core takes in with our own save reaches the list too.
    CoreSetListStore::setOthersChangesTakenInObserver([directoryWatch] { directoryWatch->othersChangesTakenIn(); });
    joins->watch_->watchCoreDirectories();
    joins->watch_->startPolling();
    return joins;
}

SetListJoins::~SetListJoins() {
    SyncedDirectories::setWatchCoreDirectoriesHook({});
    CoreSetListStore::setOthersChangesTakenInObserver({});
    if (SetStorage* storage = SetStorage::shared()) {
        storage->setWillChangeObserver({});
    }
}
