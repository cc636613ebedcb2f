#include "model/setlist/InMemorySetListStore.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>
#include <QUuid>

#include <algorithm>
#include <utility>

namespace {

QString newUuid() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

QDateTime storedNow() {
    return QDateTime::currentDateTimeUtc();
}

}  // namespace

QString InMemorySetListStore::storeBlob(const QByteArray& data) {
    const QString sha =
        QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
    blobs_.insert(sha, data);
    return sha;
}

QString InMemorySetListStore::addStoredSet(const QString& name,
                                           const QList<std::pair<QString, QString>>& rules,
                                           double rank, const QVariantMap& options) {
    StoredSet set;
    set.uuid = newUuid();
    set.uniqueID = QStringLiteral("stored-%1").arg(setOrder_.size() + 1);
    set.name = name;
    set.rank = rank;
    set.options = options;
    set.timestamp = storedNow();
    set.ruleOrder.reserve(rules.size());
    for (const auto& [abbreviation, expansion] : rules) {
        StoredRule rule;
        rule.uuid = newUuid();
        rule.setUuid = set.uuid;
        rule.abbreviation = abbreviation;
        rule.sha = storeBlob(expansion.toUtf8());
        rule.timestamp = set.timestamp;
        set.ruleOrder.append(rule.uuid);
        rules_.insert(rule.uuid, rule);
    }
    setOrder_.append(set.uuid);
    const QString uuid = set.uuid;
    sets_.emplace(uuid, std::move(set));
    return uuid;
}

void InMemorySetListStore::addPredefinedSet(const QString& name,
                                            const QList<std::pair<QString, QString>>& rules) {
    predefined_.insert(name, rules);
}

void InMemorySetListStore::setFirstVersionRules(const QList<std::pair<QString, QString>>& rules) {
    firstVersion_ = rules;
}

const InMemorySetListStore::StoredSet* InMemorySetListStore::storedSet(const QString& uuid) const {
    const auto found = sets_.find(uuid);
    return found == sets_.end() ? nullptr : &found->second;
}

const InMemorySetListStore::StoredRule* InMemorySetListStore::storedRule(const QString& uuid) const {
    const auto found = rules_.constFind(uuid);
    return found == rules_.constEnd() ? nullptr : &*found;
}

QList<InMemorySetListStore::StoredRule> InMemorySetListStore::liveRules(const QString& setUuid) const {
    QList<StoredRule> live;
    const StoredSet* set = storedSet(setUuid);
    if (set == nullptr) {
        return live;
    }
    for (const QString& uuid : set->ruleOrder) {
        const StoredRule* rule = storedRule(uuid);
        if (rule != nullptr && !rule->deleted) {
            live.append(*rule);
        }
    }
    return live;
}

std::optional<QByteArray> InMemorySetListStore::blob(const QString& sha) const {
    const auto found = blobs_.constFind(sha);
    if (found == blobs_.constEnd()) {
        return std::nullopt;
    }
    return *found;
}

std::optional<QByteArray> InMemorySetListStore::blobForSha(const QString& sha) {
    ++calls.blobForSha;
    return refusedBlobs.contains(sha) ? std::nullopt : blob(sha);
}

qsizetype InMemorySetListStore::listAllRules() const {
    // What a listing of the core hands over: a copy of every live record.
    qsizetype listed = 0;
    for (const QString& setUuid : setOrder_) {
        const QList<StoredRule> rules = liveRules(setUuid);
        listed += rules.size();
    }
    return listed;
}

AbbreviationPtr InMemorySetListStore::makeRule(const StoredRule& stored) const {
    AbbreviationPtr rule = Abbreviation::abbreviationWithExpansion(stored.abbreviation, QString());
    rule->setStoredExpansionSha(stored.sha);
    rule->setCaseMeaning(stored.caseMeaning);
    rule->setWholeWord(stored.wholeWord);
    rule->setRank(stored.rank);
    rule->setUuid(stored.uuid);
    rule->setMustSave(false);
    rule->setTimestamp(stored.timestamp);
    rule->setBaseTimestamp({});
    return rule;
}

SetListFetch InMemorySetListStore::fetchSets() {
    ++calls.fetchSets;
    SetListFetch fetch;
    if (failFetches) {
        fetch.status = SetListFetch::Status::Failed;
        fetch.error = QStringLiteral("the store could not be read");
        return fetch;
    }
    QStringList order = setOrder_;
    // The core orders sets by rank.
    std::stable_sort(order.begin(), order.end(), [this](const QString& a, const QString& b) {
        return sets_.at(a).rank < sets_.at(b).rank;
    });
    for (const QString& uuid : order) {
        const StoredSet& stored = sets_.at(uuid);
        if (stored.deleted) {
            continue;
        }
        auto set = std::make_shared<AbbreviationSet>();
        set->setUuid(stored.uuid);
        set->setUniqueID(stored.uniqueID);
        for (auto it = stored.options.constBegin(); it != stored.options.constEnd(); ++it) {
            set->setOptionForKeyWithSaving(it.value(), it.key(), false);
        }
        set->setApplications(stored.applications);
        set->setRank(stored.rank);
        set->setTimestamp(stored.timestamp);
        set->setBaseTimestamp({});
        fetch.sets.append(set);
        // The name last: naming reports a change of what is stored.
        set->setVisibleName(stored.name);
    }
    fetch.status = fetch.sets.isEmpty() ? SetListFetch::Status::Empty : SetListFetch::Status::Sets;
    return fetch;
}

std::optional<QList<AbbreviationPtr>> InMemorySetListStore::fetchRules(const AbbreviationSet& set) {
    ++calls.fetchRules;
    if (failFetches || unreadableRuleSets.contains(set.uuid())) {
        return std::nullopt;
    }
    QList<AbbreviationPtr> rules;
    const StoredSet* stored = storedSet(set.uuid());
    if (stored == nullptr) {
        return rules;
    }
    rules.reserve(stored->ruleOrder.size());
    for (const QString& uuid : stored->ruleOrder) {
        const StoredRule* rule = storedRule(uuid);
        if (rule != nullptr && !rule->deleted) {
            rules.append(makeRule(*rule));
        }
    }
    return rules;
}

std::optional<SetSaveAnswer> InMemorySetListStore::refusalOfSetRecord(const AbbreviationSet& set) const {
    if (refuseSavesWith) {
        return SetSaveAnswer::refuse(*refuseSavesWith);
    }
    // A change made from an older state than the stored one is refused as a
    // whole, as the core refuses a stale base.
    if (const StoredSet* stored = storedSet(set.uuid());
        stored != nullptr && set.baseTimestamp().isValid() && stored->timestamp != set.baseTimestamp()) {
        return SetSaveAnswer::refuse(QStringLiteral("the stored set is newer than the change's base"));
    }
    return std::nullopt;
}

InMemorySetListStore::StoredSet& InMemorySetListStore::writeSetRecord(const AbbreviationSet& set) {
    StoredSet& record = sets_[set.uuid()];
    if (record.uuid.isEmpty()) {
        record.uuid = set.uuid();
        setOrder_.append(set.uuid());
    }
    record.uniqueID = set.uniqueIDIfPresent();
    record.name = set.visibleName();
    record.rank = set.rank();
    record.options = set.setOptions();
    record.applications = set.applications();
    record.timestamp = set.timestamp();
    record.baseTimestamp = set.baseTimestamp();
    return record;
}

bool InMemorySetListStore::beginSetRecordsSave(const QList<AbbreviationSetPtr>& sets) {
    if (!setRecordsBeside) {
        return false;
    }
    ++calls.setRecordsSaves;
    SetSaveAnswer answer = SetSaveAnswer::confirm();
    for (const AbbreviationSetPtr& set : sets) {
        if (const std::optional<SetSaveAnswer> refused = refusalOfSetRecord(*set)) {
            answer = *refused;
            continue;
        }
        writeSetRecord(*set);
    }
    setRecordsAnswer_ = answer;
    return true;
}

std::optional<SetSaveAnswer> InMemorySetListStore::takeSetRecordsSaveAnswer(bool) {
    return std::exchange(setRecordsAnswer_, std::nullopt);
}

SetSaveAnswer InMemorySetListStore::saveSet(const AbbreviationSet& set,
                                            const QList<AbbreviationPtr>& rules) {
    ++calls.saveSet;
    if (refuseSavesFrom && calls.saveSet >= *refuseSavesFrom) {
        return SetSaveAnswer::refuse(QStringLiteral("refused"));
    }
    if (const std::optional<SetSaveAnswer> refused = refusalOfSetRecord(set)) {
        return *refused;
    }
    for (const AbbreviationPtr& rule : rules) {
        const StoredRule* stored = storedRule(rule->uuid());
        if (stored != nullptr && rule->baseTimestamp().isValid() &&
            stored->timestamp != rule->baseTimestamp()) {
            return SetSaveAnswer::refuse(
                QStringLiteral("the stored rule is newer than the change's base"));
        }
    }
    StoredSet& record = writeSetRecord(set);
    // New rules join the stored order at its end (as the core, the store
    // keeps records, not the list's order of unchanged rules).
    for (const AbbreviationPtr& rule : rules) {
        if (!rules_.contains(rule->uuid())) {
            record.ruleOrder.append(rule->uuid());
        }
    }
    for (const AbbreviationPtr& rule : rules) {
        StoredRule stored;
        stored.uuid = rule->uuid();
        stored.setUuid = set.uuid();
        stored.abbreviation = rule->abbreviation();
        stored.sha = storeBlob(rule->expansionString().toUtf8());
        stored.caseMeaning = rule->caseMeaning();
        stored.wholeWord = rule->wholeWord();
        stored.rank = rule->rank();
        stored.timestamp = rule->timestamp();
        stored.baseTimestamp = rule->baseTimestamp();
        rules_.insert(stored.uuid, stored);
    }
    calls.savedRules = static_cast<int>(rules.size());
    return SetSaveAnswer::confirm();
}

SetSaveAnswer InMemorySetListStore::writeTombstones(const QList<RuleTombstone>& tombstones) {
    calls.tombstones += static_cast<int>(tombstones.size());
    if (refuseSavesWith) {
        return SetSaveAnswer::refuse(*refuseSavesWith);
    }
    for (const RuleTombstone& tombstone : tombstones) {
        StoredRule& rule = rules_[tombstone.uuid];
        rule.uuid = tombstone.uuid;
        rule.setUuid = tombstone.setUuid;
        rule.deleted = true;
        rule.timestamp = tombstone.timestamp;
        rule.baseTimestamp = tombstone.baseTimestamp;
        writtenTombstones.append(tombstone);
    }
    return SetSaveAnswer::confirm();
}

SetSaveAnswer InMemorySetListStore::deleteSets(const QList<AbbreviationSetPtr>& sets, bool,
                                               bool tombstoneRules) {
    ++calls.deleteSets;
    if (refuseSavesWith) {
        return SetSaveAnswer::refuse(*refuseSavesWith);
    }
    for (const AbbreviationSetPtr& set : sets) {
        const auto found = sets_.find(set->uuid());
        if (found == sets_.end()) {
            continue;
        }
        found->second.deleted = true;
        if (tombstoneRules) {
            for (const QString& uuid : found->second.ruleOrder) {
                if (rules_.contains(uuid)) {
                    rules_[uuid].deleted = true;
                }
            }
        }
    }
    return SetSaveAnswer::confirm();
}

QHash<QString, QByteArray> InMemorySetListStore::fetchBlobs(const QStringList& shas) {
    if (beforeBlobFetch) {
        beforeBlobFetch();
    }
    ++calls.fetchBlobs;
    QHash<QString, QByteArray> found;
    for (const QString& sha : shas) {
        const auto data = blobs_.constFind(sha);
        if (data != blobs_.constEnd() && !refusedBlobs.contains(sha)) {
            found.insert(sha, *data);
        }
    }
    return found;
}

std::optional<QString> InMemorySetListStore::exportQsetFile(const QStringList& setUuids,
                                                            qint64 checkIntervalSeconds,
                                                            const QString& path) {
    // Not the container format: a record of what the core was asked to write.
    qsizetype count = 0;
    for (const QString& uuid : setUuids) {
        count += liveRules(uuid).size();
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return std::nullopt;
    }
    QJsonObject answer{{QStringLiteral("path"), path},
                       {QStringLiteral("rule_count"), static_cast<qint64>(count)},
                       {QStringLiteral("check_interval"), checkIntervalSeconds}};
    file.write(QJsonDocument(answer).toJson(QJsonDocument::Compact));
    return QString::fromUtf8(QJsonDocument(answer).toJson(QJsonDocument::Compact));
}

AbbreviationSetPtr InMemorySetListStore::makeSetWithRules(
    const QString& name, const QList<std::pair<QString, QString>>& rules) {
    auto set = std::make_shared<AbbreviationSet>();
    set->setVisibleName(name);
    QList<AbbreviationPtr> made;
    for (const auto& [abbreviation, expansion] : rules) {
        made.append(Abbreviation::abbreviationWithExpansion(abbreviation, expansion));
    }
    set->setList(made);
    for (const AbbreviationPtr& rule : made) {
        rule->setContainingSetTemporarily(set.get());
    }
    return set;
}

AbbreviationSetPtr InMemorySetListStore::predefinedSet(const QString& name) {
    const auto found = predefined_.constFind(name);
    if (found == predefined_.constEnd()) {
        return nullptr;
    }
    return makeSetWithRules(name, *found);
}

AbbreviationSetPtr InMemorySetListStore::firstVersionSet() {
    if (!firstVersion_) {
        return nullptr;
    }
    return makeSetWithRules(QStringLiteral("first version"), *firstVersion_);
}
