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

namespace SC = StorageConversions;
using Wrapper = quillmate::QuillmateCoreWrapper;

namespace {

// Rules listed per question when sets' rules are loaded: a page is never the
// whole of a large set, and pages are read side by side. Small pages keep
// what each reader leaves behind in the allocator's heaps small.
constexpr int defaultRulePageSize = 500;
int& rulePageSize() {
    static int size = defaultRulePageSize;
    return size;
}
// Pages read at the same time: the core writes pages beside each other and
// reading their text into rule objects goes on in parallel, so a reader per
// core shortens a large base's read (one set of 100,000 rules: a sixth to a
// quarter of it with 8 rather than 4 on 8 cores). Never fewer than 4; never
// more than 8, since the program's few allocator arenas are shared by the
// readers beyond them and what each reader leaves behind adds to the peak.
unsigned pageReaders() {
    const unsigned cores = std::thread::hardware_concurrency();
    return std::clamp(cores, 4u, 8u);
}

// Read by an import's reading thread too (every save asks for the host).
std::atomic<bool>& setUpFlag() {
    static std::atomic<bool> flag = false;
    return flag;
}

// While a backup replaces the file under an ended core, nothing sets the
// core up on the file being replaced.
std::atomic<bool>& restoringFlag() {
    static std::atomic<bool> flag = false;
    return flag;
}

QMCore::Hooks& installedHooks() {
    static QMCore::Hooks hooks;
    return hooks;
}

// Tombstones the core refused, by record UUID, with the array they go in:
// they are sent again, so that a deletion is never lost.
QHash<QString, QPair<QString, QJsonObject>>& pendingTombstones() {
    static QHash<QString, QPair<QString, QJsonObject>> pending;
    return pending;
}

// Refusal reasons of rules whose last save the core refused, by rule UUID.
// An import saves the set it read from its reading thread: the reasons are
// kept under a lock of their own.
class RuleRefusals {
  public:
    void insert(const QString& uuid, const QString& reason) {
        const std::lock_guard lock(mutex_);
        reasons_.insert(uuid, reason);
    }
    void remove(const QString& uuid) {
        const std::lock_guard lock(mutex_);
        reasons_.remove(uuid);
    }
    void removeAll(const QStringList& uuids) {
        const std::lock_guard lock(mutex_);
        if (reasons_.isEmpty()) {
            return;
        }
        for (const QString& uuid : uuids) {
            reasons_.remove(uuid);
        }
    }
    void clear() {
        const std::lock_guard lock(mutex_);
        reasons_.clear();
    }
    QString value(const QString& uuid) const {
        const std::lock_guard lock(mutex_);
        return reasons_.value(uuid);
    }

  private:
    mutable std::mutex mutex_;
    QHash<QString, QString> reasons_;
};

RuleRefusals& refusals() {
    static RuleRefusals reasons;
    return reasons;
}

// The end of the program: whether it ends, and the refusal that ends the
// tries (empty while none came).
struct EndingState {
    std::mutex mutex;
    bool ending = false;
    QString refusal;
};

EndingState& endingState() {
    static EndingState state;
    return state;
}

// The store's own refusal of the last save: the core answers a file it will
// not write to (damaged beyond what it rebuilds) with a reason that asks for
// a backup. Until a save is stored again, every change is refused before it
// is made, so that no road answers a change as made that cannot be kept.
struct StoreRefusal {
    std::mutex mutex;
    QString reason;
};

StoreRefusal& storeRefusalState() {
    static StoreRefusal state;
    return state;
}

void noteSaveAnswer(bool stored, const QString& failure) {
    StoreRefusal& state = storeRefusalState();
    const std::lock_guard<std::mutex> lock(state.mutex);
    if (stored) {
        state.reason.clear();
    } else if (failure.contains(QLatin1String("restore a backup"))) {
        state.reason = failure;
    }
}

std::string toStd(const QString& text) {
    return text.toStdString();
}

// The core's JSON answers are read as text and parsed here: the facade's
// own JSON values belong to the core library.
template <typename Call>
QJsonValue coreJSON(Call&& call, std::size_t first = Wrapper::initialBufferSize) {
    namespace detail = quillmate::wrapper_detail;
    const std::optional<std::string> text =
        detail::text_out(detail::fetch(first, std::forward<Call>(call)));
    if (!text) {
        return {};
    }
    // QJsonDocument reads only objects and arrays at the top.
    const QJsonDocument document =
        QJsonDocument::fromJson("[" + QByteArray::fromStdString(*text) + "]");
    return document.isArray() && !document.array().isEmpty() ? document.array().first()
                                                              : QJsonValue();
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

// The rule records of a set from `from` to before `to`; undefined when the
// core gave no list.
QJsonValue rulePage(const std::string& uuid, bool includeDeleted, int from, int to) {
    return coreJSON(
        [&](char* b, std::size_t s) {
            return get_all_quillmate_set_rules(nullptr, uuid.c_str(), includeDeleted, from, to, b, s);
        },
        quillmate::wrapper_detail::rule_page_buffer_size(static_cast<std::size_t>(to - from),
                                                         Wrapper::bufferSizePerRule,
                                                         Wrapper::modelMetaDataBufferSize));
}

// The text of the live rules of a set from `from` to before `to` in the
// listing's compact form, written into the reader's buffer (kept from page to
// page and grown when the core asks for more: a new buffer per page would be
// zeroed, and given to and taken from the system, once per page); none when
// the core gave no list.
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

// The live rules of a set from `from` to before `to`, read from the
// listing's compact form (without what the set already tells); none when the
// core gave no list. The core's text is read where it was written into the
// buffer, without copies: pages of a large base are read by several threads
// at once. The page reader reads the core's plain text straight into rules;
// whatever it leaves alone is read by the general parser.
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

// The rule records of a set; undefined when the core gave no list.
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

// Whether the core answered with a model document rather than its reason for
// refusing (a plain text). Only the outline is looked at: the records sent
// are known, and reading them back would only cost time.
bool isModelDocument(std::string_view answer) {
    const auto first = answer.find_first_not_of(" \t\r\n");
    const auto last = answer.find_last_not_of(" \t\r\n");
    return first != std::string_view::npos && answer[first] == '{' && answer[last] == '}';
}

// One document to the core. Stored only when the core answers with the saved
// records; anything else is its reason for refusing.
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

// The store's own refusal (held by another program, a write that failed),
// as against a refusal of what a record holds.
bool refusedByTheStore(const QString& reason) {
    return reason.startsWith(QLatin1String("the local model could not be saved")) ||
           reason == QLatin1String("the core gave no answer");
}

// Marks every record refused with the reason, for the caller and for the
// reason table the windows read.
void refuseAll(QMCore::SaveResult& result, const QList<QPair<QString, QJsonObject>>& records,
               const QString& reason) {
    result.failure = reason;
    for (const auto& entry : records) {
        result.refusedUuids.append(recordUuid(entry.second));
        refusals().insert(recordUuid(entry.second), reason);
    }
}

// One document of the records under their keys. Each key's array is filled
// on its own and put into the document once: appending to an array still
// held by the document would copy the whole array for every record (minutes
// for an import of many rules).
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

// Sends the records under their keys in one document; when the core refuses
// it, each record goes alone, so that the others are stored. `name` names
// the operation in the log.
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
        Logger::logWithLevel(Logger::Error, "%@: the store refused a save at the end; %@ record(s) not tried",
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
    if (!ending) {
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
        Logger::logWithLevel(Logger::Error, "%@: the core refused %@ record(s) at the end; no more tries",
                             QString::fromLatin1(name), records.size());
        return result;
    }
    Logger::logWithLevel(Logger::Error, "%@: the core refused %@ record(s); sending them one by one",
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

// Sends tombstones and keeps those the core refused for a later try.
QMCore::SaveResult sendTombstones(const char* name, const QList<QPair<QString, QJsonObject>>& records,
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

// A set that has no identity yet gets the one derived from its ID and name,
// so that its rules can name it.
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

// A file name made from a set's name: no folder separators, no leading dots,
// nothing the file system cannot hold; never empty.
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

// The default copy of a deleted set: a set file with its rules, which the
// user can drop on the set list to have the set back.
bool writeSetFileCopy(AbbreviationSet& set, const QString& path) {
    QString error;
    if (SetFiles::exportQmset(set, path, QDateTime::currentDateTimeUtc(), &error)) {
        return true;
    }
    Logger::logWithLevel(Logger::Error, "deleteSets: the set file of set %@ could not be written: %@", set.uuid(),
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

}  // namespace

// --- Hooks -------------------------------------------------------------------------

void QMCore::setHooks(Hooks hooks) {
    installedHooks() = std::move(hooks);
    retry().setClock(installedHooks().clock);
}

const QMCore::Hooks& QMCore::hooks() {
    return installedHooks();
}

QDateTime QMCore::now() {
    if (const platform::Clock* clock = hooks().clock) {
        const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(
            clock->wallNow().time_since_epoch());
        return QDateTime::fromMSecsSinceEpoch(since.count(), QTimeZone::utc());
    }
    return QDateTime::currentDateTimeUtc();
}

StorageSaveRetry& QMCore::retry() {
    static StorageSaveRetry* schedule = new StorageSaveRetry();
    return *schedule;
}

// --- Directories and set-up -----------------------------------------------------------

QString QMCore::getLocalCoreDirectory() {
    if (!hooks().localCoreDirectory.isEmpty()) {
        return hooks().localCoreDirectory;
    }
    // Linux paths are used as they are: no "file://" or "%20" to undo.
    return LWAppSupport::supportFolderPath();
}

bool QMCore::isLocalCoreDirectorySetUp() {
    const QString path = getLocalCoreDirectory();
    const QFileInfo info(path);
    return info.exists() && info.isDir() && Wrapper::isQuillmateBaseDirectory(toStd(path));
}

bool QMCore::hasExistingCoreHostData() {
    const QString path = getLocalCoreDirectory();
    if (path.isEmpty()) {
        return false;
    }
    for (const char* root : {"AppData", "QuillmateSync"}) {
        const QDir hosts(QDir(path).filePath(QLatin1String(root) + QStringLiteral("/hosts")));
        if (!hosts.entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty()) {
            return true;
        }
    }
    return false;
}

namespace {

// The set-up begun by beginSetupInBackground, until a later one starts over.
std::mutex& backgroundSetupMutex() {
    static std::mutex mutex;
    return mutex;
}
std::shared_future<bool>& backgroundSetup() {
    static std::shared_future<bool> setup;
    return setup;
}

}  // namespace

void QMCore::beginSetupInBackground() {
    const std::lock_guard lock(backgroundSetupMutex());
    if (setUpFlag() || backgroundSetup().valid()) {
        return;
    }
    backgroundSetup() = std::async(std::launch::async, [] {
                            const bool done = setupCoreDirectoriesNow();
                            foundation::startStamp("core set up");
                            return done;
                        }).share();
}

bool QMCore::setupCoreDirectories() {
    if (setUpFlag()) {
        return true;
    }
    std::shared_future<bool> pending;
    {
        const std::lock_guard lock(backgroundSetupMutex());
        pending = backgroundSetup();
    }
    // A set-up on its way is waited for; one that failed is tried again here.
    if (pending.valid() && pending.get()) {
        return true;
    }
    return setupCoreDirectoriesNow();
}

QString QMCore::localDatabasesFolder() {
    return QDir(getLocalCoreDirectory()).filePath(QStringLiteral("AppData/hosts"));
}

QString QMCore::backupsFolder() {
    return QDir(getLocalCoreDirectory()).filePath(QStringLiteral("AppData/backups"));
}

QString QMCore::setUpRefusal() {
    // The core names its refusal in its report until a start succeeds.
    const QString report = coreDiagnosticInfo();
    for (const QString& line : report.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("INIT_REFUSED\t"))) {
            return line.mid(13).trimmed();
        }
    }
    return QStringLiteral("the folder %1 cannot be used").arg(getLocalCoreDirectory());
}

QString QMCore::storeRefusal() {
    if (!setUpFlag()) {
        return QStringLiteral("the rule database cannot be opened: %1").arg(setUpRefusal());
    }
    if (const QString file = DatabaseDamage::fileWithUnreadRecords(); !file.isEmpty()) {
        return QStringLiteral("the rule database %1 holds records that cannot be read, and "
                              "nothing is saved into it until it is restored from a backup")
            .arg(file);
    }
    StoreRefusal& state = storeRefusalState();
    const std::lock_guard<std::mutex> lock(state.mutex);
    if (!state.reason.isEmpty()) {
        return QStringLiteral("the rule database refuses every save: %1").arg(state.reason);
    }
    return {};
}

QMCore::BackupRestore QMCore::restoreNewestBackupEndingCore() {
    restoringFlag() = true;
    {
        std::shared_future<bool> pending;
        {
            const std::lock_guard lock(backgroundSetupMutex());
            pending = std::exchange(backgroundSetup(), {});
        }
        if (pending.valid()) {
            pending.wait();
        }
    }
    if (setUpFlag()) {
        Wrapper::shutDownQuillmate();
        setUpFlag() = false;
    }
    BackupRestore restore = restoreNewestBackup();
    restoringFlag() = false;
    if (restore.restored) {
        noteSaveAnswer(true, {});
        DatabaseDamage::forgetAfterRestore();
    }
    // Here, beside the event loop: a large base takes a while to load.
    setupCoreDirectoriesNow();
    return restore;
}

QMCore::BackupRestore QMCore::restoreNewestBackup() {
    BackupRestore restore;
    if (setUpFlag()) {
        restore.error = QStringLiteral("the rule database is in use");
        return restore;
    }
    {
        // A set-up still on its way ends first: the file is replaced only
        // while nothing reads it.
        std::shared_future<bool> pending;
        {
            const std::lock_guard lock(backgroundSetupMutex());
            pending = backgroundSetup();
        }
        if (pending.valid()) {
            pending.wait();
        }
    }
    const std::optional<std::string> answer =
        Wrapper::restoreNewestBackup(toStd(getLocalCoreDirectory()));
    const QJsonObject object =
        QJsonDocument::fromJson(QByteArray::fromStdString(answer.value_or(std::string()))).object();
    if (object.contains(QStringLiteral("restored_from"))) {
        restore.restored = true;
        restore.restoredFrom = object.value(QStringLiteral("restored_from")).toString();
        restore.setAside = object.value(QStringLiteral("set_aside")).toString();
        Logger::logWithLevel(Logger::Warning, "the rule database was restored from %@", restore.restoredFrom);
    } else {
        restore.error = object.value(QStringLiteral("error")).toString();
        if (restore.error.isEmpty()) {
            restore.error = QStringLiteral("the core gave no answer");
        }
        Logger::logWithLevel(Logger::Error, "no backup restored: %@", restore.error);
    }
    return restore;
}

bool QMCore::backUpDatabaseIfDue() {
    if (!setUpFlag()) {
        return false;
    }
    return backup_local_quillmate_database() == 1;
}

bool QMCore::setupCoreDirectoriesNow() {
    if (setUpFlag()) {
        return true;
    }
    if (restoringFlag()) {
        return false;
    }
    const QString path = getLocalCoreDirectory();
    const QFileInfo info(path);
    Logger::logWithLevel(Logger::Info, "QMCore local dir %@ exits %@ isDir %@", path,
                         info.exists() ? 1 : 0, info.isDir() ? 1 : 0);
    int code = -10;
    if (info.exists() && info.isDir()) {
        // Its progress lines stay in its log file: the console's level is
        // lowered only below.
        const CoreStartLogFilter quietStart;
        code = Wrapper::setQuillmateBaseDir(toStd(path));
    }
    if (code == 0) {
        setUpFlag() = true;
    } else {
        Logger::logWithLevel(Logger::Error, "QMCore setQuillmateBaseDir failed %@", code);
    }
    setLogLevelFileLogLevel(QStringLiteral("warn"), QStringLiteral("debug"));
    return code == 0;
}

void QMCore::setRulePageSizeForTesting(int size) {
    rulePageSize() = size > 0 ? size : defaultRulePageSize;
}

void QMCore::setEnding(bool ending) {
    EndingState& end = endingState();
    const std::lock_guard<std::mutex> lock(end.mutex);
    end.ending = ending;
    end.refusal.clear();
}

void QMCore::forgetSetUpForTesting() {
    {
        std::shared_future<bool> pending;
        {
            const std::lock_guard lock(backgroundSetupMutex());
            pending = std::exchange(backgroundSetup(), {});
        }
        if (pending.valid()) {
            pending.wait();
        }
    }
    setUpFlag() = false;
    pendingTombstones().clear();
    refusals().clear();
    noteSaveAnswer(true, {});
    retry().clear();
}

bool QMCore::setLogLevelFileLogLevel(const QString& console, const QString& file) {
    return Wrapper::setLogLevelLogFileLevel(toStd(console), toStd(file));
}

// --- Identity and model updates ----------------------------------------------------------

QString QMCore::hostUUID() {
    setupCoreDirectories();
    return SC::stringFromUUID(QString::fromStdString(Wrapper::localHostUUID()));
}

QString QMCore::UUDIDfromKey(const QString& key) {
    const std::optional<std::string> uuid = Wrapper::createUUIDfromKey(toStd(key));
    return uuid ? SC::stringFromUUID(QString::fromStdString(*uuid)) : QString();
}

bool QMCore::isModelUpdateAvailable() {
    return Wrapper::isModelUpdateAvailable();
}

bool QMCore::updateCore() {
    return Wrapper::updateQuillmateModel(false);
}

bool QMCore::forceUpdateCore() {
    return Wrapper::updateQuillmateModel(true);
}

bool QMCore::releaseLoadedExpansionData() {
    return Wrapper::releaseLoadedExpansionData();
}

QString QMCore::coreDiagnosticInfo() {
    return QString::fromStdString(Wrapper::diagnosticInfo().value_or(std::string()));
}

// --- Loading --------------------------------------------------------------------------------

QList<AbbreviationSetPtr> QMCore::loadSets() {
    return fetchSets(true).sets;
}

QMCore::FetchSetsResult QMCore::fetchSets(bool withRules) {
    return fetchSetsWhere(withRules, nullptr);
}

QMCore::FetchSetsResult QMCore::fetchSetsWhere(bool withRules,
                                               const std::function<bool(const QString& uuid)>& wanted) {
    FetchSetsResult result;
    result.status = FetchSetsResult::Status::Failed;
    if (!setupCoreDirectories()) {
        result.error = QStringLiteral("the core is not set up");
        Logger::logWithLevel(Logger::Error, "fetchSets: %@", result.error);
        return result;
    }
    // No answer, or one without the list of personal sets, is a failure,
    // never an empty store.
    const QJsonValue all = coreJSON([&](char* b, std::size_t s) {
        return get_all_quillmate_sets(nullptr, false, b, s);
    });
    // Damage found while the core read its files comes with the list.
    DatabaseDamage::takeFromListing(all.toObject());
    const QJsonValue personalValue = all.toObject().value(QStringLiteral("personal_sets"));
    if (!all.isObject() || !personalValue.isArray()) {
        result.error = QStringLiteral("the core gave no list of sets");
        Logger::logWithLevel(Logger::Error, "fetchSets: %@", result.error);
        return result;
    }
    const QJsonValue subscriptionsValue = coreJSON([&](char* b, std::size_t s) {
        return get_all_quillmate_subscriptions(false, b, s);
    });
    if (!subscriptionsValue.isArray()) {
        result.error = QStringLiteral("the core gave no list of subscriptions");
        Logger::logWithLevel(Logger::Error, "fetchSets: %@", result.error);
        return result;
    }
    const QJsonArray personal = personalValue.toArray();
    QHash<QString, QJsonObject> subscriptions;
    for (const QJsonValue& value : subscriptionsValue.toArray()) {
        const QJsonObject record = value.toObject();
        const QString setUuid = SC::stringFromUUID(record.value(QStringLiteral("set_uuid")).toString());
        if (!setUuid.isEmpty()) {
            subscriptions.insert(setUuid, record);  // a later one for the same set wins
        }
    }
    SetJSON::RuleLoader loader;
    if (withRules) {
        loader = [](AbbreviationSet& set) { return loadSetRules(set); };
    }
    for (const QJsonValue& value : personal) {
        const QJsonObject record = value.toObject();
        const QString uuid = SC::stringFromUUID(record.value(QStringLiteral("uuid")).toString());
        if (wanted && !wanted(uuid)) {
            continue;
        }
        result.sets.append(SetJSON::fromJSONDictionaries(record, subscriptions.value(uuid), loader));
    }
    result.status = result.sets.isEmpty() ? FetchSetsResult::Status::Empty
                                          : FetchSetsResult::Status::Sets;
    Logger::logWithLevel(Logger::Info, "loadSets: %@ set(s)", result.sets.size());
    return result;
}

QList<AbbreviationSetPtr> QMCore::loadSetsWithUuids(const QStringList& uuids) {
    QSet<QString> wanted;
    for (const QString& uuid : uuids) {
        wanted.insert(SC::stringFromUUID(uuid));
    }
    return fetchSetsWhere(true, [&wanted](const QString& uuid) { return wanted.contains(uuid); }).sets;
}

QList<AbbreviationPtr> QMCore::loadSetRules(AbbreviationSet& set) {
    return fetchSetRules(set).value_or(QList<AbbreviationPtr>());
}

std::optional<QList<AbbreviationPtr>> QMCore::fetchSetRules(AbbreviationSet& set) {
    return fetchRulesOfSets({&set}).front();
}

std::vector<std::optional<QList<AbbreviationPtr>>> QMCore::fetchRulesOfSets(
    const QList<AbbreviationSet*>& sets) {
    std::vector<std::optional<QList<AbbreviationPtr>>> answers(
        static_cast<std::size_t>(sets.size()));
    // Every page of every set, so that the readers never wait for one set's
    // last page before the next set's first.
    struct Page {
        std::size_t set = 0;
        std::string uuid;
        int from = 0;
        int to = 0;
        std::optional<QList<AbbreviationPtr>> rules;
    };
    std::vector<Page> pages;
    std::vector<int> counts(static_cast<std::size_t>(sets.size()), 0);
    const int pageSize = rulePageSize();
    for (qsizetype index = 0; index < sets.size(); ++index) {
        AbbreviationSet& set = *sets[index];
        const std::string uuid = toStd(SC::stringFromUUID(set.uuid()));
        auto& answer = answers[static_cast<std::size_t>(index)];
        if (uuid.empty()) {
            answer.emplace();  // never stored: no rules in the core
            continue;
        }
        const int count = Wrapper::countOfRulesInSetIncludeDeleted(uuid, false);
        if (count < 0) {
            Logger::logWithLevel(Logger::Error, "rules of set %@ could not be counted (%@)",
                                 set.uuid(), count);
            continue;
        }
        answer.emplace();
        counts[static_cast<std::size_t>(index)] = count;
        for (int from = 0; from < count; from += pageSize) {
            pages.push_back({static_cast<std::size_t>(index),
                             uuid,
                             from,
                             std::min(count, from + pageSize),
                             {}});
        }
    }
    // Small pages read on a few threads, the core writing them beside each
    // other: what a page leaves behind in a reader's memory stays small.
    const auto readPage = [&](Page& page, std::vector<char>& buffer) {
        page.rules = compactRulePage(buffer, page.uuid, page.from, page.to,
                                     sets[static_cast<qsizetype>(page.set)]);
    };
    if (pages.size() == 1) {
        std::vector<char> buffer;
        readPage(pages.front(), buffer);
    } else if (!pages.empty()) {
        std::atomic<std::size_t> next{0};
        const unsigned readers =
            std::min<unsigned>(pageReaders(), static_cast<unsigned>(pages.size()));
        std::vector<std::thread> threads;
        threads.reserve(readers);
        for (unsigned i = 0; i < readers; ++i) {
            threads.emplace_back([&] {
                std::vector<char> buffer;
                for (std::size_t index = next++; index < pages.size(); index = next++) {
                    readPage(pages[index], buffer);
                }
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
    }
    for (Page& page : pages) {
        auto& answer = answers[page.set];
        if (!answer) {
            continue;
        }
        if (!page.rules) {
            Logger::logWithLevel(Logger::Error, "rules of set %@ could not be listed",
                                 sets[static_cast<qsizetype>(page.set)]->uuid());
            answer.reset();
            continue;
        }
        if (answer->isEmpty()) {
            // The set's first page: the list is made at the set's size once,
            // as the set keeps it.
            answer->reserve(counts[page.set]);
        }
        // Moved, not copied: a copy counts every rule's reference up and the
        // page's list going counts it down again, on the waiting main thread.
        answer->append(std::move(*page.rules));
    }
    return answers;
}

// --- Saving ------------------------------------------------------------------------------------

namespace {

// The records of the sets (and of their subscriptions) as a save sends them.
QList<QPair<QString, QJsonObject>> setRecords(const QList<AbbreviationSet*>& sets, const QDateTime& time) {
    QList<QPair<QString, QJsonObject>> records;
    for (AbbreviationSet* set : sets) {
        ensureSetIdentity(*set);
        const QJsonObject setRecord = SetJSON::toSetJSONDictionary(*set);
        if (!setRecord.isEmpty()) {
            records.append({QStringLiteral("sets"), setRecord});
        }
        QJsonObject subscription = SetJSON::toSubscriptionJSONDictionary(*set);
        if (!subscription.isEmpty()) {
            if (subscription.contains(QStringLiteral("timestamp"))) {
                subscription.insert(QStringLiteral("base_timestamp"),
                                    subscription.value(QStringLiteral("timestamp")));
            }
            subscription.insert(QStringLiteral("timestamp"), SC::stringFromDate(time));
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
        QJsonObject subscription = SetJSON::toSubscriptionJSONDictionary(*set);
        if (!subscription.isEmpty()) {
            if (subscription.contains(QStringLiteral("timestamp"))) {
                subscription.insert(QStringLiteral("base_timestamp"),
                                    subscription.value(QStringLiteral("timestamp")));
            }
            subscription.insert(QStringLiteral("deleted"), true);
            subscription.insert(QStringLiteral("timestamp"), stamp);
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

// --- Diagnostics ---------------------------------------------------------------------------------

QString QMCore::deletedObjectsDiagnosticReport() {
    DeletedObjectsReport::Source source;
    source.allSets = [] {
        return allSets(true).value(QStringLiteral("personal_sets")).toArray();
    };
    source.rulesOfSet = [](const QString& setUuid) {
        return rulesOfSet(toStd(setUuid), true).toArray();
    };
    source.allSubscriptions = [] { return allSubscriptions(true); };
    return DeletedObjectsReport::report(source);
}
