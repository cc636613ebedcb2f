// The debounced saving of sets: a change starts (or restarts) the set's
// timer; 6 s after the last change (12 s after one that left a rule's
// abbreviation empty) the set record and its marked rules go to the store in
// one partial save. The base time stamp is the set's time stamp before the
// first change of the burst. A refused save keeps every mark and the set
// stays dirty, to be tried again.
#include <QUuid>

#include <utility>

#include "foundation/Logger.h"
#include "foundation/system/StartTrace.h"
#include "model/SetTrust.h"
#include "model/setlist/SetExpansionCounts.h"
#include "model/setlist/SetStorage.h"
#include "model/storage/StorageSaveRetry.h"

void SetStorage::startSaveTimer(AbbreviationSet& set, std::int64_t delayMs) {
    AbbreviationSet* target = &set;
    PendingSave pending;
    pending.dueMs = scheduler_->monotonicMs() + delayMs;
    pending.timer = scheduler_->startTimer(delayMs, [this, target] {
        // The timer is spent: the entry stays (the set is dirty) until written.
        const auto found = pendingSaves_.find(target);
        if (found != pendingSaves_.end()) {
            found.value().timer = 0;
        }
        doSave(*target);
    });
    pendingSaves_.insert(&set, pending);
}

void SetStorage::saveSet(AbbreviationSet& set, const QString& reason,
                         const Abbreviation* changedRule) {
    if (set.isHeader()) {
        return;
    }
    Logger::logWithLevel(Logger::Trace, "SAVE %@ (%@)", set.uuid(), reason);
    const std::int64_t delay = changedRule != nullptr && changedRule->abbreviation().isEmpty()
                                   ? emptyAbbreviationSaveDelayMs
                                   : saveDelayMs;
    const auto found = pendingSaves_.constFind(&set);
    if (found != pendingSaves_.constEnd()) {
        if (found.value().timer != 0) {
            scheduler_->cancelTimer(found.value().timer);
        }
    } else {
        // Idle to dirty: the base is the time stamp of the last saved state.
        set.setBaseTimestamp(set.timestamp());
    }
    // The core keeps the earlier of two records with the same time stamp: a
    // change in the millisecond of the last save must still come after it.
    QDateTime stamp = scheduler_->now();
    if (set.baseTimestamp().isValid() && stamp <= set.baseTimestamp()) {
        stamp = set.baseTimestamp().addMSecs(1);
    }
    set.setTimestamp(stamp);
    startSaveTimer(set, delay);
    // Every change of a rule or a set comes by here (an edited abbreviation
    // or expansion, a new option): the matcher's index over the rules is
    // out of date from now on, not only after the save.
    if (matcherFlush_) {
        matcherFlush_();
    }
}

bool SetStorage::hasPendingSave(const AbbreviationSet& set) const {
    return pendingSaves_.contains(&set);
}

void SetStorage::cancelPendingSave(AbbreviationSet& set) {
    const auto found = pendingSaves_.constFind(&set);
    if (found == pendingSaves_.constEnd()) {
        return;
    }
    if (found.value().timer != 0) {
        scheduler_->cancelTimer(found.value().timer);
    }
    pendingSaves_.erase(found);
}

bool SetStorage::saveImmediatelyIfNeeded(AbbreviationSet& set) {
    if (!hasPendingSave(set)) {
        return true;
    }
    return doSave(set);
}

QString SetStorage::writeRefusal() const {
    return store_->writeRefusal();
}

bool SetStorage::writesHeld() {
    if (!store_->holdsWrites()) {
        return false;
    }
    if (!writesAwaited_) {
        writesAwaited_ = true;
        Logger::logWithLevel(Logger::Info, "changes are held until the store lets writes go");
        store_->whenWritesGo([this, alive = std::weak_ptr<bool>(alive_)] {
            if (alive.expired()) {
                return;
            }
            writesAwaited_ = false;
            if (!flushPendingSaves()) {
                Logger::logWithLevel(Logger::Error,
                                     "a held change was not written; it stays marked");
            }
        });
    }
    return true;
}

bool SetStorage::writeHeldDeletions() {
    bool allWritten = true;
    if (!heldTombstones_.isEmpty()) {
        // A store that refuses them keeps them for its next write and the end.
        const QList<RuleTombstone> tombstones = std::exchange(heldTombstones_, {});
        const SetSaveAnswer answer = store_->writeTombstones(tombstones);
        if (answer.confirmed) {
            store_->updateCore();
        } else {
            Logger::logWithLevel(Logger::Error, "held tombstones of %@ rules refused: %@",
                                 tombstones.size(), answer.reason);
            allWritten = false;
        }
    }
    return allWritten;
}

bool SetStorage::saveImmediately(AbbreviationSet& set, const QString& reason) {
    saveSet(set, reason, nullptr);
    return saveImmediatelyIfNeeded(set);
}

bool SetStorage::saveRecordsBesideTheMainThread(const QList<AbbreviationSetPtr>& sets) {
    if (sets.isEmpty() || !setRecordsInWrite_.isEmpty()) {
        return false;
    }
    for (const AbbreviationSetPtr& set : sets) {
        // Only the set's own record: rules that still need their set or
        // identity, a pending save, and sets the subscriptions follow on
        // each save take the usual road.
        if (set->isSubscribed() || set->isPublished() || set->uuid().isEmpty() ||
            pendingSaves_.contains(set.get())) {
            return false;
        }
        for (const AbbreviationPtr& rule : set->list()) {
            if (rule->containingSet() != set.get() || !rule->hasUuid() || rule->isMustSaveSet()) {
                return false;
            }
        }
    }
    // As doSave: a missing external ID is given before the first write.
    for (const AbbreviationSetPtr& set : sets) {
        if (set->uniqueIDIfPresent().isEmpty()) {
            set->setUniqueID(makeUniqueSetID());
            dropCaches();
        }
    }
    // Stamped as saveSet stamps a change: the base is the stored state.
    QList<std::pair<QDateTime, QDateTime>> stamps;
    for (const AbbreviationSetPtr& set : sets) {
        stamps.append({set->timestamp(), set->baseTimestamp()});
        set->setBaseTimestamp(set->timestamp());
        QDateTime stamp = scheduler_->now();
        if (set->baseTimestamp().isValid() && stamp <= set->baseTimestamp()) {
            stamp = set->baseTimestamp().addMSecs(1);
        }
        set->setTimestamp(stamp);
    }
    willChange(QStringLiteral("doSave"));
    if (!store_->beginSetRecordsSave(sets)) {
        // Saved the usual way, from the state they had.
        for (qsizetype i = 0; i < sets.size(); ++i) {
            sets[i]->setTimestamp(stamps[i].first);
            sets[i]->setBaseTimestamp(stamps[i].second);
        }
        return false;
    }
    for (const AbbreviationSetPtr& set : sets) {
        setRecordsInWrite_.append(set);
    }
    setRecordsTimer_ = scheduler_->startTimer(setRecordsCheckMs, [this] {
        setRecordsTimer_ = 0;
        settleSetRecordsSave(false);
    });
    return true;
}

void SetStorage::settleSetRecordsSave(bool wait) {
    if (setRecordsInWrite_.isEmpty()) {
        return;
    }
    const std::optional<SetSaveAnswer> answer = store_->takeSetRecordsSaveAnswer(wait);
    if (!answer && !wait) {
        if (setRecordsTimer_ == 0) {
            setRecordsTimer_ = scheduler_->startTimer(setRecordsCheckMs, [this] {
                setRecordsTimer_ = 0;
                settleSetRecordsSave(false);
            });
        }
        return;
    }
    if (setRecordsTimer_ != 0) {
        scheduler_->cancelTimer(setRecordsTimer_);
        setRecordsTimer_ = 0;
    }
    const QList<std::weak_ptr<AbbreviationSet>> written = std::exchange(setRecordsInWrite_, {});
    const SetSaveAnswer result =
        answer.value_or(SetSaveAnswer::refuse(QStringLiteral("no answer")));
    for (const std::weak_ptr<AbbreviationSet>& weak : written) {
        const AbbreviationSetPtr set = weak.lock();
        if (!set) {
            continue;
        }
        if (result.confirmed) {
            saveRetry_->noteSuccess(set->uuid());
            continue;
        }
        // As a refused save: the base stays, and the record goes again
        // (with whatever else changed meanwhile).
        saveRetry_->noteFailure(set->uuid(), result.reason);
        if (!pendingSaves_.contains(set.get())) {
            const std::int64_t delay =
                StorageSaveRetry::delayAfterFailures(saveRetry_->failuresInARow(set->uuid()))
                    .count();
            Logger::logWithLevel(Logger::Error,
                                 "the ID of set %@ was refused, next try in %@ ms: %@", set->uuid(),
                                 delay, result.reason);
            startSaveTimer(*set, delay);
        }
    }
}

bool SetStorage::flushPendingSaves() {
    // Nothing goes while the store holds writes: not even the wait for the
    // sets' records, whose write waits for the store as well.
    const bool nothingToWrite = pendingSaves_.isEmpty() && heldTombstones_.isEmpty() &&
                                heldSetDeletions_.isEmpty() && setRecordsInWrite_.isEmpty();
    if (!nothingToWrite && writesHeld()) {
        return false;
    }
    // The sets' records written beside the start first: one they refused
    // is saved again with the others below.
    settleSetRecordsSave(true);
    // The rule deletions held go before the saves, as the deletions the
    // store refused earlier go before its next save.
    bool allWritten = writeHeldDeletions();
    // Writing may schedule nothing new, but copy the keys: doSave edits the map.
    const QList<const AbbreviationSet*> dirty = pendingSaves_.keys();
    for (const AbbreviationSet* set : dirty) {
        if (pendingSaves_.contains(set)) {
            allWritten = doSave(*const_cast<AbbreviationSet*>(set)) && allWritten;
        }
    }
    // Sets removed while writes were held, each after its own last save. A
    // deletion the store refuses stays with the store, as the rule deletions
    // above: sent again with its next write, and kept with the unsaved
    // changes at the end (asked again here, the set would go to the Trash
    // once more).
    for (const HeldSetDeletion& held : std::exchange(heldSetDeletions_, {})) {
        const SetSaveAnswer answer =
            store_->deleteSets({held.set}, held.toTrash, held.tombstoneRules);
        if (!answer.confirmed) {
            Logger::logWithLevel(Logger::Error, "held deletion of set %@ refused: %@",
                                 held.set->uuid(), answer.reason);
            allWritten = false;
            continue;
        }
        store_->updateCore();
    }
    return allWritten;
}

bool SetStorage::flushBeforeQuit() {
    const bool saved = flushPendingSaves();
    foundation::quitStamp("pending saves written");
    SetExpansionCounts::flushAllWrites();
    SetTrust::finishOriginWrites();
    foundation::quitStamp("counts and set origins written");
    return saved;
}

bool SetStorage::doSave(AbbreviationSet& set) {
    if (set.isHeader()) {
        return true;
    }
    // Kept dirty with its marks: written when the store lets writes go.
    if (writesHeld()) {
        return false;
    }
    Logger::logWithLevel(Logger::Debug, "save set %@", set.uuid());
    willChange(QStringLiteral("doSave"));
    // Missing identities are given before the first write (this write stores them).
    if (set.uniqueIDIfPresent().isEmpty()) {
        set.setUniqueID(makeUniqueSetID());
        dropCaches();
    }
    if (set.uuid().isEmpty()) {
        set.setUuid(QUuid::createUuid().toString(QUuid::WithoutBraces));
    }
    if (set.isSubscribed() && set.subscriptionUuid().isEmpty()) {
        set.setSubscriptionUuid(QUuid::createUuid().toString(QUuid::WithoutBraces));
    }
    if (set.isPublished()) {
        set.setOptionForKeyWithSaving(scheduler_->now(), AbbreviationSet::publicationDateKey, false);
    }
    // Only rules that still need their set or identity are touched: a save
    // of one changed rule in a large set stays a scan of marks.
    QList<AbbreviationPtr> changed;
    for (const AbbreviationPtr& rule : set.list()) {
        if (rule->containingSet() != &set || !rule->hasUuid()) {
            rule->setContainingSet(&set);
            set.setAbbreviationWithUUID(rule.get());
        }
        if (rule->isMustSaveSet()) {
            changed.append(rule);
        }
    }
    const SetSaveAnswer answer = store_->saveSet(set, changed);
    const auto found = pendingSaves_.constFind(&set);
    if (found != pendingSaves_.constEnd() && found.value().timer != 0) {
        scheduler_->cancelTimer(found.value().timer);
    }
    if (!answer.confirmed) {
        // The marks stay, the base stays: the next attempt sends the same
        // change, after a wait that grows while the refusals go on.
        saveRetry_->noteFailure(set.uuid(), answer.reason);
        const std::int64_t delay =
            StorageSaveRetry::delayAfterFailures(saveRetry_->failuresInARow(set.uuid())).count();
        Logger::logWithLevel(Logger::Error, "save of set %@ refused (%@ rules), next try in %@ ms: %@",
                             set.uuid(), changed.size(), delay, answer.reason);
        pendingSaves_.remove(&set);
        startSaveTimer(set, delay);
        return false;
    }
    saveRetry_->noteSuccess(set.uuid());
    // Only what was written loses its mark.
    for (const AbbreviationPtr& rule : changed) {
        rule->setMustSave(false);
    }
    if (!changed.isEmpty()) {
        store_->updateCore();
    }
    pendingSaves_.remove(&set);
    return true;
}

void SetStorage::deleteRules(AbbreviationSet& set, const QList<AbbreviationPtr>& rules) {
    if (rules.isEmpty()) {
        return;
    }
    willChange(QStringLiteral("deleteRules"));
    const QDateTime now = scheduler_->now();
    QList<RuleTombstone> tombstones;
    tombstones.reserve(rules.size());
    for (const AbbreviationPtr& rule : rules) {
        if (rule->uuid().isEmpty()) {
            continue;  // never stored
        }
        tombstones.append(RuleTombstone{rule->uuid(), set.uuid(), now, rule->timestamp(), rule});
    }
    if (tombstones.isEmpty()) {
        return;
    }
    if (writesHeld()) {
        heldTombstones_.append(tombstones);
        return;
    }
    const SetSaveAnswer answer = store_->writeTombstones(tombstones);
    if (!answer.confirmed) {
        Logger::logWithLevel(Logger::Error, "tombstones of %@ rules refused: %@", tombstones.size(),
                             answer.reason);
        return;
    }
    store_->updateCore();
}
