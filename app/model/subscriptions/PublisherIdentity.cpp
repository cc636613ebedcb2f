#include "model/subscriptions/PublisherIdentity.h"

#include <QHash>
#include <QSet>
#include <QUuid>

#include "foundation/Logger.h"
#include "model/RuleModelServices.h"
#include "model/storage/QMCore.h"

namespace PublisherIdentity {
namespace {

Services& installed() {
    static Services services;
    return services;
}

// Tombstones through the storage bridge: a stand-in set and stand-in rules
// that carry only the old identities.
bool tombstoneThroughCore(const QString& setUuid, const QList<AbbreviationPtr>& rules) {
    auto old = std::make_shared<AbbreviationSet>();
    old->setUuid(setUuid);
    QList<AbbreviationPtr> doomed;
    for (const AbbreviationPtr& rule : rules) {
        AbbreviationPtr standIn = Abbreviation::create();
        standIn->setUuid(rule->uuid());
        standIn->setAbbreviation(rule->abbreviation());
        standIn->setContainingSetTemporarily(old.get());
        doomed.append(standIn);
    }
    bool stored = true;
    if (!doomed.isEmpty()) {
        stored = QMCore::deleteRules(doomed).stored;
    }
    return QMCore::deleteSetsToTrash({old.get()}, false).save.stored && stored;
}

QDateTime nowTime() {
    const Services& services = current();
    return services.now ? services.now() : QDateTime::currentDateTimeUtc();
}

QString hostUUID() { return RuleModelServices::current().hostUUID(); }

bool isEarlier(const QDateTime& a, const QDateTime& b) { return a.isValid() && b.isValid() && a < b; }

// Keeps the first rule of each UUID; later carriers of a UUID get a random one.
qsizetype rekeyDuplicates(AbbreviationSet& set, QSet<QString>& seen) {
    qsizetype replaced = 0;
    for (const AbbreviationPtr& rule : set.list()) {
        if (rule->uuid().isEmpty()) {
            continue;
        }
        const QString key = rule->uuid().toLower();
        if (seen.contains(key)) {
            rule->setUuid(randomUUID());
            rule->setMustSave(true);
            ++replaced;
        }
        seen.insert(rule->uuid().toLower());
    }
    return replaced;
}

// Drops the set's rules-by-UUID map, so that it is rebuilt from the list.
void forgetUuidMap(AbbreviationSet& set) { set.setList(set.list()); }

}  // namespace

void install(Services services) { installed() = std::move(services); }

const Services& current() {
    Services& services = installed();
    if (!services.loadSetRules) {
        services.loadSetRules = [](AbbreviationSet& set) { return QMCore::loadSetRules(set); };
    }
    if (!services.makeUniqueSetID) {
        services.makeUniqueSetID = [] { return RuleModelServices::current().makeUniqueSetID(); };
    }
    if (!services.willChange) {
        services.willChange = [](const QString& reason) {
            RuleModelServices::current().willChange(reason);
        };
    }
    if (!services.saveSetAndRules) {
        services.saveSetAndRules = [](AbbreviationSet& set) {
            return QMCore::saveChangedSet(set).stored;
        };
    }
    if (!services.storedOwnerSets) {
        services.storedOwnerSets = [] {
            QHash<QString, QString> owners;
            for (const AbbreviationSetPtr& stored : QMCore::loadSets()) {
                const QString owner = stored->uuid().toLower();
                if (owner.isEmpty()) {
                    continue;
                }
                owners.insert(owner, owner);
                if (!stored->subscriptionUuid().isEmpty()) {
                    owners.insert(stored->subscriptionUuid().toLower(), owner);
                }
                for (const AbbreviationPtr& rule : stored->list()) {
                    if (!rule->uuid().isEmpty()) {
                        owners.insert(rule->uuid().toLower(), owner);
                    }
                }
            }
            return owners;
        };
    }
    if (!services.tombstoneSetAndRules) {
        services.tombstoneSetAndRules = tombstoneThroughCore;
    }
    return services;
}

QString randomUUID() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower(); }

QList<AbbreviationPtr> reconcileRuleIdentitiesFromSet(AbbreviationSet& incoming,
                                                      AbbreviationSet* previous) {
    if (previous == nullptr) {
        return {};
    }
    const Services& services = current();

    // The previous edition's rules by UUID, in the order they were met.
    QHash<QString, AbbreviationPtr> local;
    QStringList localOrder;
    const auto enter = [&](const AbbreviationPtr& rule) {
        if (!rule || rule->uuid().isEmpty()) {
            return;
        }
        const QString key = rule->uuid().toLower();
        if (!local.contains(key)) {
            localOrder.append(key);
        }
        local.insert(key, rule);
    };
    qsizetype fromCore = 0;
    if (!previous->uuid().isEmpty()) {
        for (const AbbreviationPtr& rule : services.loadSetRules(*previous)) {
            if (rule && !rule->uuid().isEmpty()) {
                ++fromCore;
            }
            enter(rule);
        }
    }
    for (const AbbreviationPtr& rule : previous->list()) {
        enter(rule);
    }

    // One candidate per abbreviation: enabled before disabled, then the
    // earliest time stamp; a rule without time stamp never displaces one.
    QHash<QString, AbbreviationPtr> candidates;
    for (const QString& key : localOrder) {
        const AbbreviationPtr& rule = local[key];
        if (rule->abbreviation().isEmpty()) {
            continue;
        }
        auto found = candidates.find(rule->abbreviation());
        if (found == candidates.end()) {
            candidates.insert(rule->abbreviation(), rule);
            continue;
        }
        const AbbreviationPtr& candidate = found.value();
        if (candidate->isStrikeThrough() == rule->isStrikeThrough()) {
            const bool displaces = rule->timestamp().isValid() &&
                                   (!candidate->timestamp().isValid() ||
                                    isEarlier(rule->timestamp(), candidate->timestamp()));
            if (displaces) {
                found.value() = rule;
            }
        } else if (!rule->isStrikeThrough()) {
            found.value() = rule;
        }
    }

    // How many incoming rules carry each UUID: a UUID that another incoming
    // rule carries must not be adopted, or two rules would share it.
    QHash<QString, int> carried;
    for (const AbbreviationPtr& rule : incoming.list()) {
        if (!rule->uuid().isEmpty()) {
            ++carried[rule->uuid().toLower()];
        }
    }

    const QDateTime now = nowTime();
    const QString host = hostUUID();
    QSet<QString> adopted;
    qsizetype adoptions = 0;
    for (const AbbreviationPtr& rule : incoming.list()) {
        if (rule->abbreviation().isEmpty()) {
            continue;
        }
        auto found = candidates.find(rule->abbreviation());
        if (found == candidates.end()) {
            continue;
        }
        const AbbreviationPtr candidate = found.value();
        const QString candidateKey = candidate->uuid().toLower();
        const QString ownKey = rule->uuid().toLower();
        if (candidateKey != ownKey && carried.value(candidateKey) > 0) {
            continue;  // another incoming rule (e.g. a renamed one) carries it
        }
        candidates.erase(found);
        adopted.insert(candidateKey);
        if (!ownKey.isEmpty()) {
            --carried[ownKey];
        }
        ++carried[candidateKey];
        rule->setUuid(candidate->uuid());
        rule->setHostUuid(host);
        rule->setBaseTimestamp(candidate->timestamp());
        rule->setTimestamp(now);
        ++adoptions;
    }

    QSet<QString> seen;
    rekeyDuplicates(incoming, seen);
    forgetUuidMap(incoming);

    // Stale: previous rules whose identity no incoming rule took over, that
    // derive from the publisher and that the core keeps under the previous set.
    QHash<QString, QString> owners;
    if (services.storedOwnerSets) {
        owners = services.storedOwnerSets();
    }
    QList<AbbreviationPtr> stale;
    for (const QString& key : localOrder) {
        const AbbreviationPtr& rule = local[key];
        if (adopted.contains(key) || seen.contains(key)) {
            continue;
        }
        if (!rule->hasPublisherDerivedIdentityForSetIDSetNameOrPublishedName(
                previous->uniqueIDIfPresent(), previous->visibleName(), incoming.visibleName())) {
            continue;
        }
        const QString owner = owners.value(key);
        if (!owner.isEmpty() && owner.compare(previous->uuid(), Qt::CaseInsensitive) != 0) {
            continue;  // stored under another set: never this edition's to delete
        }
        stale.append(rule);
    }
    Logger::logWithLevel(Logger::Warning,
                         "QUILLMATE-1649 reconcile '%@': %@ incoming, %@ local (%@ from Core, %@ "
                         "merged), %@ adopted, %@ stale to tombstone",
                         incoming.uuid(), incoming.count(), local.size(), fromCore,
                         previous->count(), adoptions, stale.size());
    return stale;
}

void rekeyRulesFromUniqueID(AbbreviationSet& set, const QString& previousID) {
    const QString newID = set.uniqueIDIfPresent();
    if (newID.isEmpty() || previousID.isEmpty() || newID == previousID) {
        return;
    }
    const auto& uuidFromKey = RuleModelServices::current().uuidFromKey;
    QSet<QString> used;
    qsizetype derived = 0;
    for (const AbbreviationPtr& rule : set.list()) {
        QString uuid;
        if (rule->hasPublisherDerivedIdentityForSetIDSetNameOrPublishedName(
                previousID, set.visibleName(), QString())) {
            const QString candidate =
                uuidFromKey(QStringList{newID, set.visibleName(), rule->abbreviation()}.join(
                                QLatin1Char('/')))
                    .toLower();
            if (!candidate.isEmpty() && !used.contains(candidate)) {
                uuid = candidate;
                ++derived;
            }
        }
        if (uuid.isEmpty()) {
            uuid = randomUUID();
        }
        rule->setUuid(uuid);
        used.insert(uuid);
        rule->setMustSave(true);
    }
    forgetUuidMap(set);
    Logger::logWithLevel(Logger::Warning,
                         "QUILLMATE-1728 rekey '%@': %@ rules (%@ re-derived, %@ random), uniqueID "
                         "%@ -> %@",
                         set.uuid(), set.count(), derived, set.count() - derived, previousID,
                         newID);
}

bool detachIdentityFromPublisher(AbbreviationSet& set) {
    const Services& services = current();
    const QString oldID = set.uniqueIDIfPresent();
    const QString oldUuid = set.uuid();
    QList<AbbreviationPtr> oldRules;
    for (const AbbreviationPtr& rule : set.list()) {
        AbbreviationPtr standIn = Abbreviation::create();
        standIn->setUuid(rule->uuid());
        standIn->setAbbreviation(rule->abbreviation());
        oldRules.append(standIn);
    }
    services.willChange(QStringLiteral("detachIdentityFromPublisher"));

    if (const std::optional<QVariantMap> cleaned = set.cleanOptions()) {
        set.setSetOptions(*cleaned);
    }
    set.setUniqueID(services.makeUniqueSetID());
    set.setUuid(randomUUID());
    set.setSubscriptionUuid(QString());
    const QDateTime now = nowTime();
    const QString host = hostUUID();
    for (const AbbreviationPtr& rule : set.list()) {
        rule->setUuid(randomUUID());
        rule->setHostUuid(host);
        rule->setTimestamp(now);
        rule->setMustSave(true);
    }
    forgetUuidMap(set);
    Logger::logWithLevel(Logger::Warning,
                         "QUILLMATE-1722 detach '%@': %@ rules re-keyed; set %@ -> %@, uniqueID %@ "
                         "-> %@",
                         set.uuid(), set.count(), oldUuid, set.uuid(), oldID,
                         set.uniqueIDIfPresent());

    // The new records first: until they are stored, the old ones stay.
    if (!services.saveSetAndRules(set)) {
        Logger::logWithLevel(Logger::Error,
                             "detach '%@': the new records were not stored; the subscribed set %@ "
                             "is kept",
                             set.uuid(), oldUuid);
        return false;
    }
    if (!oldUuid.isEmpty()) {
        services.tombstoneSetAndRules(oldUuid, oldRules);
    }
    return true;
}

void renewAllUUIDs(AbbreviationSet& set) {
    set.setUuid(randomUUID());
    if (set.isSubscribed()) {
        set.setSubscriptionUuid(randomUUID());
    }
    for (const AbbreviationPtr& rule : set.list()) {
        rule->setUuid(randomUUID());
    }
    forgetUuidMap(set);
}

void copyStrikeThroughFromSet(AbbreviationSet& set, const AbbreviationSet& previous) {
    QSet<QString> disabled;
    for (const AbbreviationPtr& rule : previous.list()) {
        if (rule->isStrikeThrough()) {
            disabled.insert(rule->abbreviation());
        }
    }
    if (disabled.isEmpty()) {
        return;
    }
    for (const AbbreviationPtr& rule : set.list()) {
        if (disabled.contains(rule->abbreviation())) {
            rule->setStrikeThrough(true);
        }
    }
}

qsizetype removeStrikeThroughItems(AbbreviationSet& set) {
    QList<AbbreviationPtr> doomed;
    for (const AbbreviationPtr& rule : set.list()) {
        if (rule->isStrikeThrough()) {
            doomed.append(rule);
        }
    }
    return doomed.isEmpty() ? 0 : set.deleteAbbreviations(doomed);
}

qsizetype secureIncomingIdentities(AbbreviationSet& set, const QString& ownSetUuid) {
    const Services& services = current();
    const QDateTime now = nowTime();
    QHash<QString, QString> owners;
    if (services.storedOwnerSets) {
        owners = services.storedOwnerSets();
    }
    const auto foreign = [&](const QString& uuid) {
        const QString owner = owners.value(uuid.toLower());
        return !owner.isEmpty() && owner.compare(ownSetUuid, Qt::CaseInsensitive) != 0;
    };
    qsizetype replaced = 0;
    if (!set.uuid().isEmpty() && foreign(set.uuid())) {
        set.setUuid(randomUUID());
        ++replaced;
    }
    if (!set.subscriptionUuid().isEmpty() && foreign(set.subscriptionUuid())) {
        set.setSubscriptionUuid(randomUUID());
        ++replaced;
    }
    QSet<QString> seen;
    if (!set.uuid().isEmpty()) {
        seen.insert(set.uuid().toLower());
    }
    for (const AbbreviationPtr& rule : set.list()) {
        if (!rule->uuid().isEmpty() && foreign(rule->uuid())) {
            rule->setUuid(randomUUID());
            rule->setMustSave(true);
            ++replaced;
        }
    }
    replaced += rekeyDuplicates(set, seen);
    forgetUuidMap(set);

    // After the re-keying, which stamps the rules it marks for saving.
    const auto clamp = [&now](const QDateTime& time) { return time.isValid() && time > now; };
    if (clamp(set.timestamp())) {
        set.setTimestamp(now);
    }
    if (clamp(set.baseTimestamp())) {
        set.setBaseTimestamp(now);
    }
    for (const AbbreviationPtr& rule : set.list()) {
        if (clamp(rule->timestamp())) {
            rule->setTimestamp(now);
        }
        if (clamp(rule->baseTimestamp())) {
            rule->setBaseTimestamp(now);
        }
    }

    if (replaced > 0) {
        Logger::logWithLevel(Logger::Warning,
                             "incoming set %@: %@ identities held by other sets were replaced",
                             set.uuid(), replaced);
    }
    return replaced;
}

}  // namespace PublisherIdentity
