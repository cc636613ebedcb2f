#include "model/recovery/UnsavedChanges.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QSaveFile>
#include <QSet>
#include <QUuid>

#include <algorithm>
#include <utility>

#include "foundation/Logger.h"
#include "foundation/QMPaths.h"
#include "foundation/StartFile.h"
#include "model/Abbreviation.h"
#include "model/recovery/KeptChangesReader.h"
#include "model/setlist/SetStorage.h"
#include "model/storage/QMCore.h"
#include "model/storage/RuleJSON.h"
#include "model/storage/SetJSON.h"

namespace UnsavedChanges {

namespace {

const QString keptSetsKey = QStringLiteral("sets");
const QString keptRulesKey = QStringLiteral("rules");
const QString keptAtKey = QStringLiteral("kept_at");
const QString keptRefusedKey = QStringLiteral("refused");
const QString keptDeletionsKey = QStringLiteral("deletions");
const QString deletionArrayKey = QStringLiteral("array");
const QString deletionRecordKey = QStringLiteral("record");

// The most rules of a set restored in one save.
constexpr qsizetype restoreBatchRules = 5000;
// Expansions of this size and more are stored apart before their rules.
constexpr qsizetype restoreApartBytes = 64 * 1024;

QString recordUuidOf(const QJsonObject& record) {
    // A kept deletion is named by its tombstone.
    if (record.contains(deletionRecordKey)) {
        return record.value(deletionRecordKey).toObject().value(QStringLiteral("uuid")).toString();
    }
    return record.value(QStringLiteral("uuid")).toString();
}

QString recordTimestampOf(const QJsonObject& record) {
    if (record.contains(deletionRecordKey)) {
        return record.value(deletionRecordKey)
            .toObject()
            .value(QStringLiteral("timestamp"))
            .toString();
    }
    return record.value(QStringLiteral("timestamp")).toString();
}

// The records of both arrays by identity, the later of two with one identity
// winning unless it is older (the time-stamp texts sort as times do).
QJsonArray mergedRecords(const QJsonArray& earlier, const QJsonArray& later) {
    QStringList order;
    QHash<QString, QJsonObject> byUuid;
    for (const QJsonArray* records : {&earlier, &later}) {
        for (const QJsonValue& value : *records) {
            const QJsonObject record = value.toObject();
            const QString uuid = recordUuidOf(record);
            if (uuid.isEmpty()) {
                continue;
            }
            const auto found = byUuid.constFind(uuid);
            if (found == byUuid.constEnd()) {
                order.append(uuid);
                byUuid.insert(uuid, record);
            } else if (recordTimestampOf(record) >= recordTimestampOf(found.value())) {
                byUuid.insert(uuid, record);
            }
        }
    }
    QJsonArray merged;
    for (const QString& uuid : order) {
        merged.append(byUuid.value(uuid));
    }
    return merged;
}

bool isUuidText(const QString& text) {
    return text.size() == 36 && !QUuid::fromString(text).isNull();
}

bool isUuidText(const QJsonValue& value) {
    return isUuidText(value.toString());
}

const QString ruleRecordProblem = QStringLiteral("a rule record has no valid identity or set");

// Why a record is not of the shape keep() writes; empty when it is.
QString keptRecordProblem(KeptChangesReader::List list, const QJsonObject& record) {
    switch (list) {
        case KeptChangesReader::List::Sets:
            if (!isUuidText(record.value(QStringLiteral("uuid")))) {
                return QStringLiteral("a set record has no valid identity");
            }
            break;
        case KeptChangesReader::List::Rules:
            if (!isUuidText(record.value(QStringLiteral("uuid"))) ||
                !isUuidText(record.value(QStringLiteral("set_uuid")))) {
                return ruleRecordProblem;
            }
            break;
        case KeptChangesReader::List::Deletions: {
            static const QStringList deletionArrays = {
                QStringLiteral("rules"), QStringLiteral("sets"), QStringLiteral("subscriptions")};
            const QJsonObject tombstone = record.value(deletionRecordKey).toObject();
            if (!deletionArrays.contains(record.value(deletionArrayKey).toString()) ||
                !record.value(deletionRecordKey).isObject() ||
                !isUuidText(tombstone.value(QStringLiteral("uuid"))) ||
                tombstone.value(QStringLiteral("deleted")) != QJsonValue(true)) {
                return QStringLiteral("a deletion is not a deleted rule, set or subscription");
            }
            break;
        }
    }
    return {};
}

// The longest text of a rule's record held where the rules are only counted.
constexpr qsizetype keptCountedRuleText = 1024;

// Reads the file in pieces, each record checked before `take` has it; none
// (with `why`, empty when there is no file) when it cannot be read whole.
// With `takeRule`, the rules' records go to it as their members; it answers
// false to end the reading there (none, and `why` empty).
std::optional<KeptChangesReader::Outcome> readKeptRecords(
    const QString& path, QString& why,
    const std::function<void(KeptChangesReader::List, QJsonObject&&)>& take,
    qsizetype longestRuleText = -1,
    const std::function<bool(KeptChangesReader::KeptRule&&)>& takeRule = {}) {
    QFile file(path);
    // A FIFO in the file's place would hold this reader, and the quit that
    // waits for it, for ever: it is refused before a byte is read.
    if (StartFile::openForReading(path, maxFileBytes, file, &why) != StartFile::Opened::Open) {
        return std::nullopt;
    }
    const KeptChangesReader::Outcome outcome = KeptChangesReader::read(
        file, maxFileBytes, maxKeptAtLength,
        [&take](KeptChangesReader::List list, QJsonObject&& record, QString& problem) {
            problem = keptRecordProblem(list, record);
            if (!problem.isEmpty()) {
                return false;
            }
            take(list, std::move(record));
            return true;
        },
        longestRuleText,
        takeRule ? KeptChangesReader::TakeRule(
                       [&takeRule](KeptChangesReader::KeptRule&& rule, QString& problem) {
                           if (!isUuidText(rule.record.uuid) || !isUuidText(rule.setUuid)) {
                               problem = ruleRecordProblem;
                               return false;
                           }
                           return takeRule(std::move(rule));
                       })
                 : KeptChangesReader::TakeRule());
    if (!outcome.whole && outcome.problem.isEmpty()) {
        why.clear();
        return std::nullopt;
    }
    if (!outcome.whole) {
        why =
            outcome.ofShape
                ? QStringLiteral("the file is not a list of kept changes: %1").arg(outcome.problem)
                : outcome.problem;
        return std::nullopt;
    }
    return outcome;
}

std::optional<Kept> readKept(const QString& path, QString* error, bool leaveRules) {
    Kept kept;
    QString why;
    const std::optional<KeptChangesReader::Outcome> outcome = readKeptRecords(
        path, why,
        [&kept, leaveRules](KeptChangesReader::List list, QJsonObject&& record) {
            switch (list) {
                case KeptChangesReader::List::Sets:
                    kept.sets.append(std::move(record));
                    break;
                case KeptChangesReader::List::Rules:
                    if (leaveRules) {
                        ++kept.rulesLeftInFile;
                    } else {
                        kept.rules.append(std::move(record));
                    }
                    break;
                case KeptChangesReader::List::Deletions:
                    kept.deletions.append(std::move(record));
                    break;
            }
        },
        // Rules only counted are checked by their identities: their long
        // texts (expansions) are not held, nor a JSON object of each.
        leaveRules ? keptCountedRuleText : -1,
        leaveRules ? std::function<bool(KeptChangesReader::KeptRule &&)>(
                         [&kept](KeptChangesReader::KeptRule&&) {
                             ++kept.rulesLeftInFile;
                             return true;
                         })
                   : std::function<bool(KeptChangesReader::KeptRule &&)>());
    if (error != nullptr) {
        *error = why;
    }
    if (!outcome) {
        return std::nullopt;
    }
    kept.keptAt = outcome->keptAt;
    kept.refusedByStore = outcome->refusedByStore;
    if (kept.rulesLeftInFile > 0) {
        kept.file = path;
    }
    return kept;
}

}  // namespace

QString defaultPath() {
    return QMPaths::stateDirectory() + QStringLiteral("/Unsaved Changes/changes.json");
}

bool saveEverything(SetStorage& storage) {
    // The program ends: a store that refuses (held by another program) is
    // tried once, not once per set and record, and what it refuses goes to
    // the recovery file instead.
    QMCore::setEnding(true);
    bool saved = storage.flushBeforeQuit();
    if (QMCore::hasPendingTombstones()) {
        saved = QMCore::retryPendingTombstones().stored && saved;
    }
    return saved;
}

Kept collect(SetStorage& storage) {
    Kept kept;
    kept.keptAt = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
    if (!storage.hasList()) {
        return kept;
    }
    for (AbbreviationSet* set : storage.setsWithoutHeaders()) {
        QJsonArray rules;
        for (const AbbreviationPtr& rule : set->list()) {
            if (rule->isMustSaveSet()) {
                rules.append(RuleJSON::toJSONDictionary(*rule));
            }
        }
        if (rules.isEmpty() && !storage.hasPendingSave(*set)) {
            continue;
        }
        kept.sets.append(SetJSON::toSetJSONDictionary(*set));
        for (const QJsonValue& rule : rules) {
            kept.rules.append(rule);
        }
    }
    for (const auto& [array, record] : QMCore::pendingTombstoneRecords()) {
        kept.deletions.append(QJsonObject{{deletionArrayKey, array}, {deletionRecordKey, record}});
    }
    return kept;
}

bool keep(const Kept& kept, const QString& path, QString* error) {
    const QString folder = QFileInfo(path).path();
    if (!QMPaths::makePrivateDirectory(folder)) {
        *error = QStringLiteral("the folder %1 cannot be made").arg(folder);
        return false;
    }
    Kept merged = kept;
    QString unreadable;
    if (const std::optional<Kept> earlier = read(path, &unreadable)) {
        merged.sets = mergedRecords(earlier->sets, kept.sets);
        merged.rules = mergedRecords(earlier->rules, kept.rules);
        merged.deletions = mergedRecords(earlier->deletions, kept.deletions);
        // Refused once, the file stays offered as refused.
        merged.refusedByStore = earlier->refusedByStore || kept.refusedByStore;
    } else if (!unreadable.isEmpty()) {
        // A damaged earlier file is set aside, never written over.
        setAside(path);
    }
    const QJsonObject document{{keptAtKey, merged.keptAt},
                               {keptSetsKey, merged.sets},
                               {keptRulesKey, merged.rules},
                               {keptDeletionsKey, merged.deletions},
                               {keptRefusedKey, merged.refusedByStore}};
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(document).toJson()) < 0 ||
        !file.commit()) {
        *error = file.errorString();
        return false;
    }
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    Logger::logWithLevel(Logger::Warning,
                         "kept %@ unsaved rule(s) of %@ set(s) and %@ deletion(s) in %@",
                         merged.rules.size(), merged.sets.size(), merged.deletions.size(), path);
    return true;
}

std::optional<Kept> read(const QString& path, QString* error) {
    return readKept(path, error, false);
}

std::optional<Kept> readLeavingRules(const QString& path, QString* error) {
    return readKept(path, error, true);
}

QString setAside(const QString& path) {
    // Named by the time, and by a count when a file set aside within the
    // same millisecond already has that name (a rename never replaces it).
    const QString stem = path + QStringLiteral(".unreadable-") +
                         QString::number(QDateTime::currentMSecsSinceEpoch());
    for (int count = 0; count < 100; ++count) {
        const QString aside = count == 0 ? stem : stem + QStringLiteral("-%1").arg(count);
        if (!QFileInfo::exists(aside)) {
            return QFile::rename(path, aside) ? aside : QString();
        }
    }
    return {};
}

QString setAsideText(const QString& path, const QString& reason, const QString& setAsidePath) {
    if (setAsidePath.isEmpty()) {
        return QStringLiteral(
                   "The file of changes kept from the last run, \"%1\", cannot be read (%2) and "
                   "could not be moved aside. Nothing was restored from it.")
            .arg(path, reason);
    }
    return QStringLiteral(
               "The file of changes kept from the last run cannot be read (%1). It was set aside "
               "as \"%2\"; nothing was restored from it.")
        .arg(reason, setAsidePath);
}

std::optional<Kept> readForRestore(const QString& path, Restored& result) {
    QString error;
    std::optional<Kept> kept = readLeavingRules(path, &error);
    if (!kept) {
        if (error.isEmpty()) {
            result.error = QStringLiteral("no changes are kept");
        } else {
            const QString aside = setAside(path);
            Logger::logWithLevel(Logger::Warning,
                                 "the kept changes cannot be read (%@); set aside as %@", error,
                                 aside);
            result.error = setAsideText(path, error, aside);
        }
    }
    return kept;
}

namespace {

// Marks the restore as ended by the program's end.
void noteStopped(Restored& result) {
    if (result.stopped) {
        return;
    }
    result.stopped = true;
    result.refused = true;
    result.error = QStringLiteral(
        "the program ended before the restore was done; the rest is offered at the next start");
    Logger::logWithLevel(Logger::Info, "the restore of the kept changes stopped for the end");
}

}  // namespace

void restoreDeletions(const Kept& kept, Restored& result, std::stop_token stop) {
    QList<QPair<QString, QJsonObject>> tombstones;
    tombstones.reserve(kept.deletions.size());
    for (const QJsonValue& value : kept.deletions) {
        const QJsonObject deletion = value.toObject();
        const QString array = deletion.value(deletionArrayKey).toString();
        const QJsonObject record = deletion.value(deletionRecordKey).toObject();
        if (!array.isEmpty() && !recordUuidOf(record).isEmpty()) {
            tombstones.append({array, record});
        }
    }
    if (tombstones.isEmpty()) {
        return;
    }
    QMCore::TombstoneDelivery delivery = QMCore::deliverTombstones(tombstones, stop);
    result.deletions = delivery.stored;
    // A deletion the store refuses for what it holds would be sent at every
    // save and kept at every end: it is dropped instead. The user reads the
    // first reason; the others are alike.
    result.dropped = delivery.dropped.size();
    for (const auto& [uuid, reason] : delivery.dropped) {
        if (result.droppedReasons.size() >= maxDroppedReasons) {
            break;
        }
        result.droppedReasons.append(reason);
    }
    if (!delivery.refusedByStore.isEmpty()) {
        result.refused = true;
        result.error = delivery.failure.isEmpty() ? QStringLiteral("the store refused the deletions")
                                                  : delivery.failure;
        result.deletionsRefusedByStore = std::move(delivery.refusedByStore);
    }
    if (delivery.stopped) {
        noteStopped(result);
    }
}

void keepDeletionsRefusedByStore(Restored& result) {
    if (!result.deletionsRefusedByStore.isEmpty()) {
        QMCore::keepPendingTombstones(std::exchange(result.deletionsRefusedByStore, {}));
    }
}

QHash<QString, QString> idsForAddedSets(SetStorage& storage, const Kept& kept) {
    QSet<QString> listed;
    QSet<QString> taken;
    for (AbbreviationSet* set : storage.setsWithoutHeaders()) {
        listed.insert(set->uuid());
        taken.insert(set->uniqueIDIfPresent());
    }
    QHash<QString, QString> ids;
    for (const QJsonValue& value : kept.sets) {
        const QJsonObject record = value.toObject();
        const QString uuid = recordUuidOf(record);
        if (uuid.isEmpty() || listed.contains(uuid) ||
            !record.value(QStringLiteral("external_id")).toString().isEmpty()) {
            continue;
        }
        // The IDs count centiseconds: two made in one are told apart here.
        QString id = storage.makeUniqueSetID();
        for (int tries = 0; taken.contains(id) && tries < 1000; ++tries) {
            id = storage.makeUniqueSetID() + QLatin1Char('-') + QString::number(tries);
        }
        taken.insert(id);
        ids.insert(uuid, id);
    }
    return ids;
}

namespace {

// A rule's record held as a JSON object, as the reader gives rules.
KeptChangesReader::KeptRule keptRuleOf(const QJsonObject& object) {
    KeptChangesReader::KeptRule rule;
    rule.record = RuleJSON::recordOfJSONDictionary(object);
    rule.setUuid = object.value(QStringLiteral("set_uuid")).toString();
    if (rule.record.expansion) {
        rule.expansion = rule.record.expansion->toUtf8();
        rule.record.expansion.reset();
    }
    return rule;
}

// The expansion's bytes as its encoding gives them; none when the record has
// none, or they are not of their encoding (the rule is then made as if its
// record held no expansion).
std::optional<QByteArray> decodedExpansion(KeptChangesReader::KeptRule& rule) {
    std::optional<QByteArray> text = std::exchange(rule.expansion, std::nullopt);
    if (!text || !rule.record.expansionEncoding) {
        return std::nullopt;
    }
    const QString& encoding = *rule.record.expansionEncoding;
    if (encoding == QLatin1String("base64")) {
        // Decoded where it lies: an expansion of tens of MB is not copied.
        QByteArray::FromBase64Result decoded = QByteArray::fromBase64Encoding(
            std::move(*text), QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded) {
            Logger::logWithLevel(Logger::Warning, "expansion of rule %@ is not Base64",
                                 rule.record.uuid);
            return std::nullopt;
        }
        return std::move(decoded.decoded);
    }
    if (encoding == QLatin1String("binary")) {
        return text;
    }
    return std::nullopt;
}

// Whether a rule's expansion is stored apart as the bytes the record gives:
// a plain text, whose stored bytes are those (a picture or formatted text is
// stored as the rule writes it, which may differ).
bool storedApartAsGiven(const RuleJSON::RuleRecord& record, const QByteArray& expansion) {
    return expansion.size() >= restoreApartBytes &&
           (record.expansionType == QLatin1String("text/plain") ||
            record.expansionType == QLatin1String("text/html")) &&
           QByteArrayView(expansion).isValidUtf8();
}

// Large plain expansions waiting to be stored apart, together, before their
// rules' save; their rules are in the batch already, without the expansion.
struct ExpansionsApart {
    struct Waiting {
        qsizetype index;  // the rule's place in its batch
        RuleJSON::RuleRecord record;
    };
    QList<Waiting> rules;
    QList<QByteArray> contents;
    qsizetype bytes = 0;
    bool refused = false;  // the store refused them in this batch: not asked again
};

// The most bytes of expansions held waiting to be stored apart.
constexpr qsizetype restoreApartHeldBytes = 8 * 1024 * 1024;

// Stores the waiting expansions; their rules take the digests, or their
// expansions when the store refused them (the save then carries them).
void storeExpansionsApart(ExpansionsApart& apart, QList<AbbreviationPtr>& batch,
                          const SaveBlobs& saveBlobs, AbbreviationSet* set,
                          QStringList& storedShas) {
    if (apart.rules.isEmpty()) {
        return;
    }
    const std::optional<QStringList> shas =
        apart.refused ? std::nullopt : saveBlobs(apart.contents);
    const bool stored = shas && shas->size() == apart.rules.size();
    if (!stored && !apart.refused) {
        Logger::logWithLevel(Logger::Warning,
                             "the expansions of %@ rule(s) were not stored apart; each rule's "
                             "save carries its expansion",
                             apart.rules.size());
    }
    for (qsizetype i = 0; i < apart.rules.size(); ++i) {
        ExpansionsApart::Waiting& waiting = apart.rules[i];
        if (stored) {
            batch[waiting.index]->setStoredExpansionSha(shas->at(i));
            storedShas.append(shas->at(i));
        } else {
            waiting.record.expansionData = std::move(apart.contents[i]);
            batch[waiting.index] = RuleJSON::fromRecord(waiting.record, set);
        }
    }
    apart = ExpansionsApart();
    apart.refused = !stored;
}

// What the restore knows of one set whose records it gives back.
struct SetBeingRestored {
    AbbreviationSetPtr set;  // none: its rules cannot be given back
    bool added = false;      // the store has no such set
    bool stored = false;     // a batch of it was stored
    bool refused = false;    // a batch of it was refused: the rest is left
    bool recordKept = false; // the set's own record is the kept one, newer than the store's
    bool unknown = false;    // neither the store nor the file has the set
    qsizetype restored = 0;
    // The stored rules' time stamps: a rule the store holds newer is left.
    QHash<QString, QDateTime> storedRuleTimes;
};

}  // namespace

bool restoreRecords(SetListStore& store, Kept&& kept, Restored& result,
                    const std::function<void(qsizetype done, qsizetype total)>& progress,
                    QList<AbbreviationSetPtr>* setsRead, const QHash<QString, QString>& addedSetIDs,
                    const SaveBlobs& saveBlobs, std::stop_token stop) {
    // At the program's end no further save is begun: each save takes the
    // store a moment, the whole restore many.
    const auto stopped = [&result, &stop] {
        if (!result.stopped && stop.stop_requested()) {
            noteStopped(result);
        }
        return result.stopped;
    };
    if (stopped()) {
        return true;
    }
    // The store is compared with, not the list: it may hold newer states.
    const SetListFetch fetch = store.fetchSets();
    if (setsRead != nullptr) {
        setsRead->append(fetch.sets);
    }
    if (fetch.status == SetListFetch::Status::Failed) {
        result.refused = true;
        result.error = QStringLiteral("the stored sets cannot be read: %1").arg(fetch.error);
        return false;
    }
    QHash<QString, AbbreviationSetPtr> storedSets;
    for (const AbbreviationSetPtr& set : fetch.sets) {
        storedSets.insert(set->uuid(), set);
    }
    QStringList keptSetOrder;
    QHash<QString, QJsonObject> setRecords;
    for (const QJsonValue& value : std::exchange(kept.sets, QJsonArray())) {
        const QJsonObject record = value.toObject();
        keptSetOrder.append(recordUuidOf(record));
        setRecords.insert(recordUuidOf(record), record);
    }
    const qsizetype total = ruleCount(kept) + keptSetOrder.size();

    // The sets in the order their records or rules come.
    QStringList setOrder;
    QHash<QString, SetBeingRestored> sets;
    const auto setNamed = [&](const QString& setUuid) -> SetBeingRestored& {
        const auto found = sets.find(setUuid);
        if (found != sets.end()) {
            return found.value();
        }
        setOrder.append(setUuid);
        SetBeingRestored& restoring = sets[setUuid];
        restoring.set = storedSets.value(setUuid);
        restoring.added = !restoring.set;
        if (restoring.set) {
            const std::optional<QList<AbbreviationPtr>> storedRules =
                store.fetchRules(*restoring.set);
            if (!storedRules) {
                result.refused = true;
                result.error = QStringLiteral("the stored rules of a set cannot be read");
                restoring.set.reset();
                return restoring;
            }
            for (const AbbreviationPtr& rule : *storedRules) {
                restoring.storedRuleTimes.insert(rule->uuid(), rule->timestamp());
            }
            // A change to the set's own record (its name, options, whether it
            // is on) comes back as a rule's does: unless the store holds the
            // set newer.
            const auto keptRecord = setRecords.constFind(setUuid);
            if (keptRecord != setRecords.constEnd()) {
                AbbreviationSetPtr keptSet = SetJSON::fromJSONDictionaries(
                    keptRecord.value(), {}, [](AbbreviationSet&) { return QList<AbbreviationPtr>{}; });
                if (keptSet && keptSet->timestamp() > restoring.set->timestamp()) {
                    if (keptSet->uniqueIDIfPresent().isEmpty()) {
                        keptSet->setUniqueID(restoring.set->uniqueIDIfPresent());
                    }
                    if (setsRead != nullptr) {
                        setsRead->append(keptSet);
                    }
                    restoring.set = std::move(keptSet);
                    restoring.recordKept = true;
                }
            }
        } else if (setRecords.contains(setUuid)) {
            // A set the store never took (or no longer has): from its kept record.
            restoring.set = SetJSON::fromJSONDictionaries(
                setRecords.value(setUuid), {},
                [](AbbreviationSet&) { return QList<AbbreviationPtr>{}; });
            if (restoring.set && restoring.set->uniqueIDIfPresent().isEmpty() &&
                addedSetIDs.contains(setUuid)) {
                restoring.set->setUniqueID(addedSetIDs.value(setUuid));
            }
            if (restoring.set && setsRead != nullptr) {
                setsRead->append(restoring.set);
            }
        }
        if (!restoring.set && !setRecords.contains(setUuid)) {
            // No try will ever find it: its rules are left in the file, which
            // is set aside rather than offered at every start.
            restoring.unknown = true;
        } else if (!restoring.set) {
            result.refused = true;
            result.error =
                QStringLiteral("a kept rule names a set that can be neither found nor read");
        }
        return restoring;
    };

    // The rules go to the store in batches of one set: a save's records, its
    // text and the store's reading of it hold one batch, not the whole set,
    // and the rules' records are read (from the file, when they were left
    // there) only as their batch is made. A batch refused ends its set's
    // restore (the file is kept; the batches stored hold the kept records,
    // which a later restore finds stored and leaves).
    QString batchSetUuid;
    QList<AbbreviationPtr> batch;
    ExpansionsApart apart;
    const auto saveBatch = [&] {
        if (batchSetUuid.isNull()) {
            return;
        }
        if (stopped()) {
            apart = ExpansionsApart();
            batch.clear();
            return;
        }
        SetBeingRestored& restoring = sets[batchSetUuid];
        storeExpansionsApart(apart, batch, saveBlobs, restoring.set.get(),
                             result.storedApartShas);
        const bool apartRefused = std::exchange(apart.refused, false);
        // An added set, or one whose own record is given back, is stored
        // even without rules; a batch of nothing is not.
        if (!restoring.set || restoring.refused ||
            (batch.isEmpty() && (restoring.stored || !(restoring.added || restoring.recordKept)))) {
            batch.clear();
            return;
        }
        // Large expansions are stored apart first (refused, the rules keep
        // them and their save carries them). Small ones go with their rules:
        // a digest costs the store more to follow than they weigh.
        if (!apartRefused) {
            storeExpansionBlobs(batch, saveBlobs, TakenDigest::AsStored, restoreApartBytes);
        }
        const SetSaveAnswer answer = store.saveSet(*restoring.set, batch);
        if (!answer.confirmed) {
            result.refused = true;
            result.error = answer.reason;
            restoring.refused = true;
        } else {
            restoring.stored = true;
            restoring.restored += batch.size();
            // The set's record goes with every batch: the state just stored
            // is the base of the next.
            restoring.set->setBaseTimestamp(restoring.set->timestamp());
        }
        batch = {};
    };
    qsizetype done = 0;
    if (progress) {
        progress(done, total);
    }
    // Each rule is made straight from its record's members, its expansion
    // decoded where it was read; a large plain one is stored apart from
    // those bytes and the rule only names it, so that no other copy of it
    // (a text of twice its size, the save's) is ever made.
    const auto takeRule = [&](KeptChangesReader::KeptRule&& kept) {
        if (stopped()) {
            return false;
        }
        // A set of many rules shows its progress as well.
        if (++done; progress && done % 4096 == 0) {
            progress(done, total);
        }
        if (kept.setUuid != batchSetUuid || batch.size() >= restoreBatchRules) {
            saveBatch();
            batchSetUuid = kept.setUuid;
        }
        SetBeingRestored& restoring = setNamed(kept.setUuid);
        if (restoring.unknown) {
            ++result.withoutSet;
            return true;
        }
        if (!restoring.set || restoring.refused) {
            return true;
        }
        std::optional<QByteArray> expansion = decodedExpansion(kept);
        const bool apartAsGiven =
            saveBlobs && expansion && storedApartAsGiven(kept.record, *expansion);
        // Stored apart, the rule is made with an empty content (its kind and
        // form are the record's), which the digest then replaces.
        kept.record.expansionData = apartAsGiven ? QByteArray() : std::move(expansion);
        AbbreviationPtr rule = RuleJSON::fromRecord(kept.record, restoring.set.get());
        if (!rule) {
            return true;
        }
        const auto storedTime = restoring.storedRuleTimes.constFind(rule->uuid());
        if (storedTime != restoring.storedRuleTimes.constEnd() &&
            storedTime.value() >= rule->timestamp()) {
            ++result.leftNewer;
            return true;
        }
        batch.append(std::move(rule));
        if (apartAsGiven) {
            apart.bytes += expansion->size();
            apart.contents.append(std::move(*expansion));
            apart.rules.append({batch.size() - 1, std::move(kept.record)});
            if (apart.bytes >= restoreApartHeldBytes) {
                storeExpansionsApart(apart, batch, saveBlobs, restoring.set.get(),
                                     result.storedApartShas);
            }
        }
        return true;
    };
    for (qsizetype i = 0; i < kept.rules.size() && takeRule(keptRuleOf(kept.rules[i].toObject()));
         ++i) {
        kept.rules[i] = QJsonValue();
    }
    kept.rules = QJsonArray();
    if (kept.rulesLeftInFile > 0 && !result.stopped) {
        QString why;
        const bool read =
            readKeptRecords(
                kept.file, why, [](KeptChangesReader::List, QJsonObject&&) {}, -1,
                [&takeRule](KeptChangesReader::KeptRule&& rule) { return takeRule(std::move(rule)); })
                .has_value();
        if (!read && !result.stopped) {
            // Only a file changed since it was first read: what was read is
            // stored, and the file stays.
            apart = ExpansionsApart();
            batch = {};
            result.refused = true;
            result.error =
                QStringLiteral("the file of kept changes can no longer be read: %1").arg(why);
        }
    }
    saveBatch();
    batchSetUuid = QString();
    // Sets whose records came without rules: added ones, and stored ones whose
    // record was kept newer, are stored on their own.
    for (const QString& setUuid : keptSetOrder) {
        if (!sets.contains(setUuid) && !stopped()) {
            batchSetUuid = setUuid;
            setNamed(setUuid);
            saveBatch();
        }
    }
    for (const QString& setUuid : setOrder) {
        const SetBeingRestored& restoring = sets.value(setUuid);
        result.rules += restoring.restored;
        if (restoring.stored && !restoring.refused) {
            result.setsAdded += restoring.added ? 1 : 0;
            result.savedSetUuids.append(setUuid);
        }
    }
    if (progress) {
        progress(total, total);
    }
    store.updateCore();
    return true;
}

void finishRestore(SetStorage& storage, const QString& path, Restored& result) {
    if (!result.refused) {
        // Rules whose set is gone stay readable in the file, set aside.
        if (result.withoutSet > 0) {
            result.setAsidePath = setAside(path);
            Logger::logWithLevel(Logger::Warning,
                                 "%@ kept rule(s) name a set that no longer exists; the file was set aside as %@",
                                 result.withoutSet, result.setAsidePath);
        } else {
            discard(path);
        }
        result.stored = true;
    }
    // The list shows what the store holds now.
    storage.loadSets(false);
    Logger::logWithLevel(
        Logger::Info, "gave back %@ kept rule(s) and %@ deletion(s) (%@ left newer in the store)",
        result.rules, result.deletions, result.leftNewer);
}

QList<AbbreviationPtr> rulesToLoadExpansionsOf(SetStorage& storage, const Restored& result) {
    QList<AbbreviationPtr> rules;
    if (result.storedApartShas.isEmpty()) {
        return rules;
    }
    const QSet<QString> shas(result.storedApartShas.cbegin(), result.storedApartShas.cend());
    for (AbbreviationSet* set : storage.setsWithoutHeaders()) {
        if (!result.savedSetUuids.contains(set->uuid())) {
            continue;
        }
        for (const AbbreviationPtr& rule : set->list()) {
            if (shas.contains(rule->expansionSha()) && !rule->hasLoadedContent()) {
                rules.append(rule);
            }
        }
    }
    return rules;
}

Restored restore(SetStorage& storage, const QString& path) {
    Restored result;
    std::optional<Kept> kept = readForRestore(path, result);
    if (!kept) {
        return result;
    }
    // The deletions go first, as they would have before the sets' saves.
    restoreDeletions(*kept, result);
    keepDeletionsRefusedByStore(result);
    const QHash<QString, QString> addedSetIDs = idsForAddedSets(storage, *kept);
    if (!restoreRecords(storage.store(), std::move(*kept), result, {}, nullptr, addedSetIDs)) {
        return result;
    }
    finishRestore(storage, path, result);
    return result;
}

bool discard(const QString& path) {
    return !QFile::exists(path) || QFile::remove(path);
}

qsizetype ruleCount(const Kept& kept) {
    return kept.rules.size() + kept.rulesLeftInFile;
}

QString refusedAtEndText(const QString& path) {
    return QStringLiteral(
               "The last changes to the sets could not be saved: the database refused to store "
               "them. They are kept in \"%1\", and Quillmate offers them back the next time it "
               "starts.")
        .arg(path);
}

QString keptAtText(const Kept& kept) {
    const QDateTime time = QDateTime::fromString(kept.keptAt, Qt::ISODateWithMs);
    if (time.isValid()) {
        return QLocale().toString(time.toLocalTime(), QLocale::ShortFormat);
    }
    return kept.keptAt.left(maxKeptAtLength);
}

QString droppedText(const Restored& restored) {
    QStringList parts;
    if (restored.dropped > 0) {
        parts << QStringLiteral(
                     "%1 kept deletion(s) were dropped: the database refuses them as they are (%2).")
                     .arg(restored.dropped)
                     .arg(restored.droppedReasons.value(0).left(200));
    }
    if (restored.withoutSet > 0) {
        QString part = QStringLiteral(
                           "%1 kept rule(s) were not restored: the set they belong to no longer "
                           "exists.")
                           .arg(restored.withoutSet);
        if (!restored.setAsidePath.isEmpty()) {
            part += QStringLiteral(" They stay in the file \"%1\", which is not offered again.")
                        .arg(restored.setAsidePath);
        }
        parts << part;
    }
    return parts.join(u' ');
}

QString offerText(const Kept& kept) {
    const qsizetype rules = ruleCount(kept);
    QString what = rules == 1 ? QStringLiteral("1 changed rule")
                              : QStringLiteral("%1 changed rules").arg(rules);
    if (rules == 0) {
        what = QStringLiteral("changes to %1 set(s)").arg(kept.sets.size());
    }
    if (!kept.deletions.isEmpty()) {
        const QString deleted = kept.deletions.size() == 1
                                    ? QStringLiteral("1 deletion")
                                    : QStringLiteral("%1 deletions").arg(kept.deletions.size());
        what =
            rules == 0 && kept.sets.isEmpty() ? deleted : what + QStringLiteral(" and ") + deleted;
    }
    return QStringLiteral(
               "When Quillmate ended last time, the database refused to store %1 (kept %2). "
               "Restore them now? Rules changed since then stay as they are.")
        .arg(what, keptAtText(kept));
}

}  // namespace UnsavedChanges
