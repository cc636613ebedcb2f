#include "model/SetTrust.h"

#include <QCryptographicHash>
#include <QVariantMap>

#include <algorithm>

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

}  // namespace

namespace SetTrust {

const QString settingsKey = QStringLiteral("setTrust");

void setStore(LWDefaults* store) {
    storeOverride() = store;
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
        case SetOrigin::createdHere:
            break;
    }
    return QStringLiteral("local");
}

std::optional<SetOrigin> originFromName(const QString& name) {
    if (name == QLatin1String("imported")) return SetOrigin::imported;
    if (name == QLatin1String("subscribed")) return SetOrigin::subscribed;
    if (name == QLatin1String("local")) return SetOrigin::createdHere;
    return std::nullopt;
}

std::optional<SetTrustRecord> recordForSet(const QString& setUUID) {
    if (setUUID.trimmed().isEmpty()) {
        return std::nullopt;
    }
    const QVariant value = allRecords().value(keyFor(setUUID));
    if (!value.isValid()) {
        return std::nullopt;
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
    SetTrustRecord record;
    record.origin = origin;
    storeRecord(setUUID, record);
    Logger::logWithLevel(Logger::Info, "set trust: set %@ recorded as %@", keyFor(setUUID),
                         originName(origin));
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
    QVariantMap records = allRecords();
    if (records.remove(keyFor(setUUID)) > 0) {
        storeRecords(records);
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
