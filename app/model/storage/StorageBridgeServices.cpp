#include "model/storage/StorageBridgeServices.h"

#include "model/AbbreviationSet.h"
#include "model/storage/DatabaseDamage.h"
#include "model/storage/QMCore.h"

namespace StorageBridgeServices {

RuleModelServices bridgeServices(const Options& options) {
    RuleModelServices services = RuleModelServices::current();
    services.hostUUID = [] { return QMCore::hostUUID(); };
    services.uuidFromKey = [](const QString& key) { return QMCore::UUDIDfromKey(key); };
    services.saveBlob = [](const QByteArray& data) { return QMCore::saveBlob(data); };
    services.blobForSha = [](const QString& sha) -> std::optional<QByteArray> {
        const QByteArray data = QMCore::getBlobForSha(sha);
        if (data.isEmpty()) {
            // The store may have refused a damaged value: told with its count,
            // asked beside the caller (a listing asks for many).
            DatabaseDamage::checkSoon();
            return std::nullopt;
        }
        return data;
    };
    services.deleteRules = [](AbbreviationSet&, const QList<std::shared_ptr<Abbreviation>>& rules) {
        QMCore::deleteRules(rules);
    };
    if (options.saveSets) {
        services.saveSet = [](AbbreviationSet& set, const QString&, Abbreviation*) {
            QMCore::saveChangedSet(set);
        };
    }
    return services;
}

void installStorageBridge(const Options& options) {
    RuleModelServices::install(bridgeServices(options));
}

}  // namespace StorageBridgeServices
