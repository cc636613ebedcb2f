// The set list: loading with and without defaults, failed fetches, header
// rows and ranks, inserting, moving and removing sets, unique IDs.
#include <gtest/gtest.h>

#include <QThread>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "SetListTestSupport.h"
#include "model/setlist/SetAssignments.h"

namespace {

using namespace setlist_test;

QStringList names(SetStorage& storage) {
    QStringList result;
    for (const AbbreviationSetPtr& set : storage.setsWithHeaders()) {
        result.append(set->isHeader() ? QStringLiteral("|") + set->visibleName() : set->visibleName());
    }
    return result;
}

QList<double> ranks(SetStorage& storage) {
    QList<double> result;
    for (AbbreviationSet* set : storage.setsWithoutHeaders()) {
        result.append(set->rank());
    }
    return result;
}

void seedPredefined(InMemorySetListStore& store) {
    store.addPredefinedSet(QStringLiteral("Demo Set"), {{"qm", "Quillmate"}, {"addr", "Main Street 1"}});
    store.addPredefinedSet(QStringLiteral("DOuble CAps"), {{"THe", "The"}});
}

TEST(SetStorageLoad, AFirstStartOverAnEmptyStoreInstallsTheDefaultSets) {
    SetListFixture f;
    seedPredefined(*f.store);
    SetStorage& storage = f.start(true);
    EXPECT_EQ(f.lastLoad.outcome, SetStorage::LoadOutcome::CreatedDefaults);
    EXPECT_EQ(names(storage), (QStringList{"Demo Set", "DOuble CAps"}));
    EXPECT_TRUE(storage.didAddDefaultSet());
    EXPECT_TRUE(f.set(1).setIsEnabled());
    EXPECT_EQ(abbreviationsOf(f.set(0)), (QStringList{"qm", "addr"}));
    // Both reached the store with their rules, ranks in list order.
    EXPECT_EQ(f.store->liveRules(f.set(0).uuid()).size(), 2);
    EXPECT_EQ(f.store->liveRules(f.set(1).uuid()).size(), 1);
    EXPECT_LT(f.set(0).rank(), f.set(1).rank());
    EXPECT_NE(f.set(0).uniqueIDIfPresent(), f.set(1).uniqueIDIfPresent());
}

TEST(SetStorageLoad, TheFirstVersionsRulesComeFirstAndNothingElseIsAdded) {
    SetListFixture f;
    seedPredefined(*f.store);
    f.store->setFirstVersionRules({{"sig", "Regards"}});
    SetStorage& storage = f.start(true);
    EXPECT_EQ(names(storage), (QStringList{"Demo Set"}));
    EXPECT_EQ(abbreviationsOf(f.set(0)), (QStringList{"sig"}));
    EXPECT_FALSE(storage.didAddDefaultSet());
}

TEST(SetStorageLoad, AFailedFetchOrACoreThatIsNotReadyCreatesNothingAndSaysSo) {
    for (const bool coreReady : {true, false}) {
        SCOPED_TRACE(coreReady);
        SetListFixture f;
        seedPredefined(*f.store);
        f.store->addStoredSet(QStringLiteral("Work"), {{"btw", "by the way"}});
        f.store->failFetches = coreReady;
        f.store->coreReady = coreReady;
        app_test::LogCapture log(Logger::Error);
        SetStorage& storage = f.start(true);
        EXPECT_EQ(f.lastLoad.outcome, SetStorage::LoadOutcome::Failed);
        EXPECT_FALSE(f.lastLoad.error.isEmpty());
        EXPECT_TRUE(storage.setsWithHeaders().isEmpty());
        EXPECT_FALSE(storage.didAddDefaultSet());
        EXPECT_EQ(f.store->calls.saveSet, 0);
        EXPECT_TRUE(log.contains("not creating default sets over data we could not read"));
        EXPECT_EQ(log.contains("QUILLMATE-1683"), !coreReady);
    }
}

TEST(SetStorageLoad, ASetWhoseRulesCannotBeReadIsLeftOutAndNothingIsCreated) {
    SetListFixture f;
    seedPredefined(*f.store);
    const QString work = f.store->addStoredSet(QStringLiteral("Work"), {{"btw", "by the way"}}, 1);
    f.store->addStoredSet(QStringLiteral("Home"), {{"hm", "home"}}, 2);
    f.store->unreadableRuleSets = {work};
    SetStorage& storage = f.start(true);
    EXPECT_EQ(f.lastLoad.outcome, SetStorage::LoadOutcome::Failed);
    EXPECT_EQ(f.lastLoad.unreadableSets, (QStringList{work}));
    EXPECT_EQ(names(storage), (QStringList{"Home"}));
    EXPECT_EQ(f.store->calls.saveSet, 0);
    // Once readable, the next reload brings it back untouched.
    f.store->unreadableRuleSets.clear();
    EXPECT_EQ(storage.loadSets(false).outcome, SetStorage::LoadOutcome::Loaded);
    EXPECT_EQ(names(storage), (QStringList{"Work", "Home"}));
    EXPECT_EQ(abbreviationsOf(f.set(0)), (QStringList{"btw"}));
}

// A damaged file's refused expansion is asked of the store once while the
// sets stay loaded (its cell is drawn again and again); the sets read again
// (after a restore or a rebuild) ask anew and take what the file gives now.
TEST(SetStorageLoad, ARefusedExpansionIsAskedOnceUntilTheSetsAreReadAgain) {
    SetListFixture f;
    const QString work = f.store->addStoredSet(QStringLiteral("Work"), {{"btw", "by the way"}}, 1);
    const QString sha = f.store->liveRules(work).at(0).sha;
    f.store->refusedBlobs = {sha};
    f.start();
    const auto asked = [&f] { return f.store->calls.fetchBlobs + f.store->calls.blobForSha; };
    const int before = asked();
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(f.set(0).list().at(0)->storedExpansionUnreadable());
        EXPECT_EQ(f.set(0).list().at(0)->expansionDescriptorLine(), QString());
    }
    EXPECT_EQ(asked() - before, 1);

    f.store->refusedBlobs.clear();
    ASSERT_EQ(f.storage->loadSets(false).outcome, SetStorage::LoadOutcome::Loaded);
    EXPECT_EQ(f.set(0).list().at(0)->expansionDescriptorLine(), QStringLiteral("by the way"));
    EXPECT_FALSE(f.set(0).list().at(0)->storedExpansionUnreadable());
}

TEST(SetStorageLoad, WhoHoldsSetsIsToldOnceTheLoadReplacedThem) {
    SetListFixture f;
    f.store->addStoredSet(QStringLiteral("Work"), {{"btw", "by the way"}});
    SetStorage& storage = f.start();
    QStringList seen;
    storage.setListReplacedObserver([&] { seen.append(names(storage).join(',')); });
    f.store->addStoredSet(QStringLiteral("Home"), {{"hm", "home"}});
    EXPECT_EQ(storage.loadSets(false).outcome, SetStorage::LoadOutcome::Loaded);
    EXPECT_EQ(seen, (QStringList{"Work,Home"}));
    // A reload that cannot read the store keeps the sets: nothing to take.
    f.store->failFetches = true;
    EXPECT_EQ(storage.loadSets(false).outcome, SetStorage::LoadOutcome::Failed);
    EXPECT_EQ(seen.size(), 1);
}

TEST(SetStorageLoad, ASetAddedBeforeTheFirstRequestJoinsTheLoadedList) {
    SetListFixture f;
    f.store->addStoredSet(QStringLiteral("Work"), {{"btw", "by the way"}});
    f.storage = std::make_unique<SetStorage>(f.store, f.clock);
    auto added = std::make_shared<AbbreviationSet>();
    added->setVisibleName(QStringLiteral("Added"));
    f.storage->addSet(added);
    EXPECT_EQ(names(*f.storage), (QStringList{"Work", "Added"}));
    EXPECT_EQ(f.store->calls.fetchSets, 1);
}

TEST(SetStorageLoad, AReloadOfAnEmptyStoreStaysEmpty) {
    SetListFixture f;
    seedPredefined(*f.store);
    SetStorage& storage = f.start(false);
    EXPECT_EQ(f.lastLoad.outcome, SetStorage::LoadOutcome::Empty);
    EXPECT_TRUE(storage.setsWithHeaders().isEmpty());
}

TEST(SetStorageList, HeaderRowsGroupTheSetsAndKeepRanksInOrder) {
    SetListFixture f;
    QVariantMap regex{{AbbreviationSet::regexKey, true}};
    f.store->addStoredSet(QStringLiteral("A"), {}, 1);
    f.store->addStoredSet(QStringLiteral("B"), {}, 2);
    f.store->addStoredSet(QStringLiteral("R"), {}, 1001, regex);
    SetStorage& storage = f.start();
    // Stored order by rank puts R last already; selecting B (row 1) follows it.
    EXPECT_EQ(storage.setUpHeaderRows(1), 2);
    EXPECT_EQ(names(storage), (QStringList{"|", "A", "B", "|REGULAR EXPRESSIONS", "R"}));
    EXPECT_EQ(ranks(storage), (QList<double>{1, 2, 1001}));
    EXPECT_FALSE(storage.anySavePending());
    EXPECT_EQ(storage.setUpHeaderRows(99), 0);
    EXPECT_EQ(storage.indexOfFirstRegexSet(), 3);
    EXPECT_EQ(storage.indexToIndexWithoutHeaders(4), 2);
}

TEST(SetStorageList, RanksOutOfOrderAreRenumberedAndSaved) {
    SetListFixture f;
    QVariantMap regex{{AbbreviationSet::regexKey, true}};
    f.store->addStoredSet(QStringLiteral("A"), {}, 5);
    f.store->addStoredSet(QStringLiteral("B"), {}, 5);
    f.store->addStoredSet(QStringLiteral("R"), {}, 3, regex);
    SetStorage& storage = f.start();
    storage.setUpHeaderRows(0);
    EXPECT_EQ(names(storage), (QStringList{"|", "A", "B", "|REGULAR EXPRESSIONS", "R"}));
    EXPECT_EQ(ranks(storage), (QList<double>{1, 2, 1001}));
    f.clock->advance(SetStorage::saveDelayMs);
    EXPECT_EQ(f.store->calls.saveSet, 3);
    EXPECT_EQ(f.store->storedSet(f.set(2).uuid())->rank, 1001);
}

TEST(SetStorageList, InsertedSetsGetRanksBetweenTheirNeighbours) {
    SetListFixture f;
    SetStorage& storage = f.start();
    const auto make = [](const QString& name) {
        auto set = std::make_shared<AbbreviationSet>();
        set->setVisibleName(name);
        return set;
    };
    storage.insertSetAtIndex(make("first"), 0);
    EXPECT_EQ(ranks(storage), (QList<double>{1.0}));
    storage.insertSetAtIndex(make("before"), 0);
    EXPECT_EQ(ranks(storage), (QList<double>{0.5, 1.0}));
    storage.addSet(make("last"));
    storage.insertSetAtIndex(make("between"), 2);
    EXPECT_EQ(ranks(storage), (QList<double>{0.5, 1.0, 1.5, 2.0}));
    storage.addSet(make("end"));
    EXPECT_EQ(ranks(storage).last(), 3.0);
    // Each insertion was written at once.
    EXPECT_EQ(f.store->calls.saveSet, 5);
    EXPECT_FALSE(storage.anySavePending());

    // A script's set goes to the end whatever index it names.
    storage.addSetFromScriptAtIndex(make("scripted"), 0);
    EXPECT_EQ(names(storage).last(), "scripted");
    EXPECT_TRUE(storage.hasPendingSave(*storage.setsWithoutHeaders().last()));

    // Moving the last set to the front gives it half the first rank.
    storage.moveSetToIndex(storage.setsWithoutHeaders().last(), 0);
    EXPECT_EQ(names(storage).first(), "scripted");
    EXPECT_EQ(ranks(storage).first(), 0.25);
}

TEST(SetStorageList, EmptySetsJoinTheirGroup) {
    SetListFixture f;
    QVariantMap regex{{AbbreviationSet::regexKey, true}};
    f.store->addStoredSet(QStringLiteral("A"), {}, 1);
    f.store->addStoredSet(QStringLiteral("B"), {}, 2);
    SetStorage& storage = f.start();
    storage.setUpHeaderRows(0);
    AbbreviationSetPtr regexSet = storage.addEmptySetWithRegexOption(true);
    EXPECT_EQ(storage.setsWithHeaders().last(), regexSet);  // no regex set yet: the end
    AbbreviationSetPtr plain = storage.addEmptySetWithRegexOption(false);
    EXPECT_EQ(storage.setsWithHeaders().at(3), plain);  // after B
    AbbreviationSetPtr secondRegex = storage.addEmptySetWithRegexOption(true);
    EXPECT_EQ(storage.setsWithHeaders().last(), secondRegex);
}

TEST(SetStorageList, UniqueIDsStayUniqueWithinACentisecond) {
    SetListFixture f;
    SetStorage& storage = f.start();
    auto first = std::make_shared<AbbreviationSet>();
    first->setUniqueID(storage.makeUniqueSetID());
    storage.addSet(first);
    const QString next = storage.makeUniqueSetID();
    EXPECT_NE(next, first->uniqueIDIfPresent());
    EXPECT_GT(next.section('-', -1).toDouble(), first->uniqueIDIfPresent().section('-', -1).toDouble());

    auto copy = std::make_shared<AbbreviationSet>();
    copy->setUniqueID(first->uniqueIDIfPresent());
    copy->setUuid(first->uuid());
    storage.addSet(copy);
    EXPECT_NE(copy->uniqueIDIfPresent(), first->uniqueIDIfPresent());
    EXPECT_NE(copy->uuid(), first->uuid());
    EXPECT_EQ(storage.setWithUniqueID(copy->uniqueIDIfPresent()), copy);
}

TEST(SetStorageList, RemovingSetsDeletesThemInTheStore) {
    SetListFixture f;
    f.store->addStoredSet(QStringLiteral("A"), {{"a", "1"}}, 1);
    const QString b = f.store->addStoredSet(QStringLiteral("B"), {{"b", "2"}}, 2);
    SetStorage& storage = f.start();
    app_test::LogCapture log;
    storage.removeSetAtIndexToTrash(2, true);
    EXPECT_TRUE(log.contains("out of range"));
    EXPECT_EQ(storage.setsWithoutHeaders().size(), 2);

    f.set(1).save(QStringLiteral("pending"));
    storage.removeSetAtIndexToTrashTombstoneRules(1, true, true);
    EXPECT_EQ(names(storage), (QStringList{"A"}));
    EXPECT_TRUE(f.store->storedSet(b)->deleted);
    EXPECT_TRUE(f.store->liveRules(b).isEmpty());
    EXPECT_EQ(f.store->calls.saveSet, 1);  // its pending change went first

    // A set outside the list has no neighbours.
    AbbreviationSet stray;
    EXPECT_TRUE(storage.setsBeforeSet(stray).isEmpty());
    EXPECT_TRUE(log.contains("not found in storage"));
}

TEST(SetStorageList, TotalsAndTheExtrasSet) {
    SetListFixture f;
    QVariantMap regex{{AbbreviationSet::regexKey, true}};
    f.store->addStoredSet(QStringLiteral("A"), numbered(3), 1);
    f.store->addStoredSet(QStringLiteral("Extras"), {{" log sets", "1"}}, 2);
    f.store->addStoredSet(QStringLiteral("R"), numbered(2), 1001, regex);
    SetStorage& storage = f.start();
    EXPECT_EQ(storage.totalNumberOfAbbreviations(), 6u);
    EXPECT_EQ(storage.totalNumberOfRegularAbbreviations(), 4u);
    EXPECT_EQ(storage.totalNumberOfRegexAbbreviations(), 2u);
    f.set(0).filterAbbreviations(QStringLiteral("r1"));
    EXPECT_EQ(storage.totalFilteredCount(), 4u);
    ASSERT_TRUE(storage.extraSet());
    EXPECT_EQ(storage.extraSet()->visibleName(), "Extras");
}

TEST(SetStoragePreload, ExpansionDataIsLoadedInBatchesAfterTwoSecondsAndResumes) {
    SetListFixture f;
    for (int s = 0; s < 3; ++s) {
        f.store->addStoredSet(QStringLiteral("S%1").arg(s), numbered(600), s + 1);
    }
    SetStorage& storage = f.start();
    f.clock->advance(1999);
    EXPECT_EQ(f.store->calls.fetchBlobs, 0);
    // Every reading of the clock costs three fifths of a step's time: a
    // step stops after its second batch.
    f.clock->setCostPerClockReading(SetStorage::preloadBudgetMs * 3 / 5);
    f.clock->advance(1);
    EXPECT_EQ(f.store->calls.fetchBlobs, 2);
    EXPECT_EQ(storage.preloadPosition(), 0u);
    EXPECT_TRUE(f.set(0).abbreviationAtIndex(599)->hasLoadedContent());
    EXPECT_FALSE(f.set(1).abbreviationAtIndex(0)->hasLoadedContent());
    f.clock->setCostPerClockReading(0);
    f.clock->advance(SetStorage::nextPreloadDelayMs);
    EXPECT_EQ(storage.preloadPosition(), 3u);
    EXPECT_EQ(f.store->calls.fetchBlobs, 6);  // two batches of at most 512 per set
    EXPECT_EQ(f.store->calls.blobForSha, 0);
    for (qsizetype i = 0; i < 3; ++i) {
        EXPECT_TRUE(f.set(i).abbreviationAtIndex(599)->hasLoadedContent());
    }
}

TEST(SetStoragePreload, AReloadPreloadsTheNewListFromItsFirstSet) {
    SetListFixture f;
    for (int s = 0; s < 2; ++s) {
        f.store->addStoredSet(QStringLiteral("S%1").arg(s), numbered(20), s + 1);
    }
    SetStorage& storage = f.start();
    f.clock->advance(SetStorage::firstPreloadDelayMs);
    ASSERT_EQ(storage.preloadPosition(), 2u);
    storage.loadSets(false);
    ASSERT_FALSE(f.set(0).abbreviationAtIndex(0)->hasLoadedContent());
    f.clock->advance(SetStorage::firstPreloadDelayMs);
    for (qsizetype i = 0; i < 2; ++i) {
        EXPECT_TRUE(f.set(i).abbreviationAtIndex(19)->hasLoadedContent());
    }
}

// A store that answers on any thread: the main thread's step only sends a
// batch out and later installs what the worker decoded, so a large
// expansion is neither fetched nor decoded on it.
TEST(SetStoragePreload, AStoreThatAnswersOnAnyThreadIsAskedBesideTheMainThread) {
    SetListFixture f;
    const QString large(4 * 1024 * 1024, QLatin1Char('x'));
    Pairs first = numbered(600);
    first.append({QStringLiteral("big"), large});
    f.store->addStoredSet(QStringLiteral("S0"), first, 1);
    f.store->addStoredSet(QStringLiteral("S1"), numbered(300, QStringLiteral("s")), 2);
    f.store->blobsFromAnyThread = true;
    std::mutex mutex;
    std::condition_variable released;
    bool open = false;
    std::set<Qt::HANDLE> askingThreads;
    f.store->beforeBlobFetch = [&] {
        std::unique_lock lock(mutex);
        askingThreads.insert(QThread::currentThreadId());
        released.wait_for(lock, std::chrono::seconds(60), [&] { return open; });
    };
    SetStorage& storage = f.start();
    // The fetch is held: were it asked on this thread, this would wait a minute.
    const auto before = std::chrono::steady_clock::now();
    f.clock->advance(SetStorage::firstPreloadDelayMs);
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(30));
    EXPECT_TRUE(storage.preloadBatchOut());
    const AbbreviationPtr changed = f.set(0).abbreviationAtIndex(1);
    EXPECT_FALSE(changed->hasLoadedContent());
    // Changed while its batch is out: the change stays.
    changed->setExpansionWithSavingBlob(QStringLiteral("changed meanwhile"), false);
    {
        const std::lock_guard lock(mutex);
        open = true;
    }
    released.notify_all();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((storage.preloadBatchOut() || storage.preloadPosition() < 2) &&
           std::chrono::steady_clock::now() < deadline) {
        f.clock->advance(SetStorage::preloadArrivalCheckMs);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_FALSE(storage.preloadBatchOut());
    ASSERT_EQ(storage.preloadPosition(), 2u);
    EXPECT_EQ(f.store->calls.blobForSha, 0);
    {
        const std::lock_guard lock(mutex);
        EXPECT_FALSE(askingThreads.empty());
        EXPECT_EQ(askingThreads.count(QThread::currentThreadId()), 0u);
    }
    EXPECT_EQ(changed->expansionString(), QStringLiteral("changed meanwhile"));
    AbbreviationPtr big;
    for (const AbbreviationPtr& rule : f.set(0).list()) {
        if (rule->abbreviation() == QStringLiteral("big")) {
            big = rule;
        }
    }
    ASSERT_TRUE(big);
    for (const AbbreviationPtr& rule : {f.set(0).abbreviationAtIndex(599), big,
                                        f.set(1).abbreviationAtIndex(299)}) {
        EXPECT_TRUE(rule->hasLoadedContent()) << rule->abbreviation().toStdString();
    }
    EXPECT_EQ(big->expansionString(), large);
    EXPECT_EQ(f.set(1).abbreviationAtIndex(299)->expansionString(),
              QStringLiteral("expansion 299"));
}

}  // namespace
