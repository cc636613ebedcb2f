#pragma once
// A set list over the in-memory store with time that moves only when a test
// advances it. The rule model's identities are made here (no core needed).
#include <QUuid>

#include <memory>

#include "common/LogCapture.h"
#include "model/RuleModelServices.h"
#include "model/setlist/InMemorySetListStore.h"
#include "model/setlist/SetStorage.h"

namespace setlist_test {

using Pairs = QList<std::pair<QString, QString>>;

inline RuleModelServices testIdentities() {
    RuleModelServices services;
    services.hostUUID = [] { return QStringLiteral("00000000-0000-4000-8000-00000000cafe"); };
    services.uuidFromKey = [](const QString& key) {
        static const QUuid space = QUuid::fromString(QStringLiteral("6ba7b811-9dad-11d1-80b4-00c04fd430c8"));
        return QUuid::createUuidV5(space, key).toString(QUuid::WithoutBraces);
    };
    return services;
}

class SetListFixture {
  public:
    SetListFixture()
        : store(std::make_shared<InMemorySetListStore>()),
          clock(std::make_shared<ManualSetListScheduler>()) {
        RuleModelServices::install(testIdentities());
    }
    ~SetListFixture() {
        storage.reset();
        RuleModelServices::install({});
    }
    SetListFixture(const SetListFixture&) = delete;
    SetListFixture& operator=(const SetListFixture&) = delete;

    // Starts the set list (after the store is seeded) and loads it.
    SetStorage& start(bool createDefaults = false) {
        storage = std::make_unique<SetStorage>(store, clock);
        lastLoad = storage->loadSets(createDefaults);
        return *storage;
    }
    AbbreviationSet& set(qsizetype index) { return *storage->setsWithoutHeaders().at(index); }

    std::shared_ptr<InMemorySetListStore> store;
    std::shared_ptr<ManualSetListScheduler> clock;
    std::unique_ptr<SetStorage> storage;
    SetStorage::LoadResult lastLoad;
};

inline QStringList abbreviationsOf(const AbbreviationSet& set) {
    QStringList result;
    for (const AbbreviationPtr& rule : set.list()) {
        result.append(rule->abbreviation());
    }
    return result;
}

inline Pairs numbered(int count, const QString& stem = QStringLiteral("r")) {
    Pairs rules;
    for (int i = 0; i < count; ++i) {
        rules.append({stem + QString::number(i), QStringLiteral("expansion %1").arg(i)});
    }
    return rules;
}

}  // namespace setlist_test
