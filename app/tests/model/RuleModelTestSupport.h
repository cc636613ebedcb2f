#pragma once
// Real rule and set objects for tests, with the services they need from the
// rest of the application replaced by recorders: identities are made here,
// saves and deletions are written down instead of reaching the core.
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <memory>
#include <utility>

#include "model/Abbreviation.h"
#include "model/AbbreviationSet.h"
#include "model/RuleModelServices.h"

namespace app_test {

// Installs recording services while it lives.
class RecordingRuleServices {
  public:
    explicit RecordingRuleServices(RuleModelServices extra = {}) {
        RuleModelServices services = std::move(extra);
        if (!services.hostUUID) {
            services.hostUUID = [] { return QStringLiteral("00000000-0000-4000-8000-00000000cafe"); };
        }
        if (!services.uuidFromKey) {
            services.uuidFromKey = [](const QString& key) {
                static const QUuid space = QUuid::fromString(
                    QStringLiteral("6ba7b811-9dad-11d1-80b4-00c04fd430c8"));
                return QUuid::createUuidV5(space, key).toString(QUuid::WithoutBraces);
            };
        }
        if (!services.makeUniqueSetID) {
            services.makeUniqueSetID = [this] { return QStringLiteral("test-%1").arg(++setIDs); };
        }
        services.saveSet = [this](AbbreviationSet& set, const QString& reason, Abbreviation*) {
            saves.append(set.visibleName() + QLatin1Char(':') + reason);
        };
        services.deleteRules = [this](AbbreviationSet& set,
                                      const QList<std::shared_ptr<Abbreviation>>& rules) {
            deletions.append(set.visibleName() + QLatin1Char(':') + QString::number(rules.size()));
        };
        RuleModelServices::install(std::move(services));
    }
    ~RecordingRuleServices() { RuleModelServices::install({}); }
    RecordingRuleServices(const RecordingRuleServices&) = delete;
    RecordingRuleServices& operator=(const RecordingRuleServices&) = delete;

    // The identity the fake core derives from a key.
    QString uuidFromKeyFor(const QString& key) const {
        return RuleModelServices::current().uuidFromKey(key);
    }

    // The saves asked for since the last call, as "set name:reason".
    QStringList takeSaves() { return std::exchange(saves, {}); }

    QStringList saves;
    QStringList deletions;  // "set name:number of rules"
    int setIDs = 0;
};

inline std::shared_ptr<AbbreviationSet> makeSet(const QString& name, const QString& prefix = {},
                                                const QString& suffix = {}) {
    auto set = std::make_shared<AbbreviationSet>();
    set->setVisibleName(name);
    set->setOptionForKeyWithSaving(prefix, AbbreviationSet::prefixKey, false);
    set->setOptionForKeyWithSaving(suffix, AbbreviationSet::suffixKey, false);
    return set;
}

inline AbbreviationPtr addRule(AbbreviationSet& set, const QString& abbreviation,
                               const QString& expansion = {}) {
    AbbreviationPtr rule = Abbreviation::abbreviationWithExpansion(abbreviation, expansion);
    set.addAbbreviation(rule);
    return rule;
}

inline QStringList abbreviations(const AbbreviationSet& set) {
    QStringList result;
    for (const AbbreviationPtr& rule : set.list()) {
        result.append(rule->abbreviation());
    }
    return result;
}

}  // namespace app_test
