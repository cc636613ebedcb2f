#include "model/setlist/CoreSetListStore.h"

#include <QSet>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <system_error>

#include "foundation/LWDefaults.h"
#include "foundation/Logger.h"
#include "foundation/system/ProgramEnding.h"
#include "foundation/system/StartTrace.h"
#include "model/setfiles/VersionOnePrefs.h"
#include "model/storage/DatabaseDamage.h"
#include "model/storage/QMCore.h"

namespace {

// What one answer of the bridge means for the set list: confirmed only when
// every record sent was stored.
SetSaveAnswer answerOf(const QMCore::SaveResult& result) {
    if (result.stored) {
        return SetSaveAnswer::confirm();
    }
    return SetSaveAnswer::refuse(result.failure.isEmpty()
                                     ? QStringLiteral("%1 record(s) refused").arg(result.refusedUuids.size())
                                     : result.failure);
}

std::function<void()>& othersChangesTakenInObserver() {
    static std::function<void()> observer;
    return observer;
}

SetListFetch fetchSetsFromCore() {
    QMCore::FetchSetsResult fetched = QMCore::fetchSets(false);
    SetListFetch answer;
    switch (fetched.status) {
        case QMCore::FetchSetsResult::Status::Sets:
            answer.status = SetListFetch::Status::Sets;
            break;
        case QMCore::FetchSetsResult::Status::Empty:
            answer.status = SetListFetch::Status::Empty;
            break;
        case QMCore::FetchSetsResult::Status::Failed:
            answer.status = SetListFetch::Status::Failed;
            break;
    }
    answer.sets = std::move(fetched.sets);
    answer.error = std::move(fetched.error);
    return answer;
}

std::vector<std::optional<QList<AbbreviationPtr>>> fetchRulesFromCore(const QList<AbbreviationSetPtr>& sets) {
    // The rules are built for their sets (they name them); the sets are not changed.
    QList<AbbreviationSet*> raw;
    raw.reserve(sets.size());
    for (const AbbreviationSetPtr& set : sets) {
        raw.append(set.get());
    }
    return QMCore::fetchRulesOfSets(raw);
}

struct Prefetch {
    SetListFetch fetch;
    std::vector<std::optional<QList<AbbreviationPtr>>> rules;
};

// Each set takes its rules here, beside the event loop, as the set list's
// load gives them (nobody else holds the objects yet): the typing road can
// expand with them before the set list is made.
void holdRulesInTheirSets(Prefetch& prefetch) {
    if (prefetch.rules.size() != static_cast<std::size_t>(prefetch.fetch.sets.size())) {
        return;
    }
    for (qsizetype index = 0; index < prefetch.fetch.sets.size(); ++index) {
        const std::optional<QList<AbbreviationPtr>>& rules =
            prefetch.rules[static_cast<std::size_t>(index)];
        if (!rules) {
            continue;
        }
        const AbbreviationSetPtr& set = prefetch.fetch.sets[index];
        for (const AbbreviationPtr& rule : *rules) {
            rule->setContainingSetTemporarily(set.get());
        }
        set->setList(*rules);
    }
}

std::mutex& prefetchMutex() {
    static std::mutex mutex;
    return mutex;
}

std::shared_future<std::shared_ptr<Prefetch>>& pendingPrefetch() {
    static std::shared_future<std::shared_ptr<Prefetch>> pending;
    return pending;
}

std::shared_future<std::shared_ptr<Prefetch>> currentPrefetch(bool take) {
    const std::lock_guard lock(prefetchMutex());
    return take ? std::exchange(pendingPrefetch(), {}) : pendingPrefetch();
}

}  // namespace

void CoreSetListStore::beginPrefetch() {
    const std::lock_guard lock(prefetchMutex());
    if (pendingPrefetch().valid()) {
        return;
    }
    pendingPrefetch() = std::async(std::launch::async, [] {
                            auto prefetch = std::make_shared<Prefetch>();
                            prefetch->fetch = fetchSetsFromCore();
                            foundation::startStamp("read-ahead: sets listed");
                            if (prefetch->fetch.status == SetListFetch::Status::Sets) {
                                prefetch->rules = fetchRulesFromCore(prefetch->fetch.sets);
                                holdRulesInTheirSets(*prefetch);
                            }
                            foundation::startStamp("read-ahead: rules read");
                            return prefetch;
                        }).share();
}

std::optional<bool> CoreSetListStore::prefetchFoundSets() {
    const auto pending = currentPrefetch(false);
    if (!pending.valid()) {
        return std::nullopt;
    }
    foundation::waitDuringStart(pending);
    return pending.get()->fetch.status == SetListFetch::Status::Sets;
}

QList<AbbreviationSetPtr> CoreSetListStore::prefetchedSetsWithRules() {
    const auto pending = currentPrefetch(false);
    if (!pending.valid() ||
        pending.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        return {};
    }
    const std::shared_ptr<Prefetch> prefetch = pending.get();
    if (prefetch->fetch.status != SetListFetch::Status::Sets ||
        prefetch->rules.size() != static_cast<std::size_t>(prefetch->fetch.sets.size())) {
        return {};
    }
    QList<AbbreviationSetPtr> sets;
    for (qsizetype index = 0; index < prefetch->fetch.sets.size(); ++index) {
        if (!prefetch->rules[static_cast<std::size_t>(index)]) {
            return {};
        }
        if (!prefetch->fetch.sets[index]->isHeader()) {
            sets.append(prefetch->fetch.sets[index]);
        }
    }
    sortSetsByRank(sets);
    return sets;
}

void CoreSetListStore::dropPrefetch() {
    // Waited for: its readers must not outlive what a write changes.
    const auto pending = currentPrefetch(true);
    if (pending.valid()) {
        pending.wait();
    }
}

CoreSetListStore::CoreSetListStore(PredefinedSets predefined) : predefined_(std::move(predefined)) {}

CoreSetListStore::~CoreSetListStore() {
    waitForSetRecordsSave();
}

void CoreSetListStore::waitForSetRecordsSave() {
    if (setRecordsSave_.valid()) {
        setRecordsSave_.wait();
    }
}

bool CoreSetListStore::beginSetRecordsSave(const QList<AbbreviationSetPtr>& sets) {
    forgetReadAhead();
    if (sendsPendingDeletions_ && QMCore::hasPendingTombstones()) {
        return false;  // the deletions go first, with a save on this thread
    }
    // The records are made here, where the sets are changed; only the
    // finished document goes to the other thread.
    QList<AbbreviationSet*> raw;
    raw.reserve(sets.size());
    for (const AbbreviationSetPtr& set : sets) {
        raw.append(set.get());
    }
    QMCore::PreparedSave save = QMCore::prepareSetsSave(raw);
    try {
        setRecordsSave_ = std::async(std::launch::async, [save = std::move(save)] {
                              return answerOf(QMCore::sendPreparedSave(save));
                          }).share();
    } catch (const std::system_error&) {
        return false;  // no thread: saved as usual
    }
    return true;
}

std::optional<SetSaveAnswer> CoreSetListStore::takeSetRecordsSaveAnswer(bool wait) {
    if (!setRecordsSave_.valid() ||
        (!wait && setRecordsSave_.wait_for(std::chrono::seconds(0)) != std::future_status::ready)) {
        return std::nullopt;
    }
    return std::exchange(setRecordsSave_, {}).get();
}

QString CoreSetListStore::writeRefusal() const {
    return QMCore::storeRefusal();
}

bool CoreSetListStore::holdsWrites() const {
    return QMCore::writesWaitForStartCheck();
}

void CoreSetListStore::whenWritesGo(std::function<void()> go) {
    QMCore::whenStartCheckDone(std::move(go));
}

bool CoreSetListStore::setupCoreDirectories() {
    return QMCore::setupCoreDirectories();
}

bool CoreSetListStore::isNewProfile() {
    return QMCore::isNewProfile();
}

SetListFetch CoreSetListStore::fetchSets() {
    waitForSetRecordsSave();
    prefetchedSets_.clear();
    prefetchedRules_.clear();
    if (const auto pending = currentPrefetch(true); pending.valid()) {
        foundation::waitDuringStart(pending);
        const std::shared_ptr<Prefetch> prefetch = pending.get();
        // A store without sets may have been given its first sets since.
        if (prefetch->fetch.status == SetListFetch::Status::Sets &&
            prefetch->rules.size() == static_cast<std::size_t>(prefetch->fetch.sets.size())) {
            prefetchedSets_ = prefetch->fetch.sets;
            prefetchedRules_ = std::move(prefetch->rules);
            return std::move(prefetch->fetch);
        }
    }
    return fetchSetsFromCore();
}

std::optional<QList<AbbreviationPtr>> CoreSetListStore::fetchRules(const AbbreviationSet& set) {
    // The rules are built for the set (they name it); the set itself is not changed.
    return QMCore::fetchSetRules(const_cast<AbbreviationSet&>(set));
}

std::vector<std::optional<QList<AbbreviationPtr>>> CoreSetListStore::fetchRulesOfSets(
    const QList<AbbreviationSetPtr>& sets) {
    if (!prefetchedSets_.isEmpty() && sets == prefetchedSets_) {
        prefetchedSets_.clear();
        return std::exchange(prefetchedRules_, {});
    }
    return fetchRulesFromCore(sets);
}

void CoreSetListStore::forgetReadAhead() {
    waitForSetRecordsSave();
    dropPrefetch();
    prefetchedSets_.clear();
    prefetchedRules_.clear();
}

SetSaveAnswer CoreSetListStore::saveSet(const AbbreviationSet& set,
                                        const QList<AbbreviationPtr>& rules) {
    forgetReadAhead();
    // Deletions the core refused earlier go first, so that a rule deleted
    // before this change cannot outlive it.
    if (sendsPendingDeletions_ && QMCore::hasPendingTombstones()) {
        QMCore::retryPendingTombstones();
    }
    // The set list gave the set its identities before the save: the bridge
    // reads the set to build its record and changes nothing else of it.
    // One document: each save makes the core merge, write and answer with
    // the whole set, which costs as much as the change for a large set. When
    // the core refuses it, each record is tried alone, the set's first.
    AbbreviationSet& target = const_cast<AbbreviationSet&>(set);
    return answerOf(QMCore::saveSetWithRules(target, rules));
}

std::optional<SetSaveAnswer> CoreSetListStore::saveNewSetFromAnyThread(const AbbreviationSet& set) {
    // Any thread: only the shared read-ahead is dropped here.
    dropPrefetch();
    // The core takes its own lock; the bridge's save touches nothing of the
    // set list (pending deletions wait for the next save on the main thread).
    return answerOf(QMCore::saveNewSet(const_cast<AbbreviationSet&>(set)));
}

SetSaveAnswer CoreSetListStore::writeTombstones(const QList<RuleTombstone>& tombstones) {
    if (tombstones.isEmpty()) {
        return SetSaveAnswer::confirm();
    }
    forgetReadAhead();
    // One time stamp per call: the set list stamps every tombstone of a
    // deletion with the same moment.
    QList<AbbreviationPtr> rules;
    rules.reserve(tombstones.size());
    int withoutRule = 0;
    for (const RuleTombstone& tombstone : tombstones) {
        if (tombstone.rule) {
            rules.append(tombstone.rule);
        } else {
            ++withoutRule;
        }
    }
    if (withoutRule > 0) {
        Logger::logWithLevel(Logger::Error, "writeTombstones: %@ tombstone(s) without their rule",
                             withoutRule);
    }
    const QMCore::SaveResult result = QMCore::deleteRulesAt(rules, tombstones.first().timestamp);
    if (withoutRule > 0 && result.stored) {
        return SetSaveAnswer::refuse(QStringLiteral("%1 tombstone(s) without their rule").arg(withoutRule));
    }
    return answerOf(result);
}

SetSaveAnswer CoreSetListStore::deleteSets(const QList<AbbreviationSetPtr>& sets, bool toTrash,
                                           bool tombstoneRules) {
    forgetReadAhead();
    QList<AbbreviationSet*> raw;
    raw.reserve(sets.size());
    for (const AbbreviationSetPtr& set : sets) {
        raw.append(set.get());
    }
    const QMCore::DeleteSetsResult result =
        QMCore::deleteSetsToTrashTombstoneRules(raw, toTrash, tombstoneRules);
    keptSetCopies_.append(result.keptCopies);
    return answerOf(result.save);
}

void CoreSetListStore::updateCore() {
    if (!QMCore::updateCore()) {
        Logger::logWithLevel(Logger::Debug, "updateCore: no model update");
        return;
    }
    Logger::logWithLevel(Logger::Debug, "updateCore: other writers' changes taken in");
    if (othersChangesTakenInObserver()) {
        othersChangesTakenInObserver()();
    }
}

void CoreSetListStore::setOthersChangesTakenInObserver(std::function<void()> observer) {
    othersChangesTakenInObserver() = std::move(observer);
}

QHash<QString, QByteArray> CoreSetListStore::fetchBlobs(const QStringList& shas) {
    QHash<QString, QByteArray> found;
    for (const QString& sha : shas) {
        if (found.contains(sha)) {
            continue;
        }
        const QByteArray data = QMCore::getBlobForSha(sha);
        if (!data.isEmpty()) {
            found.insert(sha, data);
        }
    }
    if (found.size() < QSet<QString>(shas.cbegin(), shas.cend()).size()) {
        // A value the store could not give back may be damaged: the user
        // hears of it with the count the core keeps (asked beside the caller).
        DatabaseDamage::checkSoon();
    }
    return found;
}

std::optional<QString> CoreSetListStore::exportQsetFile(const QStringList& setUuids,
                                                        qint64 checkIntervalSeconds,
                                                        const QString& path) {
    waitForSetRecordsSave();
    return QMCore::exportQsetFileForSetUUIDsCheckIntervalToPath(setUuids, checkIntervalSeconds, path);
}

AbbreviationSetPtr CoreSetListStore::firstVersionSet() {
    return VersionOnePrefs::firstVersionSet(LWDefaults::userDefaults());
}

AbbreviationSetPtr CoreSetListStore::predefinedSet(const QString& name) {
    if (predefined_) {
        return predefined_(name);
    }
    if (name == QLatin1String("Demo Set")) {
        // The user's first set: empty until the user adds rules.
        auto set = std::make_shared<AbbreviationSet>();
        set->setVisibleName(name);
        set->setSetIsEnabled(true);
        return set;
    }
    return nullptr;
}
