#pragma once
// What happens to the identities of a set and its rules when a subscribed set
// is replaced by a newer edition (reconcile), when its external ID changes
// (rekey), when a subscription becomes a set of this machine (detach), when a
// copy needs fresh identities (renew), plus the disabled (struck-through)
// rules that survive a re-import.
//
// Identities that arrive in a file or from a server are not trusted: a
// crafted edition could carry the UUIDs of the user's own rules with time
// stamps in the future and so replace them. secureIncomingIdentities clamps
// the time stamps and re-keys every UUID the core holds for another set, and
// the stale rules answered by reconciliation are only rules stored under the
// replaced edition's own set.
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

#include <functional>

#include "model/Abbreviation.h"
#include "model/AbbreviationSet.h"

namespace PublisherIdentity {

// What these operations need from the core and the set list; the storage
// bridge and the set list fill it, tests install fakes.
struct Services {
    // The stored rules of a set that are not deleted (the core's view).
    std::function<QList<AbbreviationPtr>(AbbreviationSet& set)> loadSetRules;
    // For every record the core stores (set, subscription or rule), its UUID
    // in lower case and the UUID of the set it belongs to (a set belongs to
    // itself). Not installed: the core's loaded sets are asked.
    std::function<QHash<QString, QString>()> storedOwnerSets;
    // A new external set ID.
    std::function<QString()> makeUniqueSetID;
    // Announces an own change to the directory watching.
    std::function<void(const QString& reason)> willChange;
    // Stores the set record and its rules marked for saving; true when the
    // core confirmed them.
    std::function<bool(AbbreviationSet& set)> saveSetAndRules;
    // Tombstones the set stored under the UUID and the listed rules.
    std::function<bool(const QString& setUuid, const QList<AbbreviationPtr>& rules)>
        tombstoneSetAndRules;
    std::function<QDateTime()> now;
};
void install(Services services);
const Services& current();

// A new random UUID in the application's text form (36 lower-case characters).
QString randomUUID();

// Gives the rules of `incoming` (the new edition) the identities of the rules
// of `previous` (the edition it replaces) with the same abbreviation, and
// answers the previous rules left over that derive from the publisher and
// belong to the previous set; the caller tombstones them. A UUID another
// incoming rule carries is never adopted, and duplicate UUIDs among the
// incoming rules are re-keyed at the end, so no two rules share an identity.
QList<AbbreviationPtr> reconcileRuleIdentitiesFromSet(AbbreviationSet& incoming,
                                                      AbbreviationSet* previous);

// Every rule gets a new UUID after the set's unique ID changed from
// previousID: derived again from the new ID where it was derived from the
// old one, random otherwise.
void rekeyRulesFromUniqueID(AbbreviationSet& set, const QString& previousID);

// Turns a subscribed set into a set of this machine with fresh identities.
// The new records are stored first and the old ones tombstoned only after the
// core confirmed them, so a quit in between never loses the set. False when
// the new records were not stored (the old ones are then left alone).
bool detachIdentityFromPublisher(AbbreviationSet& set);

// New random UUIDs for the set, its subscription (when subscribed) and every
// rule; nothing else changes.
void renewAllUUIDs(AbbreviationSet& set);

// Disables every rule whose abbreviation is disabled in the previous set.
void copyStrikeThroughFromSet(AbbreviationSet& set, const AbbreviationSet& previous);
// Deletes the disabled rules; answers how many.
qsizetype removeStrikeThroughItems(AbbreviationSet& set);

// For a set that arrived from a file or a server: time stamps later than now
// become now, and the set's UUID, its subscription UUID and each rule's UUID
// that the core holds for another set than `ownSetUuid` (the set this import
// replaces, empty for a new set) are replaced by random ones, as are UUIDs
// that occur twice. Answers the number of identities replaced.
qsizetype secureIncomingIdentities(AbbreviationSet& set, const QString& ownSetUuid);

}  // namespace PublisherIdentity
