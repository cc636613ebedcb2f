// The origins of sets as the core keeps them: one local setting per set,
// "set_origin.<uuid>" = {"origin": name}, written by the core's imports and
// by the application's roads alike, and "set_origin_baseline" once the sets
// present at the first load were recorded.
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>

#include <quillmate/QuillmateCoreWrapper.h>

#include "model/SetTrust.h"
#include "model/storage/QMCore.h"

namespace {

const QString kOriginPrefix = QStringLiteral("set_origin.");
const QString kBaselineKey = QStringLiteral("set_origin_baseline");

std::optional<SetOriginRecords> readCoreOrigins() {
    const std::optional<std::string> text = quillmate::QuillmateCoreWrapper::allLocalSettings();
    if (!text) {
        return std::nullopt;
    }
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(*text));
    if (!document.isObject()) {
        return std::nullopt;  // the core's error text (not initialised, unreadable)
    }
    SetOriginRecords records;
    const QJsonObject settings = document.object();
    for (auto it = settings.constBegin(); it != settings.constEnd(); ++it) {
        if (it.key() == kBaselineKey) {
            records.baselineRecorded = !it.value().isNull();
        } else if (it.key().startsWith(kOriginPrefix) && it.value().isObject()) {
            const QString uuid = it.key().mid(kOriginPrefix.size()).trimmed().toUpper();
            // A record whose origin cannot be read still names a foreign set.
            const QJsonValue origin = it.value().toObject().value(QStringLiteral("origin"));
            records.origins.insert(uuid, origin.isString() ? origin.toString() : QStringLiteral("?"));
        }
    }
    return records;
}

bool writeCoreOrigins(const QHash<QString, QString>& origins, bool baseline) {
    QJsonObject settings;
    for (auto it = origins.cbegin(); it != origins.cend(); ++it) {
        const QString key = kOriginPrefix + it.key().trimmed().toLower();
        if (it.value().isEmpty()) {
            settings.insert(key, QJsonValue::Null);
        } else {
            settings.insert(key, QJsonObject{{QStringLiteral("origin"), it.value()}});
        }
    }
    if (baseline) {
        settings.insert(kBaselineKey,
                        QJsonObject{{QStringLiteral("recorded"),
                                     QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)}});
    }
    if (settings.isEmpty()) {
        return true;
    }
    const QByteArray json = QJsonDocument(settings).toJson(QJsonDocument::Compact);
    return quillmate::QuillmateCoreWrapper::updateLocalSettings(json.toStdString()) > 0;
}

}  // namespace

SetOriginStore SetOriginStore::core() {
    SetOriginStore store;
    store.read = readCoreOrigins;
    store.write = writeCoreOrigins;
    store.toldRefusal = [] { return QMCore::toldStoreRefusal(); };
    return store;
}
