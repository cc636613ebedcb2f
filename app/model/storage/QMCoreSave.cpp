#include "model/storage/QMCore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QUuid>

#include <quillmate/QuillmateCoreWrapper.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/Logger.h"
#include "foundation/QMPaths.h"
#include "foundation/SupportFolders.h"
#include "foundation/system/CoreStartLogFilter.h"
#include "foundation/system/StartTrace.h"
#include "model/setfiles/SetFiles.h"
#include "model/storage/DatabaseDamage.h"
#include "model/storage/DeletedObjectsReport.h"
#include "model/storage/RefusedRecords.h"
#include "model/storage/RuleJSON.h"
#include "model/storage/RulePageReader.h"
#include "model/storage/SetJSON.h"
#include "model/storage/StorageConversions.h"
#include "model/storage/StorageSaveRetry.h"
#include "platform/Clock.h"

#include "model/storage/QMCoreShared.h"

namespace SC = StorageConversions;
using namespace QMCoreShared;

// --- Saving ------------------------------------------------------------------------------------

namespace {

// A set's subscription record as a save sends it, stamped `stamp`: the time
// it was stored with becomes its base. Empty when the set subscribes to
// nothing.
QJsonObject subscriptionRecord(AbbreviationSet& set, const QString& stamp) {
    QJsonObject subscription = SetJSON::toSubscriptionJSONDictionary(set);
    if (subscription.isEmpty()) {
        return subscription;
    }
    if (subscription.contains(QStringLiteral("timestamp"))) {
        subscription.insert(QStringLiteral("base_timestamp"), subscription.value(QStringLiteral("timestamp")));
    }
    subscription.insert(QStringLiteral("timestamp"), stamp);
    return subscription;
}

// The records of the sets (and of their subscriptions) as a save sends them.
QList<QPair<QString, QJsonObject>> setRecords(const QList<AbbreviationSet*>& sets, const QDateTime& time) {
    QList<QPair<QString, QJsonObject>> records;
    for (AbbreviationSet* set : sets) {
        ensureSetIdentity(*set);
        const QJsonObject setRecord = SetJSON::toSetJSONDictionary(*set);
        if (!setRecord.isEmpty()) {
            records.append({QStringLiteral("sets"), setRecord});
        }
        if (const QJsonObject subscription = subscriptionRecord(*set, SC::stringFromDate(time));
            !subscription.isEmpty()) {
            records.append({QStringLiteral("subscriptions"), subscription});
        }
    }
    return records;
}

// Appends the rules' records (already built, when given, one per rule);
// answers each record's rule by its UUID.
QHash<QString, AbbreviationPtr> appendRuleRecords(const QList<AbbreviationPtr>& rules,
                                                  QList<QPair<QString, QJsonObject>>& records,
                                                  const std::vector<QJsonObject>* built = nullptr) {
    QHash<QString, AbbreviationPtr> byUuid;
    byUuid.reserve(rules.size());
    records.reserve(records.size() + rules.size());
    for (qsizetype i = 0; i < rules.size(); ++i) {
        const AbbreviationPtr& rule = rules[i];
        const QJsonObject record = built != nullptr ? (*built)[static_cast<std::size_t>(i)] : ruleRecord(*rule);
        if (!record.isEmpty()) {
            records.append({QStringLiteral("rules"), record});
            byUuid.insert(recordUuid(record), rule);
        }
    }
    return byUuid;
}

// The records of a new set's rules, built side by side for a large set:
// each rule is read by one thread only, and the set, whose identity is
// given before, is only read. A rule of another set is built by the caller's
// thread afterwards (it may need its set's identity given).
std::vector<QJsonObject> newSetRuleRecords(const AbbreviationSet& set, const QList<AbbreviationPtr>& rules) {
    constexpr qsizetype rulesPerThread = 2000;
    constexpr unsigned maxThreads = 4;
    std::vector<QJsonObject> built(static_cast<std::size_t>(rules.size()));
    const auto build = [&](qsizetype from, qsizetype to) {
        for (qsizetype i = from; i < to; ++i) {
            if (rules[i]->containingSet() == &set) {
                built[static_cast<std::size_t>(i)] = RuleJSON::toJSONDictionary(*rules[i]);
            }
        }
    };
    const unsigned threads = static_cast<unsigned>(
        std::clamp<qsizetype>(rules.size() / rulesPerThread, 1, static_cast<qsizetype>(maxThreads)));
    const qsizetype share = (rules.size() + threads - 1) / threads;
    std::vector<std::thread> helpers;
    for (unsigned t = 1; t < threads; ++t) {
        helpers.emplace_back(build, std::min(rules.size(), t * share), std::min(rules.size(), (t + 1) * share));
    }
    build(0, std::min(rules.size(), share));
    for (std::thread& helper : helpers) {
        helper.join();
    }
    for (qsizetype i = 0; i < rules.size(); ++i) {
        if (rules[i]->containingSet() != &set) {
            built[static_cast<std::size_t>(i)] = ruleRecord(*rules[i]);
        }
    }
    return built;
}

void clearSavedMarks(const QMCore::SaveResult& result, const QHash<QString, AbbreviationPtr>& byUuid) {
    QStringList cleared;
    cleared.reserve(result.storedUuids.size());
    for (const QString& uuid : result.storedUuids) {
        if (const AbbreviationPtr rule = byUuid.value(uuid)) {
            rule->setMustSave(false);
            cleared.append(uuid);
        }
    }
    refusals().removeAll(cleared);
}

}  // namespace


QMCore::SaveResult QMCore::saveRules(const QList<AbbreviationPtr>& rules) {
    Logger::logWithLevel(Logger::Info, "saveRules with %@ abbreviations", rules.size());
    if (rules.isEmpty()) {
        return storedNothing();
    }
    QList<QPair<QString, QJsonObject>> records;
    const QHash<QString, AbbreviationPtr> byUuid = appendRuleRecords(rules, records);
    SaveResult result = sendRecords("saveRules", records, now());
    clearSavedMarks(result, byUuid);
    Logger::logWithLevel(Logger::Info, "saveRules done!");
    return result;
}

QMCore::SaveResult QMCore::saveSetWithRules(AbbreviationSet& set, const QList<AbbreviationPtr>& rules) {
    Logger::logWithLevel(Logger::Info, "saveSetWithRules with %@ abbreviations", rules.size());
    const QDateTime time = now();
    QList<QPair<QString, QJsonObject>> records = setRecords({&set}, time);
    const QHash<QString, AbbreviationPtr> byUuid = appendRuleRecords(rules, records);
    SaveResult result = sendRecords("saveSetWithRules", records, time);
    clearSavedMarks(result, byUuid);
    return result;
}

QMCore::SaveResult QMCore::saveNewSet(AbbreviationSet& set) {
    Logger::logWithLevel(Logger::Info, "saveNewSet with %@ abbreviations", set.list().size());
    const QDateTime time = now();
    QList<QPair<QString, QJsonObject>> records = setRecords({&set}, time);
    const std::vector<QJsonObject> built = newSetRuleRecords(set, set.list());
    const QHash<QString, AbbreviationPtr> byUuid = appendRuleRecords(set.list(), records, &built);
    SaveResult result = sendRecords("saveNewSet", records, time);
    clearSavedMarks(result, byUuid);
    return result;
}

QMCore::SaveResult QMCore::saveSet(AbbreviationSet& set) {
    return saveSets({&set});
}

QMCore::SaveResult QMCore::saveSets(const QList<AbbreviationSet*>& sets) {
    Logger::logWithLevel(Logger::Info, "saveSets with %@ sets", sets.size());
    if (sets.isEmpty()) {
        return storedNothing();
    }
    SaveResult result = sendPreparedSave(prepareSetsSave(sets));
    Logger::logWithLevel(Logger::Info, "saveSets done!");
    return result;
}

QMCore::PreparedSave QMCore::prepareSetsSave(const QList<AbbreviationSet*>& sets) {
    PreparedSave save;
    save.time = now();
    save.records = setRecords(sets, save.time);
    return save;
}

QMCore::SaveResult QMCore::sendPreparedSave(const PreparedSave& save) {
    return sendRecords("saveSets", save.records, save.time);
}

bool QMCore::hasPendingTombstones() {
    return !pendingTombstones().isEmpty();
}

QList<QPair<QString, QJsonObject>> QMCore::pendingTombstoneRecords() {
    return pendingTombstones().values();
}

void QMCore::keepPendingTombstones(const QList<QPair<QString, QJsonObject>>& records) {
    for (const auto& entry : records) {
        const QString uuid = recordUuid(entry.second);
        if (!uuid.isEmpty() && !pendingTombstones().contains(uuid)) {
            pendingTombstones().insert(uuid, entry);
        }
    }
}

QList<QPair<QString, QString>> QMCore::dropTombstonesRefusedAlone() {
    QList<QPair<QString, QString>> dropped;
    const QString host = hostUUID();
    if (pendingTombstones().isEmpty() || host.isEmpty()) {
        return dropped;
    }
    // A store that refuses even an empty document (held by another program,
    // read only) says nothing about the records: they stay pending.
    QString failure;
    if (!sendDocument(SC::emptyJSONModel(now(), host), &failure)) {
        return dropped;
    }
    const QHash<QString, QPair<QString, QJsonObject>> pending = pendingTombstones();
    for (auto it = pending.constBegin(); it != pending.constEnd(); ++it) {
        QJsonObject single = SC::emptyJSONModel(now(), host);
        single.insert(it->first, QJsonArray{it->second});
        QString reason;
        if (!sendDocument(single, &reason)) {
            // A write that failed meanwhile (the database taken by another
            // program since the empty document) is the store's refusal, not
            // the record's: the tombstone stays pending.
            if (refusedByTheStore(reason)) {
                continue;
            }
            dropped.append({it.key(), reason});
            Logger::logWithLevel(Logger::Warning,
                                 "a deletion the core refuses was dropped (%@): %@", it.key(),
                                 reason.left(200));
        }
        pendingTombstones().remove(it.key());
    }
    if (pendingTombstones().isEmpty()) {
        retry().noteSuccess(StorageSaveRetry::deletionsKey);
    }
    return dropped;
}

namespace {

// Tombstones sent in one document while kept deletions are given back: an
// end of the program waits for one such document at most.
constexpr qsizetype tombstonesPerDocument = 5000;

// Sends the tombstones as one document. Those the core's answer names as
// refused for what they hold are dropped and the rest sent again; an answer
// that names none is followed by each half alone, down to one record.
void deliverTombstonePart(QList<QPair<QString, QJsonObject>> part, const QDateTime& time,
                          const QString& host, QMCore::TombstoneDelivery& delivery) {
    while (!part.isEmpty()) {
        QString reason;
        if (sendDocument(documentOf(part, time, host), &reason)) {
            delivery.stored += part.size();
            return;
        }
        if (refusedByTheStore(reason)) {
            // A write that failed meanwhile says nothing about the records.
            delivery.failure = reason;
            delivery.refusedByStore.append(part);
            return;
        }
        if (delivery.failure.isEmpty()) {
            delivery.failure = reason;
        }
        if (const auto faults = RefusedRecords::faultsByRecord(reason)) {
            // The places count per array, as the document was filled.
            QHash<QString, qsizetype> places;
            QList<QPair<QString, QJsonObject>> rest;
            for (auto& entry : part) {
                const auto fault = faults->constFind({entry.first, places[entry.first]++});
                if (fault == faults->constEnd()) {
                    rest.append(std::move(entry));
                } else {
                    delivery.dropped.append({recordUuid(entry.second), fault.value()});
                }
            }
            if (rest.size() < part.size()) {
                part = std::move(rest);
                continue;
            }
        }
        if (part.size() == 1) {
            delivery.dropped.append({recordUuid(part.front().second), reason});
            return;
        }
        const qsizetype half = part.size() / 2;
        deliverTombstonePart(part.first(half), time, host, delivery);
        deliverTombstonePart(part.sliced(half), time, host, delivery);
        return;
    }
}

}  // namespace

QMCore::TombstoneDelivery QMCore::deliverTombstones(const QList<QPair<QString, QJsonObject>>& records,
                                                    std::stop_token stop) {
    TombstoneDelivery delivery;
    if (records.isEmpty()) {
        return delivery;
    }
    const QString host = hostUUID();
    const QDateTime time = now();
    // A store that refuses even an empty document (not set up, held by
    // another program) says nothing about the records: all of them wait for
    // it, and none is tried alone.
    QString failure;
    if (host.isEmpty() || !sendDocument(SC::emptyJSONModel(time, host), &failure)) {
        delivery.failure = host.isEmpty() ? QStringLiteral("the core is not set up") : failure;
        delivery.refusedByStore = records;
        return delivery;
    }
    for (qsizetype first = 0; first < records.size(); first += tombstonesPerDocument) {
        if (stop.stop_requested()) {
            delivery.stopped = true;
            break;
        }
        if (!delivery.refusedByStore.isEmpty()) {
            // The store itself refused a part: each further one would wait
            // out the same refusal.
            delivery.refusedByStore.append(records.mid(first, tombstonesPerDocument));
            continue;
        }
        deliverTombstonePart(records.mid(first, tombstonesPerDocument), time, host, delivery);
    }
    if (!delivery.dropped.isEmpty()) {
        Logger::logWithLevel(Logger::Warning, "%@ deletion(s) the core refuses were dropped (%@)",
                             delivery.dropped.size(),
                             delivery.dropped.first().second.section(u'\n', 0, 0).left(200));
    }
    return delivery;
}

QMCore::SaveResult QMCore::retryPendingTombstones() {
    if (pendingTombstones().isEmpty()) {
        return storedNothing();
    }
    const QList<QPair<QString, QJsonObject>> records = pendingTombstones().values();
    return sendTombstones("retryPendingTombstones", records, now());
}

QMCore::SaveResult QMCore::saveChangedSet(AbbreviationSet& set) {
    retryPendingTombstones();
    ensureSetIdentity(set);
    SaveResult result = saveSet(set);
    QList<AbbreviationPtr> changed;
    for (const AbbreviationPtr& rule : set.list()) {
        if (rule->isMustSaveSet()) {
            changed.append(rule);
        }
    }
    const SaveResult rules = saveRules(changed);
    result.sent = result.sent || rules.sent;
    result.stored = result.stored && rules.stored;
    result.storedUuids += rules.storedUuids;
    result.refusedUuids += rules.refusedUuids;
    if (result.failure.isEmpty()) {
        result.failure = rules.failure;
    }
    if (result.stored) {
        retry().noteSuccess(set.uuid());
        updateCore();
    } else {
        retry().noteFailure(set.uuid(), result.failure);
        Logger::logWithLevel(Logger::Error,
                             "set %@ not saved (%@ record(s) refused); its rules stay marked for saving",
                             set.uuid(), result.refusedUuids.size());
    }
    return result;
}

QMCore::SaveResult QMCore::deleteRules(const QList<AbbreviationPtr>& rules) {
    return deleteRulesAt(rules, now());
}

QMCore::SaveResult QMCore::deleteRulesAt(const QList<AbbreviationPtr>& rules, const QDateTime& time) {
    Logger::logWithLevel(Logger::Info, "deleteRules with %@ abbreviations", rules.size());
    if (rules.isEmpty()) {
        return storedNothing();
    }
    const QString stamp = SC::stringFromDate(time);
    QList<QPair<QString, QJsonObject>> records;
    for (const AbbreviationPtr& rule : rules) {
        if (SC::stringFromUUID(rule->uuid()).isEmpty()) {
            continue;
        }
        QJsonObject record = ruleRecord(*rule);
        record.insert(QStringLiteral("deleted"), true);
        record.insert(QStringLiteral("timestamp"), stamp);
        record.remove(QStringLiteral("base_timestamp"));
        if (rule->timestamp().isValid()) {
            record.insert(QStringLiteral("base_timestamp"), SC::stringFromDate(rule->timestamp()));
        }
        records.append({QStringLiteral("rules"), record});
    }
    SaveResult result = sendTombstones("deleteRules", records, time);
    Logger::logWithLevel(Logger::Info, "deleteRules done!");
    return result;
}

QMCore::SaveResult QMCore::deleteSubscriptionForSet(AbbreviationSet* set) {
    Logger::logWithLevel(Logger::Info, "deleteSubscriptionForSet %@",
                         set != nullptr ? set->uuid() : QString());
    if (set == nullptr) {
        return storedNothing();
    }
    QJsonObject record = SetJSON::toSubscriptionJSONDictionary(*set);
    if (record.isEmpty()) {
        return storedNothing();
    }
    const QDateTime time = now();
    if (record.contains(QStringLiteral("timestamp"))) {
        record.insert(QStringLiteral("base_timestamp"), record.value(QStringLiteral("timestamp")));
    }
    record.insert(QStringLiteral("deleted"), true);
    record.insert(QStringLiteral("timestamp"), SC::stringFromDate(time));
    SaveResult result = sendTombstones("deleteSubscriptionForSet",
                                    {{QStringLiteral("subscriptions"), record}}, time);
    Logger::logWithLevel(Logger::Info, "deleteSubscriptionForSet done!");
    return result;
}

QString QMCore::deletedSetsFolder() {
    return QDir(getLocalCoreDirectory()).filePath(QStringLiteral("Deleted Sets"));
}

QMCore::DeleteSetsResult QMCore::deleteSetsToTrashTombstoneRules(const QList<AbbreviationSet*>& sets,
                                                                bool toTrash, bool tombstoneRules) {
    DeleteSetsResult outcome;
    Logger::logWithLevel(Logger::Info, "deleteSets with %@ sets", sets.size());
    if (sets.isEmpty()) {
        outcome.save.stored = true;
        return outcome;
    }
    if (tombstoneRules) {
        for (AbbreviationSet* set : sets) {
            if (!set->isSubscribed()) {
                continue;
            }
            const QList<AbbreviationPtr> loaded = loadSetRules(*set);
            if (loaded.isEmpty()) {
                continue;
            }
            QList<AbbreviationPtr> derived;
            for (const AbbreviationPtr& rule : loaded) {
                if (rule->hasPublisherDerivedIdentityInSetOrPublishedName(*set, QString())) {
                    derived.append(rule);
                }
            }
            Logger::logWithLevel(Logger::Warning,
                                 "QUILLMATE-1725: tombstoning %@ of %@ rule rows of subscribed set "
                                 "'%@' (%@ not publisher-derived, preserved)",
                                 derived.size(), loaded.size(), set->uuid(),
                                 loaded.size() - derived.size());
            if (!derived.isEmpty()) {
                deleteRules(derived);
            }
        }
    }
    const QDateTime time = now();
    const QString stamp = SC::stringFromDate(time);
    // Copies go into a folder only this user can read, under names that
    // cannot leave it.
    std::optional<QTemporaryDir> temporary;
    if (toTrash) {
        // Beside the user's data, so that the Trash of the home folder takes it.
        temporary.emplace(QDir(getLocalCoreDirectory()).filePath(QStringLiteral(".deleting-XXXXXX")));
    }
    QList<QPair<QString, QJsonObject>> records;
    for (AbbreviationSet* set : sets) {
        ensureSetIdentity(*set);
        if (toTrash) {
            // A set file the user can import again (a ".qmset" bundle).
            const auto& writer = hooks().writeSetCopy ? hooks().writeSetCopy : writeSetFileCopy;
            const QString name = sanitizedFileName(set->visibleName()) + QStringLiteral(".qmset");
            const QString path = temporary->isValid()
                                     ? uniquePathIn(temporary->path(), name)
                                     : QString();
            if (path.isEmpty() || !writer(*set, path)) {
                outcome.copiesNotWritten.append(set->uuid());
                Logger::logWithLevel(Logger::Error, "deleteSets: no copy of set %@ could be written",
                                     set->uuid());
            } else {
                const auto& trash = hooks().moveToTrash
                                        ? hooks().moveToTrash
                                        : [](const QString& file) { return QFile::moveToTrash(file); };
                if (!trash(path)) {
                    const QString folder = deletedSetsFolder();
                    const QString kept = uniquePathIn(folder, QFileInfo(path).fileName());
                    if (QMPaths::makePrivateDirectory(folder) && QFile::rename(path, kept)) {
                        outcome.keptCopies.append(kept);
                        Logger::logWithLevel(Logger::Warning,
                                             "deleteSets: the Trash refused the copy of set %@; "
                                             "it is kept in %@",
                                             set->uuid(), kept);
                    } else {
                        outcome.copiesNotWritten.append(set->uuid());
                        Logger::logWithLevel(Logger::Error,
                                             "deleteSets: the copy of set %@ could not be kept",
                                             set->uuid());
                    }
                }
            }
        }
        QJsonObject setRecord = SetJSON::toSetJSONDictionary(*set);
        setRecord.insert(QStringLiteral("deleted"), true);
        setRecord.insert(QStringLiteral("timestamp"), stamp);
        setRecord.remove(QStringLiteral("base_timestamp"));
        if (set->timestamp().isValid()) {
            setRecord.insert(QStringLiteral("base_timestamp"), SC::stringFromDate(set->timestamp()));
        }
        records.append({QStringLiteral("sets"), setRecord});
        if (QJsonObject subscription = subscriptionRecord(*set, stamp); !subscription.isEmpty()) {
            subscription.insert(QStringLiteral("deleted"), true);
            records.append({QStringLiteral("subscriptions"), subscription});
        }
    }
    outcome.save = sendTombstones("deleteSets", records, time);
    Logger::logWithLevel(Logger::Info, "deleteSets done!");
    return outcome;
}

QString QMCore::refusalReasonForRule(const QString& ruleUuid) {
    return refusals().value(ruleUuid);
}

// --- Expansion data, imports, exports ------------------------------------------------------------

std::optional<QString> QMCore::saveBlob(const QByteArray& data) {
    const std::vector<std::uint8_t> bytes(data.begin(), data.end());
    const std::optional<std::string> sha = Wrapper::saveBlobData(bytes);
    if (!sha) {
        return std::nullopt;
    }
    const QString digits = SC::normalizedSha(QString::fromStdString(*sha));
    if (digits.isEmpty()) {
        return std::nullopt;
    }
    return digits;
}

std::optional<QStringList> QMCore::saveBlobs(const QList<QByteArray>& contents) {
    std::vector<std::string_view> views;
    views.reserve(static_cast<std::size_t>(contents.size()));
    for (const QByteArray& content : contents) {
        views.emplace_back(content.constData(), static_cast<std::size_t>(content.size()));
    }
    const std::optional<std::vector<std::string>> shas = Wrapper::saveBlobsData(views);
    if (!shas || shas->size() != views.size()) {
        return std::nullopt;
    }
    QStringList digits;
    digits.reserve(contents.size());
    for (const std::string& sha : *shas) {
        const QString normalized = SC::normalizedSha(QString::fromStdString(sha));
        if (normalized.isEmpty()) {
            return std::nullopt;
        }
        digits.append(normalized);
    }
    return digits;
}

QByteArray QMCore::getBlobForSha(const QString& sha) {
    const QString digits = SC::normalizedSha(sha);
    if (digits.isEmpty()) {
        return {};
    }
    const auto data = Wrapper::getBlobData(toStd(digits));
    if (!data) {
        return {};
    }
    return QByteArray(reinterpret_cast<const char*>(data->data()),
                      static_cast<qsizetype>(data->size()));
}

QString QMCore::importATextFile(const QString& path) {
    return QString::fromStdString(
        Wrapper::importATextFileOptions(toStd(path), std::nullopt).value_or(std::string()));
}

QString QMCore::importCSVFileOptions(const QString& path, const std::optional<QString>& options) {
    std::optional<std::string> text;
    if (options) {
        text = toStd(*options);
    }
    return QString::fromStdString(
        Wrapper::importCSVFileOptions(toStd(path), text).value_or(std::string()));
}

QString QMCore::importEspansoFile(const QString& path) {
    return QString::fromStdString(
        Wrapper::importEspansoFileOptions(toStd(path), std::nullopt).value_or(std::string()));
}

QString QMCore::qsetGeneratorString() {
#ifdef QM_APP_VERSION
    const QString version = QStringLiteral(QM_APP_VERSION);
#else
    const QString version = QCoreApplication::applicationVersion();
#endif
    return QStringLiteral("Quillmate %1 (Linux)").arg(version.isEmpty() ? QStringLiteral("?") : version);
}

std::optional<QString> QMCore::exportQsetFileForSetUUIDsCheckIntervalToPath(
    const QStringList& setUuids, qint64 checkInterval, const QString& path) {
    if (setUuids.isEmpty() || path.isEmpty()) {
        Logger::logWithLevel(Logger::Error, "exportQsetFile: nothing to export (%@ set(s), path %@)",
                             setUuids.size(), path);
        return std::nullopt;
    }
    QJsonObject options;
    options.insert(QStringLiteral("generator"), qsetGeneratorString());
    if (checkInterval > 0) {
        options.insert(QStringLiteral("check_interval"), checkInterval);
    }
    const QByteArray uuids = QJsonDocument(QJsonArray::fromStringList(setUuids)).toJson(QJsonDocument::Compact);
    const QByteArray optionText = QJsonDocument(options).toJson(QJsonDocument::Compact);
    return QString::fromStdString(Wrapper::exportQsetFileOptionsToPath(
                                      uuids.toStdString(), optionText.toStdString(), toStd(path))
                                      .value_or(std::string()));
}

bool QMCore::setFormattedExpansionForRuleRtfData(const QString& ruleUuid, const QByteArray& rtf) {
    const std::vector<std::uint8_t> bytes(rtf.begin(), rtf.end());
    return Wrapper::setRuleFormattedExpansionRtfData(toStd(ruleUuid), bytes);
}
