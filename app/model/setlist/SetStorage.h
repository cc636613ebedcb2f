#pragma once
// The application's one list of rule sets: loaded from the store at the
// first request, kept in display order with two header rows, with ranks that
// follow the order, unique external IDs, the default sets of a first start,
// the debounced saving of every set, the overlap recomputation in time-boxed
// slices, and the preload of expansion data.
//
// Everything runs on the main thread, but for the preload's fetches from a
// store that answers on any thread, which a worker makes. One storage is
// current at a time (SetStorage::shared()); it installs the rule model's
// services for the set list while it lives. Saves are never written from a destructor: a reload
// flushes every pending save first, and a set object that goes away with a
// save still pending only logs that it dropped it.
#include <QHash>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>

#include "model/AbbreviationSet.h"
#include "model/setlist/SetListScheduler.h"
#include "model/setlist/SetListStore.h"

class SetAssignments;
class StorageSaveRetry;

class SetStorage {
  public:
    // Delays of the storage's timers, in milliseconds.
    static constexpr std::int64_t saveDelayMs = 6000;
    // How often the answer of a set-record write beside the start is looked for.
    static constexpr std::int64_t setRecordsCheckMs = 500;
    static constexpr std::int64_t emptyAbbreviationSaveDelayMs = 12000;
    static constexpr std::int64_t refusedSaveRetryMs = 6000;
    static constexpr std::int64_t overlapRestartDelayMs = 300;
    // The main thread's slices of background work: a key typed meanwhile
    // waits for the slice, and on a busy machine a slice of 50 ms held it
    // twice as long (the thread waited for a processor inside it).
    static constexpr std::int64_t overlapStepDelayMs = 25;
    static constexpr std::int64_t overlapBudgetMs = 25;
    static constexpr std::int64_t firstPreloadDelayMs = 2000;
    static constexpr std::int64_t nextPreloadDelayMs = 500;
    static constexpr std::int64_t preloadBudgetMs = 25;
    // While a batch of expansion data is fetched beside the main thread, how
    // often the main thread looks whether it has arrived.
    static constexpr std::int64_t preloadArrivalCheckMs = 20;
    // A reload waits for running save timers at most this long, then flushes them.
    static constexpr std::int64_t reloadPostponeLimitMs = 30000;
    static constexpr std::int64_t reloadRetryMs = 1000;

    static constexpr qsizetype notFound = AbbreviationSet::notFound;

    SetStorage(std::shared_ptr<SetListStore> store, std::shared_ptr<SetListScheduler> scheduler);
    ~SetStorage();
    SetStorage(const SetStorage&) = delete;
    SetStorage& operator=(const SetStorage&) = delete;

    // The current storage, or nullptr before one exists.
    static SetStorage* shared();
    // Installs the hooks of the foundation that the set list answers (the
    // options lookup and "set assignments in use"); they answer through the
    // current storage, neutrally while there is none.
    static void installHooks();

    SetListStore& store() { return *store_; }
    SetListScheduler& scheduler() { return *scheduler_; }
    SetAssignments& assignments() { return *assignments_; }
    // The schedule of refused saves: the delay before a set is tried again
    // grows with its failures in a row, and repeated failure is what the
    // status menu shows. The storage keeps one of its own until it is given
    // the application's (which must outlive it).
    StorageSaveRetry& saveRetry() { return *saveRetry_; }
    void setSaveRetry(StorageSaveRetry* retry);

    // --- The list --------------------------------------------------------------------------
    enum class LoadOutcome { Loaded, Empty, CreatedDefaults, Failed, Postponed };
    struct LoadResult {
        LoadOutcome outcome = LoadOutcome::Loaded;
        QStringList unreadableSets;  // UUIDs of sets whose rules could not be read
        QString error;
    };
    // The live list; loads with defaults when no list exists yet.
    const QList<AbbreviationSetPtr>& setsWithHeaders();
    QList<AbbreviationSet*> setsWithoutHeaders();
    bool hasList() const { return loaded_; }
    // Runs before every load, with the store (the one-time move of the legacy
    // set folder into the core is installed here at start).
    static void setBeforeLoadHook(std::function<void(SetListStore& store)> hook);
    // (Re)loads the list. Pending saves are written first; when one of them
    // is refused the reload is postponed (nothing is dropped). Defaults are
    // created only over a store that answered "empty", never over a failure.
    LoadResult loadSets(bool createDefaults);
    // Runs after each load that replaced the set objects, while the old ones
    // still exist: whoever shows or holds sets (the set editor, quick
    // define) notes what it showed and takes the new ones there, since the
    // old ones go right after.
    void setListReplacedObserver(std::function<void()> observer) {
        listReplacedObserver_ = std::move(observer);
    }
    // Why a reload must wait for the user (a sheet, searching, defining, a
    // form), or nothing: a reload of the timer waits while it answers a
    // reason and runs once it no longer does.
    void setReloadGate(std::function<std::optional<QString>()> gate) { reloadGate_ = std::move(gate); }
    // A reload after a change by another host: after the delay, and never
    // while a save timer runs (up to reloadPostponeLimitMs) nor while the
    // gate holds it.
    void scheduleReload(std::int64_t delayMs);
    qsizetype setUpHeaderRows(qsizetype selectedRow);
    void invalidateSetsWithoutHeadersAndUniqueIDs();

    // --- Lookups and totals -----------------------------------------------------------------
    AbbreviationSetPtr setWithName(const QString& name);
    AbbreviationSetPtr setWithUniqueID(const QString& id);
    // Gives every loaded set without an external ID a new one and stores it.
    void giveLoadedSetsTheirIDs();
    // Records the origin of loaded sets that have none yet (see SetTrust).
    void noteSetOrigins();
    AbbreviationSetPtr sharedSet(const AbbreviationSet* set);
    qsizetype indexOfSetWithUniqueID(const QString& id);
    qsizetype indexOfFirstRegexSet();
    QList<AbbreviationSet*> setsBeforeSet(const AbbreviationSet& set);
    QList<AbbreviationSet*> setsAfterSet(const AbbreviationSet& set);
    std::uint64_t totalNumberOfAbbreviations();
    std::uint64_t totalNumberOfRegularAbbreviations();
    std::uint64_t totalNumberOfRegexAbbreviations();
    std::uint64_t totalFilteredCount();
    AbbreviationSetPtr extraSet();
    void forgetExtraSet();
    bool didAddDefaultSet() const { return didAddDefaultSet_; }

    // --- Changing the list -------------------------------------------------------------------
    void insertSetAtIndex(const AbbreviationSetPtr& set, qsizetype index);
    // The same for a set whose rules the store holds already (a set the core
    // imported, or one stored where it was read): only its own record is
    // left to write, and in a large base that costs the core what every rule
    // costs, so it is written beside the main thread where the store can
    // (else, or while a rule of it is unsaved, as insertSetAtIndex does).
    void insertStoredSetAtIndex(const AbbreviationSetPtr& set, qsizetype index);
    void addSet(const AbbreviationSetPtr& set) { insertSetAtIndex(set, 9999); }
    // A set made by a script goes to the end whatever index it names.
    void addSetFromScriptAtIndex(const AbbreviationSetPtr& set, qsizetype index);
    AbbreviationSetPtr addEmptySetWithRegexOption(bool regex);
    void moveSetToIndex(const AbbreviationSet* set, qsizetype index);
    void removeSetAtIndexToTrashTombstoneRules(qsizetype index, bool toTrash, bool tombstoneRules);
    void removeSetAtIndexToTrash(qsizetype index, bool toTrash) {
        removeSetAtIndexToTrashTombstoneRules(index, toTrash, false);
    }
    void removeSet(AbbreviationSet& set);
    AbbreviationSetPtr addBundleSet(const QString& name);
    AbbreviationSetPtr addDefaultSet();
    AbbreviationSetPtr addV1Set();
    void preInstallPredefinedSetEnable(const QString& name, bool enable);
    qsizetype indexToIndexWithoutHeaders(qsizetype index) const;
    void fitRankOfSetToNewIndex(AbbreviationSet& set, qsizetype index);
    // The rank a set inserted at the index would take now.
    double rankForNewSetAtIndex(qsizetype index);
    QString makeUniqueSetID();
    bool fixUniqueSetID(AbbreviationSet& set);

    // --- Debounced saving (SetSaving.cpp) ------------------------------------------------------
    void saveSet(AbbreviationSet& set, const QString& reason, const Abbreviation* changedRule);
    // Writes the set now; false when the store refused (the set stays dirty
    // with its marks and is tried again later) or holds its writes (the set
    // stays dirty and is written once the store lets writes go).
    bool doSave(AbbreviationSet& set);
    // Whether the store holds writes now (see SetListStore::holdsWrites):
    // what is changed meanwhile is written once it lets them go.
    bool writesHeld();
    void cancelPendingSave(AbbreviationSet& set);
    bool saveImmediatelyIfNeeded(AbbreviationSet& set);
    // Why the store would refuse any save now; empty when it may go ahead.
    QString writeRefusal() const;

    bool saveImmediately(AbbreviationSet& set, const QString& reason);
    bool hasPendingSave(const AbbreviationSet& set) const;
    bool anySavePending() const { return !pendingSaves_.isEmpty(); }
    // Writes every pending save; false when any was refused.
    bool flushPendingSaves();
    // Before the application quits: pending saves and count files written
    // now; false when a save was refused (its marks stay for the next start's
    // reload to show nothing was stored).
    bool flushBeforeQuit();
    // Removes rules from the store: tombstones stamped now, based on the
    // rules' own time stamps, then the core takes them in.
    void deleteRules(AbbreviationSet& set, const QList<AbbreviationPtr>& rules);
    // Tells the directory watcher that this application changes what is stored.
    void willChange(const QString& reason);
    void setWillChangeObserver(std::function<void(const QString&)> observer) {
        willChangeObserver_ = std::move(observer);
    }

    // --- Overlaps (SetOverlapTimer.cpp) ----------------------------------------------------------
    void invalidateSetOverlapsFromSet(const AbbreviationSet& set);
    void invalidateSetOverlapsAfterSet(const AbbreviationSet& set);
    void invalidateAllSetOverlaps();
    void startOverlapUpdateTimer();
    void stopOverlapUpdateTimer();
    void overlapUpdateTimerFired();
    bool overlapWorkPending() const { return overlapTimer_ != 0; }
    // The matcher is about to collect rules: one bounded slice, never a full
    // pass; the rules keep their last statuses until the background pass ends.
    void prepareStatusesForMatcher();
    // The number of timer slices run since the last invalidation (benchmarks, tests).
    std::uint64_t overlapSlices() const { return overlapSlices_; }
    bool resolveExistingConflicts();
    // The matcher's rule cache must be rebuilt (installed by the matcher):
    // called on every change marked for saving, on changes of the sets'
    // rules and order, and after each load. Often: the matcher only drops
    // its cache here.
    void setMatcherFlush(std::function<void()> flush) { matcherFlush_ = std::move(flush); }

    // --- Preload of expansion data ------------------------------------------------------------------
    // One step of the preload. A store that answers on any thread is asked
    // beside the main thread, which only hands out the next batch and
    // installs the decoded content of the last one; otherwise the step
    // fetches and decodes batches itself within its budget.
    void lazyLoadBlobData();
    std::uint64_t preloadPosition() const { return preloadSet_; }
    // Whether a batch is being fetched beside the main thread (tests).
    bool preloadBatchOut() const { return preloadBatch_ != nullptr; }

  private:
    friend class SetAssignments;
    struct PendingSave {
        SetListScheduler::TimerId timer = 0;
        std::int64_t dueMs = 0;
    };

    void installServices();
    void dropCaches();
    void startPreload(std::int64_t delayMs);
    // The preload's two roads (see lazyLoadBlobData).
    void preloadOnTheMainThread();
    void preloadBesideTheMainThread();
    // Installs the batch that arrived; false while it is still out.
    bool takeArrivedPreloadBatch();
    // Hands the next rules that lack their content to a worker, scanning
    // within the step's budget; false when every set has been scanned.
    bool sendNextPreloadBatch(std::int64_t stepStartMs);
    // Tells a batch still out to stop after its piece at hand, and waits for it.
    void abandonPreloadBatch();
    void reloadTimerFired();
    void startSaveTimer(AbbreviationSet& set, std::int64_t delayMs);
    void insertSetAtIndex(const AbbreviationSetPtr& set, qsizetype index, bool rulesStored);
    // The records of sets whose rules are stored, written beside the main
    // thread (the loaded sets' new IDs at the start, see
    // giveLoadedSetsTheirIDs; a stored set placed into the list); false when
    // the store cannot or a set has more to write than its record.
    bool saveRecordsBesideTheMainThread(const QList<AbbreviationSetPtr>& sets);
    // Takes the answer of that write (waiting for it when asked, else
    // looking again later); refused sets are saved again as any change.
    void settleSetRecordsSave(bool wait);
    // Writes the rule deletions and set deletions made while the store held
    // writes (the held saves are pending saves); false when one was refused.
    bool writeHeldDeletions();

    // A set removed from the list while the store held writes, deleted from
    // the store with what is held.
    struct HeldSetDeletion {
        AbbreviationSetPtr set;
        bool toTrash = false;
        bool tombstoneRules = false;
    };

    std::shared_ptr<SetListStore> store_;
    std::shared_ptr<SetListScheduler> scheduler_;
    std::unique_ptr<SetAssignments> assignments_;
    std::unique_ptr<StorageSaveRetry> ownSaveRetry_;
    StorageSaveRetry* saveRetry_ = nullptr;
    QList<AbbreviationSetPtr> list_;
    bool loaded_ = false;
    std::optional<QList<AbbreviationSet*>> withoutHeaders_;
    std::optional<QHash<QString, AbbreviationSet*>> byUniqueID_;
    bool extraLookedUp_ = false;
    std::weak_ptr<AbbreviationSet> extraSet_;
    bool didAddDefaultSet_ = false;
    QHash<const AbbreviationSet*, PendingSave> pendingSaves_;
    std::function<void(const QString&)> willChangeObserver_;
    std::function<void()> matcherFlush_;
    std::function<void()> listReplacedObserver_;
    std::function<std::optional<QString>()> reloadGate_;
    SetListScheduler::TimerId overlapTimer_ = 0;
    bool overlapRestart_ = false;
    std::uint64_t overlapSlices_ = 0;
    SetListScheduler::TimerId preloadTimer_ = 0;
    std::uint64_t preloadSet_ = 0;
    qsizetype preloadRule_ = 0;
    // The batch out on a worker and the worker (waited for when the storage
    // goes: it reads through the store). A batch sent before the list was
    // replaced is dropped when it arrives.
    struct PreloadBatch;
    std::shared_ptr<PreloadBatch> preloadBatch_;
    std::future<void> preloadWorker_;
    std::uint64_t preloadGeneration_ = 0;
    SetListScheduler::TimerId reloadTimer_ = 0;
    QList<std::weak_ptr<AbbreviationSet>> setRecordsInWrite_;
    SetListScheduler::TimerId setRecordsTimer_ = 0;
    std::int64_t reloadPostponedSinceMs_ = -1;
    double lastUniqueCentiseconds_ = 0;
    // Deletions made while the store held writes, in the order made, and
    // whether the list waits for the store to let writes go.
    QList<RuleTombstone> heldTombstones_;
    QList<HeldSetDeletion> heldSetDeletions_;
    bool writesAwaited_ = false;
    // Lets a call that comes after the list ended see that it did.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
