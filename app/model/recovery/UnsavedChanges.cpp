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
#include "model/Abbreviation.h"
#include "model/setlist/SetStorage.h"
#include "model/storage/QMCore.h"
#include "model/storage/RuleJSON.h"
#include "model/storage/SetJSON.h"

namespace UnsavedChanges {

namespace {

const QString keptSetsKey = QStringLiteral("sets");
const QString keptRulesKey = QStringLiteral("rules");
const QString keptAtKey = QStringLiteral("kept_at");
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
        return record.value(deletionRecordKey).toObject().value(QStringLiteral("timestamp")).toString();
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

bool isUuidText(const QJsonValue& value) {
    const QString text = value.toString();
    return text.size() == 36 && !QUuid::fromString(text).isNull();
}

// Why the document is not of the shape keep() writes; empty when it is.
QString shapeProblem(const QJsonObject& object) {
    const QJsonValue keptAt = object.value(keptAtKey);
    if (!keptAt.isUndefined() && !keptAt.isString()) {
        return QStringLiteral("its time stamp is not text");
    }
    if (keptAt.toString().size() > maxKeptAtLength) {
        return QStringLiteral("its time stamp is longer than %1 characters").arg(maxKeptAtLength);
    }
    for (const QString& key : {keptSetsKey, keptRulesKey, keptDeletionsKey}) {
        const QJsonValue records = object.value(key);
        if (!records.isUndefined() && !records.isArray()) {
            return QStringLiteral("its \"%1\" are not a list").arg(key);
        }
    }
    for (const QJsonValue& value : object.value(keptSetsKey).toArray()) {
        if (!value.isObject() || !isUuidText(value.toObject().value(QStringLiteral("uuid")))) {
            return QStringLiteral("a set record has no valid identity");
        }
    }
    for (const QJsonValue& value : object.value(keptRulesKey).toArray()) {
        const QJsonObject record = value.toObject();
        if (!value.isObject() || !isUuidText(record.value(QStringLiteral("uuid"))) ||
            !isUuidText(record.value(QStringLiteral("set_uuid")))) {
            return QStringLiteral("a rule record has no valid identity or set");
        }
    }
    static const QStringList deletionArrays = {QStringLiteral("rules"), QStringLiteral("sets"),
                                               QStringLiteral("subscriptions")};
    for (const QJsonValue& value : object.value(keptDeletionsKey).toArray()) {
        const QJsonObject deletion = value.toObject();
        const QJsonObject record = deletion.value(deletionRecordKey).toObject();
        if (!value.isObject() ||
            !deletionArrays.contains(deletion.value(deletionArrayKey).toString()) ||
            !deletion.value(deletionRecordKey).isObject() ||
            !isUuidText(record.value(QStringLiteral("uuid"))) ||
            record.value(QStringLiteral("deleted")) != QJsonValue(true)) {
            return QStringLiteral("a deletion is not a deleted rule, set or subscription");
        }
    }
    return {};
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
    } else if (!unreadable.isEmpty()) {
        // A damaged earlier file is set aside, never written over.
        QFile::rename(path, path + QStringLiteral(".unreadable-") +
                                QString::number(QDateTime::currentMSecsSinceEpoch()));
    }
    const QJsonObject document{{keptAtKey, merged.keptAt},
                               {keptSetsKey, merged.sets},
                               {keptRulesKey, merged.rules},
                               {keptDeletionsKey, merged.deletions}};
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(document).toJson()) < 0 ||
        !file.commit()) {
        *error = file.errorString();
        return false;
    }
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    Logger::logWithLevel(Logger::Warning, "kept %@ unsaved rule(s) of %@ set(s) and %@ deletion(s) in %@",
                         merged.rules.size(), merged.sets.size(), merged.deletions.size(), path);
    return true;
}

std::optional<Kept> read(const QString& path, QString* error) {
    QFile file(path);
    if (!file.exists()) {
        return std::nullopt;
    }
    QString why;
    std::optional<Kept> kept;
    if (!file.open(QIODevice::ReadOnly)) {
        why = file.errorString();
    } else if (file.size() > maxFileBytes) {
        why = QStringLiteral("the file is larger than %1 MB").arg(maxFileBytes / (1024 * 1024));
    } else {
        QJsonParseError parse{};
        const QJsonDocument document = QJsonDocument::fromJson(file.read(std::min<qint64>(file.size(), maxFileBytes) + 1), &parse);
        if (parse.error != QJsonParseError::NoError || !document.isObject()) {
            why = QStringLiteral("the file is not a JSON object");
        } else if (const QString problem = shapeProblem(document.object()); !problem.isEmpty()) {
            why = QStringLiteral("the file is not a list of kept changes: %1").arg(problem);
        } else {
            const QJsonObject object = document.object();
            kept = Kept{object.value(keptSetsKey).toArray(), object.value(keptRulesKey).toArray(),
                        object.value(keptAtKey).toString(), object.value(keptDeletionsKey).toArray()};
        }
    }
    if (error != nullptr) {
        *error = why;
    }
    return kept;
}

QString setAside(const QString& path) {
    const QString aside = path + QStringLiteral(".unreadable-") +
                          QString::number(QDateTime::currentMSecsSinceEpoch());
    return QFile::rename(path, aside) ? aside : QString();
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
    std::optional<Kept> kept = read(path, &error);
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

void restoreDeletions(const Kept& kept, Restored& result) {
    QList<QPair<QString, QJsonObject>> tombstones;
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
    QMCore::keepPendingTombstones(tombstones);
    const QMCore::SaveResult sent = QMCore::retryPendingTombstones();
    if (sent.stored) {
        result.deletions = tombstones.size();
        return;
    }
    // A deletion the store refuses for what it holds would be sent at every
    // save and kept at every end: it is dropped instead.
    const QList<QPair<QString, QString>> dropped = QMCore::dropTombstonesRefusedAlone();
    for (const auto& [uuid, reason] : dropped) {
        result.droppedReasons.append(reason);
    }
    result.dropped = dropped.size();
    result.deletions = std::max<qsizetype>(
        0, tombstones.size() - dropped.size() -
               static_cast<qsizetype>(QMCore::pendingTombstoneRecords().size()));
    if (QMCore::hasPendingTombstones()) {
        result.refused = true;
        result.error = sent.failure.isEmpty() ? QStringLiteral("the store refused the deletions")
                                              : sent.failure;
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

bool restoreRecords(SetListStore& store, Kept&& kept, Restored& result,
                    const std::function<void(qsizetype done, qsizetype total)>& progress,
                    QList<AbbreviationSetPtr>* setsRead, const QHash<QString, QString>& addedSetIDs,
                    const SaveBlobs& saveBlobs) {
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
    QStringList setOrder;
    QHash<QString, QJsonObject> setRecords;
    for (const QJsonValue& value : kept.sets) {
        const QJsonObject record = value.toObject();
        setOrder.append(recordUuidOf(record));
        setRecords.insert(recordUuidOf(record), record);
    }
    QHash<QString, QList<QJsonObject>> rulesBySet;
    for (const QJsonValue& value : kept.rules) {
        const QJsonObject record = value.toObject();
        const QString setUuid = record.value(QStringLiteral("set_uuid")).toString();
        if (!rulesBySet.contains(setUuid) && !setRecords.contains(setUuid)) {
            setOrder.append(setUuid);
        }
        rulesBySet[setUuid].append(record);
    }
    const qsizetype total = kept.rules.size() + kept.sets.size();
    // The records are let go as their rules are built, before each set's
    // save: the file's records, the rules and the save's own records of a
    // large set are never all held at once.
    kept.rules = QJsonArray();
    qsizetype done = 0;
    for (const QString& setUuid : setOrder) {
        if (progress) {
            progress(done, total);
        }
        QList<QJsonObject> records = rulesBySet.take(setUuid);
        done += records.size() + (setRecords.contains(setUuid) ? 1 : 0);
        AbbreviationSetPtr set = storedSets.value(setUuid);
        QHash<QString, QDateTime> storedRuleTimes;
        const bool added = !set;
        if (set) {
            const std::optional<QList<AbbreviationPtr>> storedRules = store.fetchRules(*set);
            if (!storedRules) {
                result.refused = true;
                result.error = QStringLiteral("the stored rules of a set cannot be read");
                continue;
            }
            for (const AbbreviationPtr& rule : *storedRules) {
                storedRuleTimes.insert(rule->uuid(), rule->timestamp());
            }
        } else if (setRecords.contains(setUuid)) {
            // A set the store never took (or no longer has): from its kept record.
            set = SetJSON::fromJSONDictionaries(setRecords.value(setUuid), {},
                                                [](AbbreviationSet&) { return QList<AbbreviationPtr>{}; });
            if (set && set->uniqueIDIfPresent().isEmpty() && addedSetIDs.contains(setUuid)) {
                set->setUniqueID(addedSetIDs.value(setUuid));
            }
            if (set && setsRead != nullptr) {
                setsRead->append(set);
            }
        }
        if (!set) {
            result.refused = true;
            result.error = QStringLiteral("a kept rule names a set that can be neither found nor read");
            continue;
        }
        // The rules go to the store in batches: a save's records, its text
        // and the store's reading of it hold one batch, not the whole set.
        // A batch refused ends the set's restore (the file is kept; the
        // batches stored hold the kept records, which a later restore finds
        // stored and leaves).
        const qsizetype setStart = done - records.size() - (setRecords.contains(setUuid) ? 1 : 0);
        qsizetype read = 0;
        qsizetype next = 0;
        qsizetype restoredOfSet = 0;
        bool setStored = false;
        bool setRefused = false;
        do {
            QList<AbbreviationPtr> rules;
            const qsizetype end = std::min(records.size(), next + restoreBatchRules);
            rules.reserve(end - next);
            for (; next < end; ++next) {
                // A set of many rules shows its progress as well.
                if (progress && ++read % 4096 == 0) {
                    progress(setStart + read, total);
                }
                AbbreviationPtr rule = RuleJSON::fromJSONDictionary(
                    std::exchange(records[next], QJsonObject()), set.get());
                if (!rule) {
                    continue;
                }
                const auto storedTime = storedRuleTimes.constFind(rule->uuid());
                if (storedTime != storedRuleTimes.constEnd() &&
                    storedTime.value() >= rule->timestamp()) {
                    ++result.leftNewer;
                    continue;
                }
                rules.append(rule);
            }
            // An added set is stored even without rules; a batch of nothing is not.
            if (rules.isEmpty() && (setStored || !added)) {
                continue;
            }
            // Large expansions are stored apart first (refused, the rules keep
            // them and their save carries them). Small ones go with their
            // rules: a digest costs the store more to follow than they weigh.
            storeExpansionBlobs(rules, saveBlobs, TakenDigest::AsStored, restoreApartBytes);
            const SetSaveAnswer answer = store.saveSet(*set, rules);
            if (!answer.confirmed) {
                result.refused = true;
                result.error = answer.reason;
                setRefused = true;
                break;
            }
            setStored = true;
            restoredOfSet += rules.size();
            // The set's record goes with every batch: the state just stored
            // is the base of the next.
            set->setBaseTimestamp(set->timestamp());
        } while (next < records.size());
        records = {};
        result.rules += restoredOfSet;
        if (setStored && !setRefused) {
            result.setsAdded += added ? 1 : 0;
            result.savedSetUuids.append(set->uuid());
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
        discard(path);
        result.stored = true;
    }
    // The list shows what the store holds now.
    storage.loadSets(false);
    Logger::logWithLevel(Logger::Info, "gave back %@ kept rule(s) and %@ deletion(s) (%@ left newer in the store)",
                         result.rules, result.deletions, result.leftNewer);
}

Restored restore(SetStorage& storage, const QString& path) {
    Restored result;
    std::optional<Kept> kept = readForRestore(path, result);
    if (!kept) {
        return result;
    }
    // The deletions go first, as they would have before the sets' saves.
    restoreDeletions(*kept, result);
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
    return kept.rules.size();
}

QString refusedAtEndText(const QString& path) {
    return QStringLiteral("The last changes to the sets could not be saved: the database refused to store "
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
    if (restored.dropped == 0) {
        return {};
    }
    return QStringLiteral(
               "%1 kept deletion(s) were dropped: the database refuses them as they are (%2).")
        .arg(restored.dropped)
        .arg(restored.droppedReasons.value(0).left(200));
}

QString offerText(const Kept& kept) {
    const qsizetype rules = ruleCount(kept);
    QString what = rules == 1 ? QStringLiteral("1 changed rule") : QStringLiteral("%1 changed rules").arg(rules);
    if (rules == 0) {
        what = QStringLiteral("changes to %1 set(s)").arg(kept.sets.size());
    }
    if (!kept.deletions.isEmpty()) {
        const QString deleted = kept.deletions.size() == 1
                                    ? QStringLiteral("1 deletion")
                                    : QStringLiteral("%1 deletions").arg(kept.deletions.size());
        what = rules == 0 && kept.sets.isEmpty() ? deleted : what + QStringLiteral(" and ") + deleted;
    }
    return QStringLiteral(
               "When Quillmate ended last time, the database refused to store %1 (kept %2). "
               "Restore them now? Rules changed since then stay as they are.")
        .arg(what, keptAtText(kept));
}

}  // namespace UnsavedChanges
