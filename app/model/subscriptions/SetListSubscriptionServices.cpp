#include "model/subscriptions/SetListSubscriptionServices.h"

#include "foundation/LWDefaults.h"
#include "foundation/Logger.h"
#include "model/SetTrust.h"
#include "model/setfiles/SetPublishing.h"
#include "model/setlist/SetStorage.h"
#include "model/subscriptions/SubscriptionTrust.h"

namespace SetListSubscriptions {

void setSaved(const AbbreviationSet& set) {
    SubscriptionSchedule::shared().dropNextSubscriptionCheckDate(set);
    if (PublicationSettings::isPublished(set)) {
        SetPublisher::shared().addToPublishedSetsPending(set);
    }
}

void setsDeleted(const QList<AbbreviationSetPtr>& sets) {
    for (const AbbreviationSetPtr& set : sets) {
        SubscriptionSchedule::shared().forgetSet(*set);
        if (!set->uuid().isEmpty()) {
            SetTrust::forgetSet(set->uuid());
        }
    }
}

void setsLeavingList(const QList<AbbreviationSet*>& sets) {
    for (AbbreviationSet* set : sets) {
        if (set != nullptr) {
            SubscriptionSchedule::shared().forgetSet(*set);
        }
    }
}

namespace {

bool hasEditionStamps(const AbbreviationSet& set) {
    return set.optionForKey(AbbreviationSet::editionKey).isValid() ||
           set.optionForKey(AbbreviationSet::serverStampKey).isValid();
}

// The edition's options over the set's own: the subscriber's state (check
// interval, pause, failures) stays; the publisher's options and the
// download's own keys come from the edition, and those it left out go.
QVariantMap mergedOptions(const AbbreviationSet& kept, const AbbreviationSet& edition) {
    QVariantMap options = kept.setOptions();
    const QVariantMap incoming = edition.setOptions();
    for (auto it = incoming.constBegin(); it != incoming.constEnd(); ++it) {
        options.insert(it.key(), it.value());
    }
    for (const QString& key : {AbbreviationSet::subscribeKey, AbbreviationSet::editionKey,
                               AbbreviationSet::serverStampKey}) {
        if (!incoming.value(key).isValid()) {
            options.remove(key);
        }
    }
    return options;
}

}  // namespace

qsizetype afterSetsLoaded(SetStorage& storage) {
    const QList<AbbreviationSet*> sets = storage.setsWithoutHeaders();
    QList<AbbreviationSet*> stamped;
    for (AbbreviationSet* set : sets) {
        if (set->isSubscribed() && hasEditionStamps(*set)) {
            stamped.append(set);
        }
    }
    const qsizetype cleared = SubscriptionState::resetSubscriptionEditionStampsOnce(sets);
    // The stamps were cleared in memory only: without a save the next load
    // would read them back and the full import would never happen.
    for (AbbreviationSet* set : stamped) {
        if (!hasEditionStamps(*set)) {
            storage.saveSet(*set, QStringLiteral("edition stamps reset"), nullptr);
        }
    }
    return cleared;
}

QStringList expansionTexts(const AbbreviationSet& set) {
    QStringList texts;
    texts.reserve(set.count());
    for (const AbbreviationPtr& rule : set.list()) {
        texts.append(rule->expansionString());
    }
    return texts;
}

bool applyDownloadResult(SetStorage& storage, AbbreviationSet& subscribed,
                         const SubscriptionDownload::Result& result) {
    SubscriptionSchedule& schedule = SubscriptionSchedule::shared();
    using Outcome = SubscriptionDownload::Result::Outcome;
    if (result.outcome == Outcome::Failed || (result.outcome == Outcome::Updated && !result.set)) {
        schedule.rememberSubscriptionError(
            subscribed, result.error.isEmpty() ? QStringLiteral("the update brought no set") : result.error);
        return false;
    }
    if (result.outcome == Outcome::Unchanged) {
        schedule.rememberSubscriptionError(subscribed, QString());
        return false;
    }
    if (!storage.sharedSet(&subscribed)) {
        Logger::logWithLevel(Logger::Warning, "subscribed set %@ left the set list before its update arrived",
                             subscribed.uuid());
        return false;
    }
    // What the set still holds goes first, so that the edition's save starts
    // from the stored state.
    if (!storage.saveImmediatelyIfNeeded(subscribed)) {
        schedule.rememberSubscriptionError(subscribed, QStringLiteral("the set could not be stored"));
        return false;
    }
    AbbreviationSet& edition = *result.set;
    // The set object of the list stays (its identity, place, rank and
    // assignments are the subscriber's); it takes the edition's rules and options.
    subscribed.setSetOptions(mergedOptions(subscribed, edition));
    const QList<AbbreviationPtr> rules = edition.list();
    subscribed.setList(rules);
    for (const AbbreviationPtr& rule : rules) {
        // Marking a rule for saving takes its time stamp as the base; a rule
        // that took a stored rule's identity keeps that rule's time stamp as
        // its base, or the store refuses the save as a stale change.
        const QDateTime base = rule->baseTimestamp();
        rule->setContainingSet(&subscribed);
        rule->setMustSave(true);
        if (base.isValid()) {
            rule->setBaseTimestamp(base);
        }
    }
    subscribed.setupPrefixesAndSuffixes();
    if (!storage.saveImmediately(subscribed, QStringLiteral("subscription update"))) {
        Logger::logWithLevel(Logger::Error, "new edition of subscribed set %@ kept for a later save",
                             subscribed.uuid());
    }
    if (!result.staleRules.isEmpty()) {
        Logger::logWithLevel(Logger::Warning, "QUILLMATE-1649: tombstoning %@ stale rules of subscribed set %@",
                             result.staleRules.size(), subscribed.uuid());
        storage.deleteRules(subscribed, result.staleRules);
    }
    storage.invalidateSetOverlapsFromSet(subscribed);
    if (SetTrust::subscriptionUpdated(subscribed.uuid(), expansionTexts(subscribed))) {
        Logger::logWithLevel(Logger::Warning, "subscribed set %@: its code changed, permission withdrawn",
                             subscribed.uuid());
    }
    schedule.rememberSubscriptionError(subscribed, QString());
    return true;
}

void downloadSubscription(const QUrl& url, AbbreviationSet& set) {
    SetStorage* storage = SetStorage::shared();
    const AbbreviationSetPtr held = storage != nullptr ? storage->sharedSet(&set) : nullptr;
    if (!held) {
        Logger::logWithLevel(Logger::Warning, "subscription check of a set outside the set list skipped");
        return;
    }
    SubscriptionDownload::start(held, url, SubscriptionDownload::policyForSubscription(set),
                                [held](const SubscriptionDownload::Result& result) {
                                    SetStorage* current = SetStorage::shared();
                                    if (current == nullptr || !current->sharedSet(held.get())) {
                                        Logger::logWithLevel(Logger::Warning,
                                                             "subscribed set %@ left the set list during its "
                                                             "update; the update is dropped",
                                                             held->uuid());
                                        return;
                                    }
                                    applyDownloadResult(*current, *held, result);
                                });
}

SubscriptionSchedule::Services scheduleServices(SubscriptionSchedule::Services given) {
    if (!given.importFromURL) {
        given.importFromURL = [](const QUrl& url, AbbreviationSet& set) { downloadSubscription(url, set); };
    }
    if (!given.verboseLog) {
        given.verboseLog = [] { return LWDefaults::userDefaults().boolForKey(QStringLiteral("pubsublog")); };
    }
    return given;
}

void installTrustHooks() {
    SubscriptionTrust::Hooks hooks;
    hooks.recordSetOrigin = [](const QString& setUuid, SubscriptionTrust::SetOrigin origin) {
        SetOrigin recorded = SetOrigin::createdHere;
        if (origin == SubscriptionTrust::SetOrigin::Imported) {
            recorded = SetOrigin::imported;
        } else if (origin == SubscriptionTrust::SetOrigin::Subscribed) {
            recorded = SetOrigin::subscribed;
        }
        // Each edition of a subscription names its origin again; recording it
        // anew would take back the user's permission even when no code changed
        // (changed code withdraws it on its own road). An import into a set
        // brings new rules, so it always starts the set over as untrusted.
        const std::optional<SetTrustRecord> existing = SetTrust::recordForSet(setUuid);
        if (existing && existing->origin == recorded && recorded == SetOrigin::subscribed) {
            return;
        }
        SetTrust::recordOrigin(setUuid, recorded);
    };
    hooks.subscriptionScriptTextChanged = [](const QString& setUuid) { SetTrust::withdrawPermission(setUuid); };
    SubscriptionTrust::installHooks(std::move(hooks));
}

}  // namespace SetListSubscriptions

SetSaveAnswer ObservedSetListStore::saveSet(const AbbreviationSet& set, const QList<AbbreviationPtr>& rules) {
    SetSaveAnswer answer = inner_->saveSet(set, rules);
    if (answer.confirmed) {
        SetListSubscriptions::setSaved(set);
    }
    return answer;
}

SetSaveAnswer ObservedSetListStore::deleteSets(const QList<AbbreviationSetPtr>& sets, bool toTrash,
                                               bool tombstoneRules) {
    SetSaveAnswer answer = inner_->deleteSets(sets, toTrash, tombstoneRules);
    if (answer.confirmed) {
        SetListSubscriptions::setsDeleted(sets);
    }
    return answer;
}
