#include "model/storage/QMCoreShared.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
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

namespace SC = StorageConversions;

namespace QMCoreShared {

int& rulePageSize() {
    static int size = defaultRulePageSize;
    return size;
}

unsigned pageReaders() {
    const unsigned cores = std::thread::hardware_concurrency();
    return std::clamp(cores, 4u, 8u);
}

std::atomic<bool>& setUpFlag() {
    static std::atomic<bool> flag = false;
    return flag;
}

std::atomic<bool>& restoringFlag() {
    static std::atomic<bool> flag = false;
    return flag;
}

QMCore::Hooks& installedHooks() {
    static QMCore::Hooks hooks;
    return hooks;
}

QHash<QString, QPair<QString, QJsonObject>>& pendingTombstones() {
    static QHash<QString, QPair<QString, QJsonObject>> pending;
    return pending;
}

RuleRefusals& refusals() {
    static RuleRefusals reasons;
    return reasons;
}

EndingState& endingState() {
    static EndingState state;
    return state;
}

StoreRefusal& storeRefusalState() {
    static StoreRefusal state;
    return state;
}

void noteSaveAnswer(bool stored, const QString& failure) {
    {
        StoreRefusal& state = storeRefusalState();
        const std::lock_guard<std::mutex> lock(state.mutex);
        if (stored) {
            state.reason.clear();
        } else if (failure.contains(QLatin1String("restore a backup"))) {
            state.reason = failure;
        }
    }
    if (stored) {
        // A refused save told earlier no longer holds.
        DatabaseDamage::noteSaveStored();
    }
}

std::string toStd(const QString& text) {
    return text.toStdString();
}

QJsonObject allSets(bool includeDeleted) {
    return coreJSON([&](char* b, std::size_t s) {
               return get_all_quillmate_sets(nullptr, includeDeleted, b, s);
           })
        .toObject();
}

QJsonArray allSubscriptions(bool includeDeleted) {
    return coreJSON([&](char* b, std::size_t s) {
               return get_all_quillmate_subscriptions(includeDeleted, b, s);
           })
        .toArray();
}

QJsonValue rulePage(const std::string& uuid, bool includeDeleted, int from, int to) {
    return coreJSON(
        [&](char* b, std::size_t s) {
            return get_all_quillmate_set_rules(nullptr, uuid.c_str(), includeDeleted, from, to, b,
                                               s);
        },
        quillmate::wrapper_detail::rule_page_buffer_size(static_cast<std::size_t>(to - from),
                                                         Wrapper::bufferSizePerRule,
                                                         Wrapper::modelMetaDataBufferSize));
}

std::optional<std::string_view> compactRulePageText(std::vector<char>& buffer,
                                                    const std::string& uuid, int from, int to) {
    namespace detail = quillmate::wrapper_detail;
    try {
        if (buffer.empty()) {
            buffer.resize(detail::rule_page_buffer_size(static_cast<std::size_t>(to - from),
                                                        Wrapper::bufferSizePerRule,
                                                        Wrapper::modelMetaDataBufferSize));
        }
        // A result that keeps growing is given up after a few rounds.
        for (int round = 0; round < 8; ++round) {
            const std::size_t needed = get_all_quillmate_set_rules_compact(
                uuid.c_str(), false, from, to, buffer.data(), buffer.size());
            if (needed == 0) {
                return std::nullopt;
            }
            if (needed <= buffer.size()) {
                return std::string_view(buffer.data(), needed - 1);
            }
            buffer.resize(needed);
        }
    } catch (...) {
        // No memory for the buffer: no list.
    }
    return std::nullopt;
}

std::optional<QList<AbbreviationPtr>> compactRulePage(std::vector<char>& buffer,
                                                      const std::string& uuid, int from, int to,
                                                      AbbreviationSet* set) {
    const std::optional<std::string_view> page = compactRulePageText(buffer, uuid, from, to);
    if (!page) {
        return std::nullopt;
    }
    const std::string_view text = *page;
    if (std::optional<QList<AbbreviationPtr>> rules = RulePageReader::readRules(text, set)) {
        return rules;
    }
    // Text that is no JSON array (the core's reason for refusing, or bytes
    // that are no UTF-8) is no list.
    const QJsonDocument document = QJsonDocument::fromJson(
        QByteArray::fromRawData(text.data(), static_cast<qsizetype>(text.size())));
    if (!document.isArray()) {
        return std::nullopt;
    }
    const QJsonArray records = document.array();
    QList<AbbreviationPtr> rules;
    rules.reserve(records.size());
    for (const QJsonValue& value : records) {
        rules.append(RuleJSON::fromJSONDictionary(value.toObject(), set));
    }
    return rules;
}

QJsonValue rulesOfSet(const std::string& uuid, bool includeDeleted) {
    const int count = Wrapper::countOfRulesInSetIncludeDeleted(uuid, includeDeleted);
    if (count < 1) {
        return QJsonArray();
    }
    return rulePage(uuid, includeDeleted, 0, count);
}

QString recordUuid(const QJsonObject& record) {
    return record.value(QStringLiteral("uuid")).toString();
}

bool isModelDocument(std::string_view answer) {
    const auto first = answer.find_first_not_of(" \t\r\n");
    const auto last = answer.find_last_not_of(" \t\r\n");
    return first != std::string_view::npos && answer[first] == '{' && answer[last] == '}';
}

bool sendDocument(QJsonObject document, QString* failure) {
    if (installedHooks().beforeSend) {
        installedHooks().beforeSend(document);
    }
    const QByteArray text = QJsonDocument(document).toJson(QJsonDocument::Compact);
    // The brief answer counts the records: the plain save's answer would
    // write out every rule of a large set for one edited rule, and every
    // rule of a large imported set again.
    const std::optional<std::string> answer = Wrapper::saveQuillmateModelBrief(text.toStdString());
    // A save is where damage found by reads meets the file (the core
    // refuses it, or keeps a copy first): the user hears of it now.
    DatabaseDamage::check();
    if (!answer) {
        *failure = QStringLiteral("the core gave no answer");
        return false;
    }
    if (isModelDocument(*answer)) {
        noteSaveAnswer(true, {});
        return true;
    }
    *failure = QString::fromStdString(*answer).trimmed();
    if (failure->isEmpty()) {
        *failure = QStringLiteral("the core refused the document");
    }
    noteSaveAnswer(false, *failure);
    return false;
}

bool refusedForTheEndsStop(const QString& reason) {
    // The core's words for a write it did not make because the program
    // ended before the file's check could say it is sound.
    return reason.contains(QLatin1String("its check was stopped"));
}

bool refusedByTheStore(const QString& reason) {
    return reason.startsWith(QLatin1String("the local model could not be saved")) ||
           reason == QLatin1String("the core gave no answer");
}

void refuseAll(QMCore::SaveResult& result, const QList<QPair<QString, QJsonObject>>& records,
               const QString& reason) {
    result.failure = reason;
    for (const auto& entry : records) {
        result.refusedUuids.append(recordUuid(entry.second));
        refusals().insert(recordUuid(entry.second), reason);
    }
}

QJsonObject documentOf(const QList<QPair<QString, QJsonObject>>& records, const QDateTime& now,
                       const QString& host) {
    QJsonObject document = SC::emptyJSONModel(now, host);
    QHash<QString, QJsonArray> arrays;
    for (const auto& [key, record] : records) {
        auto found = arrays.find(key);
        if (found == arrays.end()) {
            found = arrays.insert(key, document.value(key).toArray());
        }
        found->append(record);
    }
    for (auto it = arrays.begin(); it != arrays.end(); ++it) {
        document.insert(it.key(), std::move(it.value()));
    }
    return document;
}

QMCore::SaveResult sendRecords(const char* name, const QList<QPair<QString, QJsonObject>>& records,
                               const QDateTime& now) {
    QMCore::SaveResult result;
    if (records.isEmpty()) {
        result.stored = true;
        return result;
    }
    const QString host = QMCore::hostUUID();
    if (host.isEmpty()) {
        // Without a host the core is not set up: nothing can be stored.
        refuseAll(result, records, QStringLiteral("the core is not set up"));
        Logger::logWithLevel(Logger::Error, "%@: the core is not set up; %@ record(s) not stored",
                             QString::fromLatin1(name), records.size());
        return result;
    }
    // A file known to hold records that cannot be read takes no save until
    // it is restored (the person was told): sending would only have the
    // core check it, and try to rebuild it, once more.
    if (const QString damaged = DatabaseDamage::fileWithUnreadRecords(); !damaged.isEmpty()) {
        refuseAll(
            result, records,
            QStringLiteral("the rule database %1 holds records that cannot be read, and nothing is "
                           "saved into it until it is restored from a backup")
                .arg(damaged));
        Logger::logWithLevel(Logger::Info, "%@: %@ record(s) not sent to a damaged database",
                             QString::fromLatin1(name), records.size());
        return result;
    }
    EndingState& end = endingState();
    bool ending = false;
    QString refusedAtTheEnd;
    {
        const std::lock_guard<std::mutex> lock(end.mutex);
        ending = end.ending;
        if (ending) {
            refusedAtTheEnd = end.refusal;
        }
    }
    if (!refusedAtTheEnd.isEmpty()) {
        refuseAll(result, records, refusedAtTheEnd);
        Logger::logWithLevel(Logger::Error,
                             "%@: the store refused a save at the end; %@ record(s) not tried",
                             QString::fromLatin1(name), records.size());
        return result;
    }
    const QJsonObject document = documentOf(records, now, host);
    result.sent = true;
    QString failure;
    if (sendDocument(document, &failure)) {
        result.stored = true;
        for (const auto& entry : records) {
            result.storedUuids.append(recordUuid(entry.second));
        }
        Logger::logWithLevel(Logger::Info, "%@ stored %@ record(s)", QString::fromLatin1(name),
                             records.size());
        return result;
    }
    result.failure = failure;
    // The program's end stopped the check the write waited for: the store
    // refused nothing of its own, and the end's saves keep what it holds.
    if (refusedForTheEndsStop(failure)) {
        ending = true;
    }
    if (!ending) {
        {
            const std::lock_guard<std::mutex> lock(end.mutex);
            end.refusedBeforeEnd = true;
        }
        // Whichever road the change came by (the editor, an import, a
        // script, sync), the user hears of a refused save once, in a window.
        DatabaseDamage::tellRefusedSave(failure);
    }
    if (ending) {
        {
            const std::lock_guard<std::mutex> lock(end.mutex);
            end.refusal = failure;
        }
        refuseAll(result, records, failure);
        Logger::logWithLevel(Logger::Error,
                             "%@: the core refused %@ record(s) at the end; no more tries",
                             QString::fromLatin1(name), records.size());
        return result;
    }
    Logger::logWithLevel(Logger::Error,
                         "%@: the core refused %@ record(s); sending them one by one",
                         QString::fromLatin1(name), records.size());
    if (records.size() == 1) {
        refuseAll(result, records, failure);
        return result;
    }
    bool all = true;
    // When the first record alone is refused for the same reason as all of
    // them, the store itself refuses (held by another program, full, read
    // only): every further try would wait out the same refusal, which at the
    // end of a session is time the program may not have.
    bool storeRefuses = false;
    for (const auto& [key, record] : records) {
        if (storeRefuses) {
            all = false;
            result.refusedUuids.append(recordUuid(record));
            refusals().insert(recordUuid(record), failure);
            continue;
        }
        QJsonObject single = SC::emptyJSONModel(now, host);
        single.insert(key, QJsonArray{record});
        QString reason;
        const bool first = result.storedUuids.isEmpty() && result.refusedUuids.isEmpty();
        if (sendDocument(single, &reason)) {
            result.storedUuids.append(recordUuid(record));
        } else {
            all = false;
            result.refusedUuids.append(recordUuid(record));
            refusals().insert(recordUuid(record), reason);
            storeRefuses = first && reason == failure;
        }
    }
    result.stored = all;
    Logger::logWithLevel(Logger::Error, "%@: %@ record(s) refused, %@ stored",
                         QString::fromLatin1(name), result.refusedUuids.size(),
                         result.storedUuids.size());
    return result;
}

QMCore::SaveResult sendTombstones(const char* name,
                                  const QList<QPair<QString, QJsonObject>>& records,
                                  const QDateTime& now) {
    QMCore::SaveResult result = sendRecords(name, records, now);
    // Looked up once per record: a list's search would make many kept
    // deletions cost the square of their number.
    const QSet<QString> refused(result.refusedUuids.cbegin(), result.refusedUuids.cend());
    for (const auto& entry : records) {
        const QString uuid = recordUuid(entry.second);
        if (refused.contains(uuid)) {
            pendingTombstones().insert(uuid, entry);
        } else {
            pendingTombstones().remove(uuid);
        }
    }
    if (!pendingTombstones().isEmpty()) {
        QMCore::retry().noteFailure(StorageSaveRetry::deletionsKey, result.failure);
    } else {
        QMCore::retry().noteSuccess(StorageSaveRetry::deletionsKey);
    }
    return result;
}

QMCore::SaveResult storedNothing() {
    QMCore::SaveResult result;
    result.stored = true;
    return result;
}

void ensureSetIdentity(AbbreviationSet& set) {
    if (!SC::stringFromUUID(set.uuid()).isEmpty()) {
        return;
    }
    QString uuid = QMCore::UUDIDfromKey(set.uniqueID() + QLatin1Char('/') + set.visibleName());
    if (uuid.isEmpty()) {
        uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    }
    set.setUuid(uuid.toLower());
}

QJsonObject ruleRecord(const Abbreviation& rule) {
    if (AbbreviationSet* set = rule.containingSet()) {
        ensureSetIdentity(*set);
    }
    return RuleJSON::toJSONDictionary(rule);
}

QString sanitizedFileName(const QString& name) {
    QString cleaned;
    for (const QChar c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() < 0x20 ||
            c == QChar(0x7F)) {
            cleaned.append(QLatin1Char('-'));
        } else {
            cleaned.append(c);
        }
    }
    while (cleaned.startsWith(QLatin1Char('.')) || cleaned.startsWith(QLatin1Char(' '))) {
        cleaned.remove(0, 1);
    }
    cleaned = cleaned.trimmed().left(120);
    return cleaned.isEmpty() ? QStringLiteral("Set") : cleaned;
}

bool writeSetFileCopy(AbbreviationSet& set, const QString& path) {
    QString error;
    if (SetFiles::exportQmset(set, path, QDateTime::currentDateTimeUtc(), &error)) {
        return true;
    }
    Logger::logWithLevel(Logger::Error,
                         "deleteSets: the set file of set %@ could not be written: %@", set.uuid(),
                         error);
    return false;
}

QString uniquePathIn(const QString& folder, const QString& fileName) {
    const QFileInfo info(fileName);
    QString candidate = QDir(folder).filePath(fileName);
    for (int n = 2; QFileInfo::exists(candidate); ++n) {
        candidate = QDir(folder).filePath(
            QStringLiteral("%1 %2.%3").arg(info.completeBaseName()).arg(n).arg(info.suffix()));
    }
    return candidate;
}

}  // namespace QMCoreShared
