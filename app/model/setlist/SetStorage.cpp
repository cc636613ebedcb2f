#include "model/setlist/SetStorage.h"

#include <QCoreApplication>
#include <QTimeZone>
#include <QUuid>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "foundation/Logger.h"
#include "foundation/QMOptions.h"
#include "foundation/QMUtilities.h"
#include "foundation/system/LWProcess.h"
#include "model/ExtrasOptionSet.h"
#include "model/RefusedExpansions.h"
#include "model/RuleModelServices.h"
#include "model/SetTrust.h"
#include "model/setlist/DoubleCapsSet.h"
#include "model/setlist/SetAssignments.h"
#include "model/setlist/SetExpansionCounts.h"
#include "model/storage/StorageSaveRetry.h"

namespace {

SetStorage*& currentStorage() {
    static SetStorage* storage = nullptr;
    return storage;
}

// The services the storage replaced, given back when it goes.
RuleModelServices& previousServices() {
    static RuleModelServices services;
    return services;
}

// The header rows live for the whole process; the list holds them without owning them.
AbbreviationSetPtr headerRow(AbbreviationHeaderSet& header) {
    return AbbreviationSetPtr(std::shared_ptr<void>(), &header);
}

QString localized(const char* key) {
    return QCoreApplication::translate("SetStorage", key);
}

}  // namespace

SetStorage::SetStorage(std::shared_ptr<SetListStore> store,
                       std::shared_ptr<SetListScheduler> scheduler)
    : store_(std::move(store)),
      scheduler_(std::move(scheduler)),
      assignments_(std::make_unique<SetAssignments>(*this)),
      ownSaveRetry_(std::make_unique<StorageSaveRetry>()),
      saveRetry_(ownSaveRetry_.get()) {
    previousServices() = RuleModelServices::current();
    currentStorage() = this;
    installServices();
}

SetStorage::~SetStorage() {
    // Nothing is written from here: whoever ends the storage flushes first.
    for (auto it = pendingSaves_.constBegin(); it != pendingSaves_.constEnd(); ++it) {
        scheduler_->cancelTimer(it.value().timer);
    }
    if (!pendingSaves_.isEmpty()) {
        Logger::logWithLevel(Logger::Warning, "set list ends with %@ unsaved sets",
                             pendingSaves_.size());
    }
    if (!heldTombstones_.isEmpty() || !heldSetDeletions_.isEmpty()) {
        Logger::logWithLevel(Logger::Warning, "set list ends with %@ deletions not written",
                             heldTombstones_.size() + heldSetDeletions_.size());
    }
    pendingSaves_.clear();
    for (const SetListScheduler::TimerId timer :
         {overlapTimer_, preloadTimer_, reloadTimer_, setRecordsTimer_}) {
        if (timer != 0) {
            scheduler_->cancelTimer(timer);
        }
    }
    SetExpansionCounts::cancelAllWrites();
    // A preload batch still out reads through the store: it ends first.
    abandonPreloadBatch();
    list_.clear();
    if (currentStorage() == this) {
        currentStorage() = nullptr;
        RuleModelServices::install(previousServices());
        QMOptions::forgetExtraSet();
    }
}

void SetStorage::setSaveRetry(StorageSaveRetry* retry) {
    saveRetry_ = retry != nullptr ? retry : ownSaveRetry_.get();
}

SetStorage* SetStorage::shared() {
    return currentStorage();
}

void SetStorage::installHooks() {
    QMOptions::setExtraSetLookup([]() -> std::shared_ptr<QMOptionSet> {
        SetStorage* storage = shared();
        return storage != nullptr ? extrasOptionSet(storage->extraSet()) : nullptr;
    });
    LWProcess::setSetAssignmentsInUseHook([] {
        SetStorage* storage = shared();
        return storage != nullptr && storage->assignments().setAssignmentsInUse();
    });
}

void SetStorage::installServices() {
    RuleModelServices services = RuleModelServices::current();
    services.setsBeforeSet = [this](const AbbreviationSet& set) { return setsBeforeSet(set); };
    services.invalidateSetOverlapsAfterSet = [this](const AbbreviationSet& set) {
        invalidateSetOverlapsAfterSet(set);
    };
    services.invalidateSetOverlapsFromSet = [this](const AbbreviationSet& set) {
        invalidateSetOverlapsFromSet(set);
    };
    services.makeUniqueSetID = [this] { return makeUniqueSetID(); };
    services.willChange = [this](const QString& reason) { willChange(reason); };
    services.deleteRules = [this](AbbreviationSet& set, const QList<AbbreviationPtr>& rules) {
        deleteRules(set, rules);
    };
    services.saveSet = [this](AbbreviationSet& set, const QString& reason, Abbreviation* rule) {
        saveSet(set, reason, rule);
    };
    services.setDestroyed = [this](AbbreviationSet& set) {
        const auto found = pendingSaves_.constFind(&set);
        if (found != pendingSaves_.constEnd()) {
            scheduler_->cancelTimer(found.value().timer);
            pendingSaves_.erase(found);
            Logger::logWithLevel(Logger::Warning, "set %@ went away with a pending save",
                                 set.uuid());
        }
    };
    services.blobsForShas = [this](const QStringList& shas) { return store_->fetchBlobs(shas); };
    services.blobsForShasFromAnyThread = [this] { return store_->fetchesBlobsFromAnyThread(); };
    services.blobForSha = [this](const QString& sha) -> std::optional<QByteArray> {
        const QHash<QString, QByteArray> found = store_->fetchBlobs({sha});
        const auto data = found.constFind(sha);
        if (data == found.constEnd()) {
            return std::nullopt;
        }
        return *data;
    };
    RuleModelServices::install(std::move(services));
}

// --- The list ---------------------------------------------------------------------------

const QList<AbbreviationSetPtr>& SetStorage::setsWithHeaders() {
    if (!loaded_) {
        loadSets(true);
    }
    return list_;
}

QList<AbbreviationSet*> SetStorage::setsWithoutHeaders() {
    if (!withoutHeaders_) {
        QList<AbbreviationSet*> sets;
        sets.reserve(list_.size());
        for (const AbbreviationSetPtr& set : list_) {
            if (!set->isHeader()) {
                sets.append(set.get());
            }
        }
        withoutHeaders_ = std::move(sets);
    }
    return *withoutHeaders_;
}

void SetStorage::dropCaches() {
    withoutHeaders_.reset();
    byUniqueID_.reset();
}

void SetStorage::invalidateSetsWithoutHeadersAndUniqueIDs() {
    dropCaches();
}

void SetStorage::willChange(const QString& reason) {
    Logger::logWithLevel(Logger::Trace, "willChange: %@", reason);
    extraLookedUp_ = false;
    extraSet_.reset();
    QMOptions::forgetExtraSet();
    dropCaches();
    if (willChangeObserver_) {
        willChangeObserver_(reason);
    }
}

namespace {
std::function<void(SetListStore&)>& beforeLoadHook() {
    static std::function<void(SetListStore&)> hook;
    return hook;
}
}  // namespace

void SetStorage::setBeforeLoadHook(std::function<void(SetListStore& store)> hook) {
    beforeLoadHook() = std::move(hook);
}

void sortSetsByRank(QList<AbbreviationSetPtr>& sets) {
    std::ranges::stable_sort(sets, {}, [](const AbbreviationSetPtr& set) {
        return std::isfinite(set->rank()) ? set->rank() : std::numeric_limits<double>::max();
    });
}

SetStorage::LoadResult SetStorage::loadSets(bool createDefaults) {
    LoadResult result;
    stopOverlapUpdateTimer();
    willChange(QStringLiteral("loadsets"));
    assignments_->forgetSetAssignment();
    // The old set objects go away with this reload: whatever they still hold
    // reaches the store first, and a refused write keeps them (and the reload
    // waits) instead of losing the change.
    if (!flushPendingSaves()) {
        Logger::logWithLevel(Logger::Error, "reload postponed: a pending save was refused");
        scheduleReload(refusedSaveRetryMs);
        result.outcome = LoadOutcome::Postponed;
        return result;
    }
    SetExpansionCounts::flushAllWrites();
    SetTrust::finishOriginWrites();

    if (beforeLoadHook()) {
        beforeLoadHook()(*store_);
    }
    const bool ready = store_->setupCoreDirectories();
    // The rules are read anew from the file: an expansion it refused before
    // may read now (a restored or rebuilt file), and is asked for again.
    RefusedExpansions::forgetAll();
    SetListFetch fetch;
    if (ready) {
        fetch = store_->fetchSets();
    } else {
        fetch.status = SetListFetch::Status::Failed;
        fetch.error = QStringLiteral("the core is not initialized");
    }
    QList<AbbreviationSetPtr> fresh;
    std::vector<std::optional<QList<AbbreviationPtr>>> fetchedRules =
        store_->fetchRulesOfSets(fetch.sets);
    for (qsizetype index = 0; index < fetch.sets.size(); ++index) {
        const AbbreviationSetPtr& set = fetch.sets[index];
        std::optional<QList<AbbreviationPtr>>& rules =
            fetchedRules[static_cast<std::size_t>(index)];
        if (!rules) {
            // Left out rather than shown empty: nothing can be changed or
            // deleted over rules that could not be read.
            Logger::logWithLevel(Logger::Error, "rules of set %@ could not be read", set->uuid());
            result.unreadableSets.append(set->uuid());
            continue;
        }
        for (const AbbreviationPtr& rule : *rules) {
            rule->setContainingSetTemporarily(set.get());
            rule->updateConflictStatusCheaply();
        }
        // The read-ahead gave a set its rules already (the typing road may
        // expand with them).
        if (set->list() != *rules) {
            set->setList(*rules);
        }
        fresh.append(set);
    }
    // The list follows the ranks the user's moves stored. The core lists its
    // local sets before the synced ones, each group by rank: taken as listed,
    // the rank check below would renumber the sets in that order, and a set
    // moved between synced ones would land elsewhere at every restart.
    sortSetsByRank(fresh);
    if (fetch.status == SetListFetch::Status::Failed && loaded_) {
        // A reload that cannot read the store keeps the sets held now (an
        // empty list would stop every expansion); it is tried again.
        Logger::logWithLevel(Logger::Error, "reload failed; the sets held are kept");
        scheduleReload(refusedSaveRetryMs);
        result.outcome = LoadOutcome::Failed;
        result.error = fetch.error;
        return result;
    }
    // The old objects live on until the holders of sets were told (below).
    const QList<AbbreviationSetPtr> previous = std::exchange(list_, std::move(fresh));
    loaded_ = true;
    dropCaches();
    // The origins first: they ask the core for this host, which would wait
    // for the IDs' write that giveLoadedSetsTheirIDs may leave running.
    noteSetOrigins();
    giveLoadedSetsTheirIDs();

    result.outcome = list_.isEmpty() ? LoadOutcome::Empty : LoadOutcome::Loaded;
    if (fetch.status == SetListFetch::Status::Failed) {
        result.outcome = LoadOutcome::Failed;
        result.error = fetch.error;
        if (createDefaults) {
            Logger::logWithLevel(Logger::Error,
                                 ready ? "sets could not be read - not creating default sets over "
                                         "data we could not read"
                                       : "QUILLMATE-1683: Core is not initialized - not creating "
                                         "default sets over data we could not read");
        } else {
            Logger::logWithLevel(Logger::Error, "sets could not be read");
        }
    } else if (createDefaults && fetch.status == SetListFetch::Status::Empty &&
               result.unreadableSets.isEmpty() && store_->isNewProfile()) {
        addV1Set();
        if (list_.isEmpty()) {
            addDefaultSet();
            preInstallPredefinedSetEnable(QStringLiteral("DOuble CAps"), true);
        }
        if (!list_.isEmpty()) {
            result.outcome = LoadOutcome::CreatedDefaults;
        }
    } else if (createDefaults && fetch.status == SetListFetch::Status::Empty) {
        Logger::logWithLevel(
            Logger::Warning,
            "no set was listed, but the store is no new profile: no first sets made");
    }
    if (!result.unreadableSets.isEmpty() && result.outcome != LoadOutcome::Failed) {
        result.outcome = LoadOutcome::Failed;
        result.error = QStringLiteral("the rules of %1 sets could not be read")
                           .arg(result.unreadableSets.size());
    }
    invalidateAllSetOverlaps();
    dropCaches();
    // The new list's rules hold no content yet: the preload starts again
    // from the first set (a batch still out belongs to the old list).
    preloadSet_ = 0;
    preloadRule_ = 0;
    ++preloadGeneration_;
    startPreload(firstPreloadDelayMs);
    if (listReplacedObserver_) {
        listReplacedObserver_();
    }
    return result;
}

void SetStorage::scheduleReload(std::int64_t delayMs) {
    if (reloadTimer_ != 0) {
        scheduler_->cancelTimer(reloadTimer_);
    }
    reloadTimer_ = scheduler_->startTimer(delayMs, [this] { reloadTimerFired(); });
}

void SetStorage::reloadTimerFired() {
    reloadTimer_ = 0;
    // The windows the user works in hold sets and rules: the reload waits
    // until they have closed.
    if (reloadGate_) {
        if (const std::optional<QString> reason = reloadGate_()) {
            Logger::logWithLevel(Logger::Trace, "reload postponed (%@)", *reason);
            reloadTimer_ = scheduler_->startTimer(reloadRetryMs, [this] { reloadTimerFired(); });
            return;
        }
    }
    const std::int64_t now = scheduler_->monotonicMs();
    if (anySavePending()) {
        if (reloadPostponedSinceMs_ < 0) {
            reloadPostponedSinceMs_ = now;
        }
        // While the user edits, the reload waits for the saves; past the
        // limit loadSets writes them first.
        if (now - reloadPostponedSinceMs_ < reloadPostponeLimitMs) {
            Logger::logWithLevel(Logger::Trace, "reload postponed: a save is pending");
            reloadTimer_ = scheduler_->startTimer(reloadRetryMs, [this] { reloadTimerFired(); });
            return;
        }
    }
    reloadPostponedSinceMs_ = -1;
    loadSets(false);
}

qsizetype SetStorage::setUpHeaderRows(qsizetype selectedRow) {
    const AbbreviationSet* selected =
        selectedRow >= 0 && selectedRow < list_.size() ? list_[selectedRow].get() : nullptr;
    const QList<AbbreviationSetPtr> before = list_;
    QList<AbbreviationSetPtr> ordinary;
    QList<AbbreviationSetPtr> regex;
    for (const AbbreviationSetPtr& set : before) {
        if (set->isHeader()) {
            continue;
        }
        (set->isRegExSet() ? regex : ordinary).append(set);
    }
    list_.clear();
    list_.append(headerRow(AbbreviationHeaderSet::abbreviationHeaderSet()));
    list_.append(ordinary);
    list_.append(headerRow(AbbreviationHeaderSet::regularExpressionHeaderSet()));
    list_.append(regex);

    std::optional<double> previous;
    for (const AbbreviationSetPtr& set : list_) {
        if (set->isHeader()) {
            continue;
        }
        if (previous && set->rank() <= *previous) {
            double nextOrdinary = 1.0;
            double nextRegex = 1001.0;
            for (const AbbreviationSetPtr& renumbered : list_) {
                if (renumbered->isHeader()) {
                    Logger::logWithLevel(Logger::Debug, "skip header set: %@",
                                         renumbered->uniqueIDIfPresent());
                    continue;
                }
                double& next = renumbered->isRegExSet() ? nextRegex : nextOrdinary;
                renumbered->setRank(next);
                next += 1.0;
                renumbered->save(QStringLiteral("fixRank"));
            }
            break;
        }
        previous = set->rank();
    }
    qsizetype index = 0;
    for (qsizetype i = 0; i < list_.size(); ++i) {
        if (list_[i].get() == selected) {
            index = i;
            break;
        }
    }
    dropCaches();
    if (list_ != before) {
        invalidateAllSetOverlaps();
    }
    return index;
}

// --- Lookups and totals ---------------------------------------------------------------------

AbbreviationSetPtr SetStorage::setWithName(const QString& name) {
    for (const AbbreviationSetPtr& set : list_) {
        if (set->visibleName() == name) {
            return set;
        }
    }
    return nullptr;
}

AbbreviationSetPtr SetStorage::sharedSet(const AbbreviationSet* wanted) {
    for (const AbbreviationSetPtr& set : list_) {
        if (set.get() == wanted) {
            return set;
        }
    }
    return nullptr;
}

AbbreviationSetPtr SetStorage::setWithUniqueID(const QString& id) {
    const auto buildIndex = [this] {
        QHash<QString, AbbreviationSet*> index;
        for (AbbreviationSet* set : setsWithoutHeaders()) {
            index.insert(set->uniqueIDIfPresent(), set);  // a later set wins
        }
        byUniqueID_ = std::move(index);
    };
    if (!byUniqueID_) {
        buildIndex();
    }
    if (id.isEmpty()) {
        return nullptr;
    }
    AbbreviationSet* found = byUniqueID_->value(id, nullptr);
    if (found == nullptr) {
        // A set loaded without an ID gets one when it is first asked for
        // (a script's listing), possibly after the index was built.
        buildIndex();
        found = byUniqueID_->value(id, nullptr);
    }
    return found != nullptr ? sharedSet(found) : nullptr;
}

qsizetype SetStorage::indexOfSetWithUniqueID(const QString& id) {
    for (qsizetype i = 0; i < list_.size(); ++i) {
        if (!list_[i]->isHeader() && list_[i]->uniqueIDIfPresent() == id) {
            return i;
        }
    }
    return notFound;
}

qsizetype SetStorage::indexOfFirstRegexSet() {
    for (qsizetype i = 0; i < list_.size(); ++i) {
        if (list_[i]->isRegExSet()) {
            return i;
        }
    }
    return notFound;
}

QList<AbbreviationSet*> SetStorage::setsBeforeSet(const AbbreviationSet& set) {
    const QList<AbbreviationSet*> sets = setsWithoutHeaders();
    const qsizetype index = sets.indexOf(const_cast<AbbreviationSet*>(&set));
    if (index < 0) {
        Logger::logWithLevel(Logger::Trace, "set %@ not found in storage", set.uuid());
        return {};
    }
    return sets.mid(0, index);
}

QList<AbbreviationSet*> SetStorage::setsAfterSet(const AbbreviationSet& set) {
    const QList<AbbreviationSet*> sets = setsWithoutHeaders();
    const qsizetype index = sets.indexOf(const_cast<AbbreviationSet*>(&set));
    if (index < 0) {
        Logger::logWithLevel(Logger::Trace, "set %@ not found in storage", set.uuid());
        return {};
    }
    return sets.mid(index + 1);
}

std::uint64_t SetStorage::totalNumberOfAbbreviations() {
    std::uint64_t total = 0;
    for (AbbreviationSet* set : setsWithoutHeaders()) {
        total += static_cast<std::uint64_t>(set->count());
    }
    return total;
}

std::uint64_t SetStorage::totalNumberOfRegularAbbreviations() {
    std::uint64_t total = 0;
    for (AbbreviationSet* set : setsWithoutHeaders()) {
        total += set->isRegExSet() ? 0 : static_cast<std::uint64_t>(set->count());
    }
    return total;
}

std::uint64_t SetStorage::totalNumberOfRegexAbbreviations() {
    std::uint64_t total = 0;
    for (AbbreviationSet* set : setsWithoutHeaders()) {
        total += set->isRegExSet() ? static_cast<std::uint64_t>(set->count()) : 0;
    }
    return total;
}

std::uint64_t SetStorage::totalFilteredCount() {
    std::uint64_t total = 0;
    for (AbbreviationSet* set : setsWithoutHeaders()) {
        total += static_cast<std::uint64_t>(set->filteredCount());
    }
    return total;
}

AbbreviationSetPtr SetStorage::extraSet() {
    if (!extraLookedUp_) {
        extraLookedUp_ = true;
        AbbreviationSetPtr found = setWithName(QStringLiteral("Extras"));
        extraSet_ = found;
        if (found) {
            Logger::logWithLevel(Logger::Trace, "Extras available");
        }
        return found;
    }
    return extraSet_.lock();
}

void SetStorage::forgetExtraSet() {
    extraLookedUp_ = false;
    extraSet_.reset();
    QMOptions::forgetExtraSet();
}

// --- Changing the list ----------------------------------------------------------------------

qsizetype SetStorage::indexToIndexWithoutHeaders(qsizetype index) const {
    const qsizetype clamped = std::clamp<qsizetype>(index, 0, list_.size());
    qsizetype headers = 0;
    for (qsizetype i = 0; i < clamped; ++i) {
        headers += list_[i]->isHeader() ? 1 : 0;
    }
    return clamped - headers;
}

void SetStorage::fitRankOfSetToNewIndex(AbbreviationSet& set, qsizetype index) {
    set.setRank(rankForNewSetAtIndex(index));
}

double SetStorage::rankForNewSetAtIndex(qsizetype index) {
    const QList<AbbreviationSet*> sets = setsWithoutHeaders();
    const qsizetype n = sets.size();
    const qsizetype j = indexToIndexWithoutHeaders(index);
    const qsizetype k = std::min(j, n);
    double rank = 1.0;
    if (n == 0) {
        rank = 1.0;
    } else if (k == 0) {
        rank = sets.first()->rank() / 2.0;
    } else if (j < n) {
        rank = (sets[k - 1]->rank() + sets[k]->rank()) / 2.0;
    } else {
        rank = sets.last()->rank() + 1.0;
    }
    return rank;
}

void SetStorage::insertSetAtIndex(const AbbreviationSetPtr& set, qsizetype index) {
    insertSetAtIndex(set, index, false);
}

void SetStorage::insertStoredSetAtIndex(const AbbreviationSetPtr& set, qsizetype index) {
    insertSetAtIndex(set, index, true);
}

void SetStorage::insertSetAtIndex(const AbbreviationSetPtr& set, qsizetype index, bool rulesStored) {
    // A set added before the first request joins the loaded list, never an empty stand-in.
    setsWithHeaders();
    Logger::logWithLevel(Logger::Trace, "insertSet");
    willChange(QStringLiteral("insertSet"));
    const qsizetype at = std::clamp<qsizetype>(index, 0, list_.size());
    fitRankOfSetToNewIndex(*set, at);
    if (set->visibleName().isEmpty()) {
        set->setVisibleName(localized("New Set"));
    }
    fixUniqueSetID(*set);
    list_.insert(at, set);
    dropCaches();
    for (const AbbreviationPtr& rule : set->list()) {
        rule->setContainingSet(set.get());
    }
    set->setupPrefixesAndSuffixes();
    if (rulesStored && saveRecordsBesideTheMainThread({set})) {
        // As a save would: the matcher's index misses the new rules.
        if (matcherFlush_) {
            matcherFlush_();
        }
    } else {
        saveImmediately(*set, QStringLiteral("imm - insert set"));
    }
    assignments_->addSetToNonEmptyAssignments(*set);
    invalidateSetOverlapsFromSet(*set);
}

void SetStorage::addSetFromScriptAtIndex(const AbbreviationSetPtr& set, qsizetype) {
    insertSetAtIndex(set, 9999);
    // Naming it again announces the change; the save writes what the script gave.
    set->setVisibleName(set->visibleName());
    saveSet(*set, QStringLiteral("addSetFromScript"), nullptr);
}

AbbreviationSetPtr SetStorage::addEmptySetWithRegexOption(bool regex) {
    setsWithHeaders();
    Logger::logWithLevel(Logger::Trace, "addEmptySet");
    willChange(QStringLiteral("addEmptySet"));
    auto set = std::make_shared<AbbreviationSet>();
    set->setVisibleName(localized("New Set"));
    set->setOptionForKeyWithSaving(regex, AbbreviationSet::regexKey, false);
    qsizetype last = 0;
    for (qsizetype i = 0; i < list_.size(); ++i) {
        if (!list_[i]->isHeader() && list_[i]->isRegExSet() == regex) {
            last = i;
        }
    }
    fitRankOfSetToNewIndex(*set, last + 1);
    if (last != 0) {
        list_.insert(last + 1, set);
    } else {
        list_.append(set);
    }
    dropCaches();
    saveImmediately(*set, QStringLiteral("imm - add empty set"));
    Logger::logWithLevel(Logger::Trace, "add to assignments");
    assignments_->addSetToNonEmptyAssignments(*set);
    set->setupPrefixesAndSuffixes();
    Logger::logWithLevel(Logger::Trace, "done creating new set");
    return set;
}

void SetStorage::moveSetToIndex(const AbbreviationSet* set, qsizetype index) {
    qsizetype old = -1;
    for (qsizetype i = 0; i < list_.size(); ++i) {
        if (list_[i].get() == set) {
            old = i;
            break;
        }
    }
    if (old < 0) {
        return;
    }
    const AbbreviationSetPtr held = list_[old];
    const qsizetype at = std::clamp<qsizetype>(index, 0, list_.size());
    fitRankOfSetToNewIndex(*held, at);
    list_.insert(at, held);
    list_.removeAt(at <= old ? old + 1 : old);
    dropCaches();
    invalidateAllSetOverlaps();
    saveImmediately(*held, QStringLiteral("rank changed"));
}

void SetStorage::removeSetAtIndexToTrashTombstoneRules(qsizetype index, bool toTrash,
                                                       bool tombstoneRules) {
    willChange(QStringLiteral("removeSetAtIndex"));
    if (index < 0 || index >= list_.size()) {
        Logger::logWithLevel(Logger::Trace, "index %@ of set to remove out of range (<%@)", index,
                             list_.size());
        return;
    }
    const AbbreviationSetPtr set = list_[index];
    if (set->isHeader()) {
        return;
    }
    // Taken now; the store deletes it with the held writes, after its own
    // last changes.
    if (writesHeld()) {
        heldSetDeletions_.append({set, toTrash, tombstoneRules});
        invalidateSetOverlapsAfterSet(*set);
        list_.removeAt(index);
        dropCaches();
        return;
    }
    if (!saveImmediatelyIfNeeded(*set)) {
        Logger::logWithLevel(Logger::Error, "set %@ not removed: its pending save was refused",
                             set->uuid());
        return;
    }
    const SetSaveAnswer answer = store_->deleteSets({set}, toTrash, tombstoneRules);
    if (!answer.confirmed) {
        Logger::logWithLevel(Logger::Error, "set %@ not removed: %@", set->uuid(), answer.reason);
        return;
    }
    store_->updateCore();
    invalidateSetOverlapsAfterSet(*set);
    list_.removeAt(index);
    dropCaches();
}

void SetStorage::removeSet(AbbreviationSet& set) {
    removeSetAtIndexToTrash(indexOfSetWithUniqueID(set.uniqueIDIfPresent()), true);
}

AbbreviationSetPtr SetStorage::addBundleSet(const QString& name) {
    AbbreviationSetPtr set = store_->predefinedSet(name);
    if (!set) {
        Logger::logWithLevel(Logger::Trace, "no predefined set %@", name);
        return nullptr;
    }
    // A set read from the application's files is new here: fresh identities.
    // "DOuble CAps" keeps its own, the same on every host, so that homes
    // sharing a synced folder hold it once.
    const bool fixedIdentity = set->uuid() == DoubleCapsSet::setUuid;
    set->setUniqueID(QString());
    if (!fixedIdentity) {
        set->setUuid(QUuid::createUuid().toString(QUuid::WithoutBraces));
    }
    for (const AbbreviationPtr& rule : set->list()) {
        if (!fixedIdentity) {
            rule->setUuid(QString());
        }
        rule->setContainingSetTemporarily(nullptr);
        rule->setMustSave(true);
    }
    addSet(set);
    return set;
}

AbbreviationSetPtr SetStorage::addDefaultSet() {
    AbbreviationSetPtr set = addBundleSet(QStringLiteral("Demo Set"));
    if (set) {
        set->setVisibleName(localized("Demo Set"));
        set->save(QStringLiteral("default set"));
        didAddDefaultSet_ = true;
    }
    return set;
}

AbbreviationSetPtr SetStorage::addV1Set() {
    willChange(QStringLiteral("addV1Set"));
    AbbreviationSetPtr set = store_->firstVersionSet();
    if (!set) {
        return nullptr;
    }
    set->setVisibleName(localized("Demo Set"));
    for (const AbbreviationPtr& rule : set->list()) {
        rule->setContainingSetTemporarily(nullptr);
        rule->setMustSave(true);
    }
    addSet(set);
    return set;
}

void SetStorage::preInstallPredefinedSetEnable(const QString& name, bool enable) {
    const QString localizedName = QCoreApplication::translate("SetStorage", name.toUtf8().constData());
    if (setWithName(name) || setWithName(localizedName)) {
        Logger::logWithLevel(Logger::Trace, "pre-installed set \"%@\" already exists", name);
        return;
    }
    AbbreviationSetPtr set = addBundleSet(name);
    if (!set) {
        Logger::logWithLevel(Logger::Trace, "Cannot pre-install set \"%@\".", name);
        return;
    }
    set->setVisibleName(localizedName);
    set->setSetIsEnabled(enable);
}

QString SetStorage::makeUniqueSetID() {
    static const QDateTime reference(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc());
    double centiseconds =
        std::floor(std::abs(static_cast<double>(reference.msecsTo(scheduler_->now())) / 10.0) + 0.5);
    const QString user = QMUtilities::computerUserID();
    const auto idFor = [&user](double value) {
        return QStringLiteral("%1-%2").arg(user).arg(value, 0, 'f', 0);
    };
    // Within one centisecond the next free one is taken instead of waiting.
    while (setWithUniqueID(idFor(centiseconds))) {
        centiseconds += 1.0;
    }
    const QString id = idFor(centiseconds);
    Logger::logWithLevel(Logger::Trace, "id = %@", id);
    return id;
}

void SetStorage::giveLoadedSetsTheirIDs() {
    // Sets the core made (its imports, its demo data) arrive without an
    // external ID, or with one that reading their rules made on demand. Each
    // keeps it from now on: stored at once, so that the next start reads the
    // same ID back, lookups by ID keep working and the expansion counts stay
    // in one file. The record of a large set costs the core what its rules
    // cost (a second and more for 100,000 rules after an import), so the
    // records go to the store beside the start, not before the first
    // expansion; every later write waits for them.
    QList<AbbreviationSetPtr> toStore;
    for (const AbbreviationSetPtr& set : list_) {
        if (set->isHeader()) {
            continue;
        }
        if (set->uniqueIDIfPresent().isEmpty()) {
            set->setUniqueID(makeUniqueSetID());
            dropCaches();
        } else if (!set->uniqueIDNeedsSaving()) {
            continue;
        }
        toStore.append(set);
    }
    if (saveRecordsBesideTheMainThread(toStore)) {
        return;
    }
    for (const AbbreviationSetPtr& set : toStore) {
        saveImmediately(*set, QStringLiteral("unique ID"));
    }
}

void SetStorage::noteSetOrigins() {
    // Before anything can expand from the new list: sets that another host
    // wrote into a synced folder since the last look are recorded as foreign,
    // and the trust reads what other programs recorded meanwhile.
    const RuleModelServices& services = RuleModelServices::current();
    const QString localHost = services.hostUUID ? services.hostUUID() : QString();
    QList<std::pair<QString, QString>> setsAndHosts;
    setsAndHosts.reserve(list_.size());
    for (const AbbreviationSetPtr& set : list_) {
        if (!set->isHeader() && !set->uuid().isEmpty()) {
            setsAndHosts.append({set->uuid(), set->hostUuid()});
        }
    }
    SetTrust::noteLoadedSets(setsAndHosts, localHost);
}

bool SetStorage::fixUniqueSetID(AbbreviationSet& set) {
    const AbbreviationSetPtr other = setWithUniqueID(set.uniqueIDIfPresent());
    if (!other || other.get() == &set) {
        return false;
    }
    Logger::logWithLevel(Logger::Trace, "New set %@ has a conflicting ID; assigning a new ID",
                         set.uuid());
    set.setUniqueID(makeUniqueSetID());
    set.setUuid(QUuid::createUuid().toString(QUuid::WithoutBraces));
    if (set.isSubscribed()) {
        set.setSubscriptionUuid(QUuid::createUuid().toString(QUuid::WithoutBraces));
    }
    set.save(QStringLiteral("fixUniqueSetID"));
    return true;
}
