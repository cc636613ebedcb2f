#include "model/SetTrust.h"

#include <QCryptographicHash>
#include <QMutex>
#include <QVariantMap>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <future>

#include "foundation/LWDefaults.h"
#include "foundation/Logger.h"

namespace {

LWDefaults*& storeOverride() {
    static LWDefaults* store = nullptr;
    return store;
}

QString keyFor(const QString& setUUID) {
    return setUUID.trimmed().toUpper();
}

std::optional<SetOriginStore>& originStoreOverride() {
    static std::optional<SetOriginStore> store;
    return store;
}

SetOriginStore originStore() {
    const std::optional<SetOriginStore>& store = originStoreOverride();
    return store ? *store : SetOriginStore::core();
}

// The core's records as last read, shared by every thread that asks; a
// failed read counts as no records until the next load asks again (a store
// that cannot be read holds no sets either).
struct OriginCache {
    QMutex mutex;
    std::optional<SetOriginRecords> records;
    bool readOK = false;
    // What the last load recorded and the store may not hold yet (its write
    // still runs, or was refused): laid over every read of the store, so a
    // read made before the write landed never makes a foreign set local.
    QHash<QString, QString> unstored;
    bool baselineUnstored = false;
};

OriginCache& originCache() {
    static OriginCache cache;
    return cache;
}

// Fills the cache when empty; the caller holds the cache's lock.
const SetOriginRecords& cachedRecordsLocked(OriginCache& cache) {
    if (!cache.records) {
        const SetOriginStore store = originStore();
        std::optional<SetOriginRecords> read = store.read ? store.read() : std::nullopt;
        cache.readOK = read.has_value();
        cache.records = read ? std::move(*read) : SetOriginRecords();
        cache.records->origins.insert(cache.unstored);
        cache.records->baselineRecorded = cache.records->baselineRecorded || cache.baselineUnstored;
    }
    return *cache.records;
}

// The write of a load's origins, made beside the start: opening the store
// for writing can wait for the core's check of the whole file, which the
// first expansion must not.
struct OriginWrites {
    QMutex mutex;
    std::shared_future<void> running;
};

OriginWrites& originWrites() {
    // Never destroyed with the statics: the wait at exit below still reads it.
    static auto* writes = new OriginWrites();
    return *writes;
}

void waitForOriginWrite() {
    OriginWrites& writes = originWrites();
    std::shared_future<void> running;
    {
        const QMutexLocker lock(&writes.mutex);
        running = writes.running;
    }
    if (running.valid()) {
        running.wait();
    }
}

// A process that ends without quitting the list (a test, an early return)
// must not tear down the core's context under a write still running: the
// write goes through it. Registered once the core is set up, so that this
// runs before the core's own statics are destroyed.
void waitForOriginWriteAtExit() {
    waitForOriginWrite();
}

// A refused write of origins is news (an error) unless the store refuses
// every write for a reason the person was already told (a damaged
// database): then it is expected, and said once, as information.
void logUnstoredOrigins(const SetOriginStore& store, const QString& what) {
    const QString told = store.toldRefusal ? store.toldRefusal() : QString();
    if (told.isEmpty()) {
        Logger::logWithLevel(Logger::Error, "set trust: %@ could not be stored", what);
        return;
    }
    static std::atomic<bool> saidOnce{false};
    if (!saidOnce.exchange(true)) {
        Logger::logWithLevel(Logger::Info, "set trust: set origins are not stored while %@ (%@)", told, what);
    }
}

void writeLoadedOrigins(const SetOriginStore& store, const QHash<QString, QString>& origins) {
    const bool stored = store.write && store.write(origins, true);
    OriginCache& cache = originCache();
    const QMutexLocker lock(&cache.mutex);
    if (!stored) {
        // They hold for this run at least, and go again with the next load:
        // a set that just arrived from another host must not run its
        // scripts because a write failed. A store that refuses every write
        // (its damage told in a window) refuses this one too: no news.
        logUnstoredOrigins(store, QStringLiteral("the origins of %1 loaded sets").arg(origins.size()));
        return;
    }
    for (auto it = origins.cbegin(); it != origins.cend(); ++it) {
        if (cache.unstored.value(it.key()) == it.value()) {
            cache.unstored.remove(it.key());
        }
    }
    cache.baselineUnstored = false;
}

QString cachedOrigin(const QString& key) {
    OriginCache& cache = originCache();
    const QMutexLocker lock(&cache.mutex);
    return cachedRecordsLocked(cache).origins.value(key);
}

// The records read afresh; `readOK` tells whether the store could be read.
SetOriginRecords freshOrigins(bool* readOK) {
    OriginCache& cache = originCache();
    const QMutexLocker lock(&cache.mutex);
    cache.records.reset();
    const SetOriginRecords records = cachedRecordsLocked(cache);
    *readOK = cache.readOK;
    return records;
}

void dropCachedOrigins() {
    OriginCache& cache = originCache();
    const QMutexLocker lock(&cache.mutex);
    cache.records.reset();
}

void writeCoreOrigin(const QString& setUUID, const QString& originName) {
    // After the load's write, which might otherwise land later and undo this.
    waitForOriginWrite();
    const SetOriginStore store = originStore();
    QHash<QString, QString> origins;
    origins.insert(keyFor(setUUID), originName);
    if (!store.write || !store.write(origins, false)) {
        logUnstoredOrigins(store, QStringLiteral("the origin of set %1").arg(keyFor(setUUID)));
    }
    OriginCache& cache = originCache();
    const QMutexLocker lock(&cache.mutex);
    cache.unstored.remove(keyFor(setUUID));
    if (cache.records) {
        if (originName.isEmpty()) {
            cache.records->origins.remove(keyFor(setUUID));
        } else {
            cache.records->origins.insert(keyFor(setUUID), originName);
        }
    }
}

QVariantMap allRecords() {
    return SetTrust::store().objectForKey(SetTrust::settingsKey).toMap();
}

void storeRecords(const QVariantMap& records) {
    SetTrust::store().setObjectForKey(records.isEmpty() ? QVariant() : QVariant(records),
                                      SetTrust::settingsKey);
}

void storeRecord(const QString& setUUID, const SetTrustRecord& record) {
    QVariantMap records = allRecords();
    QVariantMap entry;
    entry.insert(QStringLiteral("origin"), SetTrust::originName(record.origin));
    entry.insert(QStringLiteral("allowed"), record.allowed);
    if (!record.digest.isEmpty()) {
        entry.insert(QStringLiteral("digest"), record.digest);
    }
    records.insert(keyFor(setUUID), entry);
    storeRecords(records);
}

struct ChangeObservers {
    QMutex mutex;
    int nextKey = 1;
    QHash<int, std::function<void(const QString&)>> observers;
};

ChangeObservers& changeObservers() {
    static ChangeObservers observers;
    return observers;
}

// Called without the lock held, so that an observer may read the records.
void tellObservers(const QString& setUUID) {
    ChangeObservers& all = changeObservers();
    QList<std::function<void(const QString&)>> observers;
    {
        const QMutexLocker lock(&all.mutex);
        observers = all.observers.values();
    }
    for (const auto& observer : observers) {
        observer(setUUID);
    }
}

}  // namespace

namespace SetTrust {

int addChangeObserver(std::function<void(const QString& setUUID)> observer) {
    ChangeObservers& all = changeObservers();
    const QMutexLocker lock(&all.mutex);
    const int key = all.nextKey++;
    all.observers.insert(key, std::move(observer));
    return key;
}

void removeChangeObserver(int key) {
    ChangeObservers& all = changeObservers();
    const QMutexLocker lock(&all.mutex);
    all.observers.remove(key);
}

const QString settingsKey = QStringLiteral("setTrust");

void setStore(LWDefaults* store) {
    storeOverride() = store;
}

void setOriginStore(std::optional<SetOriginStore> store) {
    waitForOriginWrite();
    originStoreOverride() = std::move(store);
    OriginCache& cache = originCache();
    const QMutexLocker lock(&cache.mutex);
    cache.records.reset();
    cache.unstored.clear();
    cache.baselineUnstored = false;
}

void finishOriginWrites() {
    waitForOriginWrite();
}

void forgetCachedOrigins() {
    dropCachedOrigins();
}

LWDefaults& store() {
    LWDefaults* store = storeOverride();
    return store != nullptr ? *store : LWDefaults::userDefaults();
}

QString originName(SetOrigin origin) {
    switch (origin) {
        case SetOrigin::imported:
            return QStringLiteral("imported");
        case SetOrigin::subscribed:
            return QStringLiteral("subscribed");
        case SetOrigin::synced:
            return QStringLiteral("synced");
        case SetOrigin::createdHere:
            break;
    }
    return QStringLiteral("local");
}

std::optional<SetOrigin> originFromName(const QString& name) {
    if (name == QLatin1String("imported")) return SetOrigin::imported;
    if (name == QLatin1String("subscribed")) return SetOrigin::subscribed;
    if (name == QLatin1String("synced")) return SetOrigin::synced;
    if (name == QLatin1String("local")) return SetOrigin::createdHere;
    return std::nullopt;
}

std::optional<SetTrustRecord> recordForSet(const QString& setUUID) {
    if (setUUID.trimmed().isEmpty()) {
        return std::nullopt;
    }
    const QVariant value = allRecords().value(keyFor(setUUID));
    if (!value.isValid()) {
        // No decision of the user: the origin every road recorded.
        const QString origin = cachedOrigin(keyFor(setUUID));
        if (origin.isEmpty()) {
            return std::nullopt;
        }
        SetTrustRecord record;
        // An origin this version does not know counts as foreign.
        record.origin = originFromName(origin).value_or(SetOrigin::imported);
        if (record.origin == SetOrigin::createdHere) {
            return std::nullopt;
        }
        return record;
    }
    const QVariantMap entry = value.toMap();
    SetTrustRecord record;
    // A damaged record must not make a foreign set trusted: an origin that
    // cannot be read counts as imported.
    record.origin = originFromName(entry.value(QStringLiteral("origin")).toString())
                        .value_or(SetOrigin::imported);
    const QVariant allowed = entry.value(QStringLiteral("allowed"));
    record.allowed = allowed.typeId() == QMetaType::Bool && allowed.toBool();
    record.digest = entry.value(QStringLiteral("digest")).toString();
    return record;
}

void recordOrigin(const QString& setUUID, SetOrigin origin) {
    if (setUUID.trimmed().isEmpty()) {
        Logger::logWithLevel(Logger::Warning, "set trust: origin without a set identity ignored");
        return;
    }
    if (origin == SetOrigin::createdHere) {
        forgetSet(setUUID);
        return;
    }
    writeCoreOrigin(setUUID, originName(origin));
    SetTrustRecord record;
    record.origin = origin;
    storeRecord(setUUID, record);
    Logger::logWithLevel(Logger::Info, "set trust: set %@ recorded as %@", keyFor(setUUID),
                         originName(origin));
    tellObservers(setUUID);
}

void allowSet(const QString& setUUID, const QStringList& expansionTexts) {
    std::optional<SetTrustRecord> record = recordForSet(setUUID);
    if (!record) {
        return;  // made here: trusted already
    }
    record->allowed = true;
    record->digest = scriptBearingDigest(expansionTexts);
    storeRecord(setUUID, *record);
    Logger::logWithLevel(Logger::Info, "set trust: set %@ allowed", keyFor(setUUID));
    tellObservers(setUUID);
}

void withdrawPermission(const QString& setUUID) {
    std::optional<SetTrustRecord> record = recordForSet(setUUID);
    if (!record || !record->allowed) {
        return;
    }
    record->allowed = false;
    record->digest.clear();
    storeRecord(setUUID, *record);
    Logger::logWithLevel(Logger::Info, "set trust: permission of set %@ withdrawn", keyFor(setUUID));
    tellObservers(setUUID);
}

bool subscriptionUpdated(const QString& setUUID, const QStringList& expansionTexts) {
    const std::optional<SetTrustRecord> record = recordForSet(setUUID);
    if (!record || !record->allowed) {
        return false;
    }
    if (record->digest == scriptBearingDigest(expansionTexts)) {
        return false;
    }
    withdrawPermission(setUUID);
    return true;
}

void forgetSet(const QString& setUUID) {
    if (setUUID.trimmed().isEmpty()) {
        return;
    }
    QVariantMap records = allRecords();
    if (records.remove(keyFor(setUUID)) > 0) {
        storeRecords(records);
    }
    if (!cachedOrigin(keyFor(setUUID)).isEmpty()) {
        writeCoreOrigin(setUUID, QString());
    }
    tellObservers(setUUID);
}

void noteLoadedSets(const QList<std::pair<QString, QString>>& setsAndHosts, const QString& localHost) {
    // One write at a time, in order; then read afresh: another program may
    // have recorded sets since.
    waitForOriginWrite();
    bool readOK = false;
    const SetOriginRecords known = freshOrigins(&readOK);
    if (localHost.trimmed().isEmpty() || !readOK) {
        return;  // without a host of its own or a readable store nothing can be judged
    }
    QHash<QString, QString> fresh;
    for (const auto& [uuid, host] : setsAndHosts) {
        const QString key = keyFor(uuid);
        if (key.isEmpty() || known.origins.contains(key) || fresh.contains(key)) {
            continue;
        }
        const bool fromPeer = !host.trimmed().isEmpty() && !localHost.trimmed().isEmpty() &&
                              host.compare(localHost, Qt::CaseInsensitive) != 0;
        fresh.insert(key, fromPeer && known.baselineRecorded ? originName(SetOrigin::synced)
                                                             : originName(SetOrigin::createdHere));
    }
    QHash<QString, QString> toWrite;
    {
        // Recorded at once, for every thread that asks; the store follows.
        OriginCache& cache = originCache();
        const QMutexLocker lock(&cache.mutex);
        if (fresh.isEmpty() && cache.unstored.isEmpty() && known.baselineRecorded &&
            !cache.baselineUnstored) {
            return;
        }
        cache.unstored.insert(fresh);
        cache.baselineUnstored = true;
        if (cache.records) {
            cache.records->origins.insert(fresh);
            cache.records->baselineRecorded = true;
        }
        toWrite = cache.unstored;
    }
    QStringList arrived;
    for (auto it = fresh.cbegin(); it != fresh.cend(); ++it) {
        if (it.value() == originName(SetOrigin::synced)) {
            Logger::logWithLevel(Logger::Info, "set trust: set %@ arrived from another host", it.key());
            arrived.append(it.key());
        }
    }
    const SetOriginStore store = originStore();
    OriginWrites& writes = originWrites();
    {
        const QMutexLocker lock(&writes.mutex);
        static const bool waitedForAtExit = std::atexit(waitForOriginWriteAtExit) == 0;
        Q_UNUSED(waitedForAtExit);
        writes.running = std::async(std::launch::async, [store, toWrite] {
                             writeLoadedOrigins(store, toWrite);
                         }).share();
    }
    for (const QString& key : arrived) {
        tellObservers(key);
    }
}

bool isTrusted(const QString& setUUID) {
    const std::optional<SetTrustRecord> record = recordForSet(setUUID);
    return !record || record->origin == SetOrigin::createdHere || record->allowed;
}

bool isScriptBearing(const QString& expansionText) {
    return expansionText.contains(QLatin1Char('{'));
}

QString scriptBearingDigest(const QStringList& expansionTexts) {
    QStringList bearing;
    for (const QString& text : expansionTexts) {
        if (isScriptBearing(text)) {
            bearing.append(text);
        }
    }
    std::sort(bearing.begin(), bearing.end());
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const QString& text : bearing) {
        const QByteArray bytes = text.toUtf8();
        // The length first, so that no two lists hash alike.
        hash.addData(QByteArray::number(bytes.size()) + ':');
        hash.addData(bytes);
    }
    return QString::fromLatin1(hash.result().toHex());
}

}  // namespace SetTrust
