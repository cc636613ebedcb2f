// Debounced saving on a fake clock: one save after a burst, the base time
// stamps, edits while a save is pending, refused saves, and reloads that
// must not lose a pending change.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTest>

#include <algorithm>
#include <functional>
#include <utility>

#include "SetListTestSupport.h"

namespace {

using namespace setlist_test;

class SetSavingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        setUuid = f.store->addStoredSet(QStringLiteral("Work"),
                                        {{"btw", "by the way"}, {"omw", "on my way"}, {"ty", "thanks"}});
        // Time runs on from after the stored state, as it does for the user:
        // a change is never stamped before the state it started from.
        f.clock = std::make_shared<ManualSetListScheduler>(QDateTime::currentDateTimeUtc().addSecs(1));
        f.start();
        storedStamp = f.store->storedSet(setUuid)->timestamp;
    }
    AbbreviationSet& work() { return f.set(0); }
    AbbreviationPtr rule(qsizetype i) { return work().abbreviationAtIndex(i); }
    const InMemorySetListStore::StoredRule& stored(const AbbreviationPtr& r) {
        return *f.store->storedRule(r->uuid());
    }

    SetListFixture f;
    QString setUuid;
    QDateTime storedStamp;
};

TEST_F(SetSavingTest, ABurstOfEditsIsSavedOnce6sAfterTheLastWithTheBaseFromBeforeTheBurst) {
    const QDateTime ruleStamp = stored(rule(0)).timestamp;
    for (int i = 0; i < 3; ++i) {
        rule(0)->setAbbreviation(QStringLiteral("btw%1").arg(i));
        work().saveChangedAbbreviation(QStringLiteral("edit"), rule(0).get());
        f.clock->advance(2000);
    }
    // The third edit was at 4 s: nothing before 10 s.
    f.clock->advance(3999);
    EXPECT_EQ(f.store->calls.saveSet, 0);
    f.clock->advance(1);
    EXPECT_EQ(f.store->calls.saveSet, 1);
    EXPECT_EQ(f.store->calls.savedRules, 1);
    EXPECT_FALSE(f.storage->hasPendingSave(work()));
    const auto* set = f.store->storedSet(setUuid);
    EXPECT_EQ(set->baseTimestamp, storedStamp);
    EXPECT_EQ(set->timestamp, f.clock->now().addMSecs(-6000));
    EXPECT_EQ(stored(rule(0)).abbreviation, "btw2");
    EXPECT_EQ(stored(rule(0)).baseTimestamp, ruleStamp);
    EXPECT_FALSE(rule(0)->isMustSaveSet());
    // The next burst starts from the saved state.
    const QDateTime saved = set->timestamp;
    work().save(QStringLiteral("again"));
    f.clock->advance(6000);
    EXPECT_EQ(f.store->calls.saveSet, 2);
    EXPECT_EQ(f.store->storedSet(setUuid)->baseTimestamp, saved);
}

// The typing road keeps an index over the rules: each change must reach it
// when it is made, not when it is saved (or only at the next start).
TEST_F(SetSavingTest, EveryChangeOfARuleOrASetTellsTheMatcherAtOnce) {
    int flushes = 0;
    f.storage->setMatcherFlush([&flushes] { ++flushes; });
    const struct {
        const char* name;
        std::function<void()> change;
    } changes[] = {
        {"an expansion edited",
         [&] {
             rule(0)->setExpansionWithSavingBlob(QStringLiteral("by then"), false);
             work().saveChangedAbbreviation(QStringLiteral("expansion"), rule(0).get());
         }},
        {"an abbreviation edited",
         [&] {
             rule(1)->setAbbreviation(QStringLiteral("onmw"));
             work().saveChangedAbbreviation(QStringLiteral("checkAbbreviation"), rule(1).get());
         }},
        {"a rule added",
         [&] {
             work().addAbbreviationsFromArray(
                 {Abbreviation::abbreviationWithExpansion(QStringLiteral("brb"), QStringLiteral("be right back"))});
         }},
        {"a rule deleted", [&] { work().deleteAbbreviationsAtIndexes({0}); }},
        {"the set disabled", [&] { work().setSetIsEnabled(false); }},
        {"the list reloaded", [&] { f.storage->loadSets(false); }},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.name);
        const int before = flushes;
        c.change();
        EXPECT_GT(flushes, before);
    }
}

TEST_F(SetSavingTest, AnEmptyAbbreviationWaits12sUntilANormalChangeReplacesTheTimer) {
    rule(1)->setAbbreviation(QString());
    work().saveChangedAbbreviation(QStringLiteral("emptied"), rule(1).get());
    f.clock->advance(11999);
    EXPECT_EQ(f.store->calls.saveSet, 0);
    f.clock->advance(1);
    EXPECT_EQ(f.store->calls.saveSet, 1);

    work().saveChangedAbbreviation(QStringLiteral("emptied"), rule(1).get());
    f.clock->advance(1000);
    rule(2)->setAbbreviation(QStringLiteral("thx"));
    work().saveChangedAbbreviation(QStringLiteral("edit"), rule(2).get());
    f.clock->advance(6000);
    EXPECT_EQ(f.store->calls.saveSet, 2);
}

TEST_F(SetSavingTest, EditsMadeWhileASaveIsPendingAreAllStored) {
    rule(0)->setAbbreviation(QStringLiteral("bw"));
    work().saveChangedAbbreviation(QStringLiteral("edit"), rule(0).get());
    f.clock->advance(3000);
    rule(2)->setExpansionWithSavingBlob(QStringLiteral("thank you"), false);
    work().saveChangedAbbreviation(QStringLiteral("edit"), rule(2).get());
    AbbreviationPtr added = work().addNewAbbreviation();
    added->setAbbreviation(QStringLiteral("new"));
    f.clock->advance(6000);
    EXPECT_EQ(f.store->calls.saveSet, 1);
    EXPECT_EQ(f.store->calls.savedRules, 3);
    EXPECT_EQ(stored(rule(0)).abbreviation, "bw");
    EXPECT_EQ(f.store->blob(stored(rule(2)).sha), QByteArray("thank you"));
    EXPECT_EQ(stored(added).abbreviation, "new");
    EXPECT_EQ(f.store->storedSet(setUuid)->ruleOrder.size(), 4);
}

TEST_F(SetSavingTest, ARefusedSaveKeepsTheMarksAndTheBaseAndIsTriedAgain) {
    app_test::LogCapture log(Logger::Error);
    const QDateTime ruleStamp = rule(0)->timestamp();
    rule(0)->setAbbreviation(QStringLiteral("bytheway"));
    work().saveChangedAbbreviation(QStringLiteral("edit"), rule(0).get());
    f.store->refuseSavesWith = QStringLiteral("disk full");
    f.clock->advance(6000);
    EXPECT_EQ(f.store->calls.saveSet, 1);
    EXPECT_TRUE(rule(0)->isMustSaveSet());
    EXPECT_EQ(rule(0)->baseTimestamp(), ruleStamp);
    EXPECT_TRUE(f.storage->hasPendingSave(work()));
    EXPECT_TRUE(log.contains("disk full"));
    EXPECT_FALSE(log.contains("bytheway"));  // nothing the user typed reaches the log
    EXPECT_EQ(stored(rule(0)).abbreviation, "btw");

    f.store->refuseSavesWith.reset();
    f.clock->advance(SetStorage::refusedSaveRetryMs);
    EXPECT_EQ(f.store->calls.saveSet, 2);
    EXPECT_FALSE(rule(0)->isMustSaveSet());
    EXPECT_EQ(stored(rule(0)).abbreviation, "bytheway");
    EXPECT_EQ(stored(rule(0)).baseTimestamp, ruleStamp);
    EXPECT_EQ(f.store->storedSet(setUuid)->baseTimestamp, storedStamp);
}

TEST_F(SetSavingTest, AReloadDuringAPendingSaveLosesNothing) {
    rule(0)->setAbbreviation(QStringLiteral("btw!"));
    work().saveChangedAbbreviation(QStringLiteral("edit"), rule(0).get());
    f.clock->advance(1000);
    // A reload asked for by another host's change waits for the save timer...
    f.storage->scheduleReload(2000);
    f.clock->advance(2000);
    EXPECT_EQ(f.store->calls.fetchSets, 1);
    EXPECT_EQ(f.store->calls.saveSet, 0);
    f.clock->advance(3000);  // the save fires at 6 s, the reload after it
    EXPECT_EQ(f.store->calls.saveSet, 1);
    f.clock->advance(SetStorage::reloadRetryMs);
    EXPECT_EQ(f.store->calls.fetchSets, 2);
    EXPECT_EQ(abbreviationsOf(work()).first(), "btw!");

    // ... and a reload made at once writes the pending save first.
    rule(1)->setAbbreviation(QStringLiteral("omw!"));
    work().saveChangedAbbreviation(QStringLiteral("edit"), rule(1).get());
    EXPECT_EQ(f.storage->loadSets(false).outcome, SetStorage::LoadOutcome::Loaded);
    EXPECT_EQ(f.store->calls.saveSet, 2);
    EXPECT_EQ(abbreviationsOf(work()), (QStringList{"btw!", "omw!", "ty"}));
    // The dropped objects leave nothing scheduled that could write later.
    f.clock->advance(60000);
    EXPECT_EQ(f.store->calls.saveSet, 2);
}

TEST_F(SetSavingTest, AReloadWhoseFlushIsRefusedIsPostponedAndKeepsTheObjects) {
    rule(0)->setAbbreviation(QStringLiteral("kept"));
    work().saveChangedAbbreviation(QStringLiteral("edit"), rule(0).get());
    AbbreviationSet* before = &work();
    f.store->refuseSavesWith = QStringLiteral("locked");
    EXPECT_EQ(f.storage->loadSets(false).outcome, SetStorage::LoadOutcome::Postponed);
    EXPECT_EQ(&work(), before);
    EXPECT_EQ(rule(0)->abbreviation(), "kept");
    f.store->refuseSavesWith.reset();
    f.clock->advance(SetStorage::refusedSaveRetryMs + SetStorage::reloadRetryMs);
    EXPECT_EQ(f.store->liveRules(setUuid).first().abbreviation, "kept");
    EXPECT_NE(&work(), before);
    EXPECT_EQ(work().abbreviationAtIndex(0)->abbreviation(), "kept");
}

// The retry of a postponed reload frees the sets like any reload: it waits
// while the user works in a window that holds sets and runs once it closed.
TEST_F(SetSavingTest, TheRetryOfAPostponedReloadWaitsForTheUser) {
    std::optional<QString> working = QStringLiteral("directory change while searching");
    f.storage->setReloadGate([&working] { return working; });
    rule(0)->setAbbreviation(QStringLiteral("kept"));
    work().saveChangedAbbreviation(QStringLiteral("edit"), rule(0).get());
    AbbreviationSet* before = &work();
    f.store->refuseSavesWith = QStringLiteral("locked");
    EXPECT_EQ(f.storage->loadSets(false).outcome, SetStorage::LoadOutcome::Postponed);
    f.store->refuseSavesWith.reset();
    const int fetches = f.store->calls.fetchSets;
    f.clock->advance(SetStorage::refusedSaveRetryMs + 5 * SetStorage::reloadRetryMs);
    EXPECT_EQ(f.store->calls.fetchSets, fetches);
    EXPECT_EQ(&work(), before);
    working.reset();
    f.clock->advance(SetStorage::reloadRetryMs);
    EXPECT_EQ(f.store->calls.fetchSets, fetches + 1);
    EXPECT_NE(&work(), before);
    EXPECT_EQ(work().abbreviationAtIndex(0)->abbreviation(), "kept");
    f.storage->setReloadGate({});
}

TEST_F(SetSavingTest, QuittingWritesWhatIsPending) {
    rule(0)->setAbbreviation(QStringLiteral("quit"));
    work().saveChangedAbbreviation(QStringLiteral("edit"), rule(0).get());
    EXPECT_TRUE(f.storage->flushBeforeQuit());
    EXPECT_EQ(stored(rule(0)).abbreviation, "quit");
    EXPECT_FALSE(f.storage->anySavePending());
}

TEST_F(SetSavingTest, SavingNowAndCancelling) {
    EXPECT_TRUE(f.storage->saveImmediatelyIfNeeded(work()));
    EXPECT_EQ(f.store->calls.saveSet, 0);
    EXPECT_TRUE(f.storage->saveImmediately(work(), QStringLiteral("now")));
    EXPECT_EQ(f.store->calls.saveSet, 1);
    work().save(QStringLiteral("later"));
    f.storage->cancelPendingSave(work());
    f.clock->advance(10000);
    EXPECT_EQ(f.store->calls.saveSet, 1);
}

TEST_F(SetSavingTest, DeletedRulesLeaveTombstonesBasedOnTheirOwnTimeStamps) {
    const AbbreviationPtr doomed = rule(1);
    const QDateTime old = doomed->timestamp();
    f.clock->advance(5000);
    work().deleteAbbreviations({doomed});
    ASSERT_EQ(f.store->writtenTombstones.size(), 1);
    const RuleTombstone& tombstone = f.store->writtenTombstones.first();
    EXPECT_EQ(tombstone.uuid, doomed->uuid());
    EXPECT_EQ(tombstone.setUuid, setUuid);
    EXPECT_EQ(tombstone.baseTimestamp, old);
    EXPECT_EQ(tombstone.timestamp, f.clock->now());
    EXPECT_EQ(f.store->liveRules(setUuid).size(), 2);
    EXPECT_GE(f.store->calls.updateCore, 1);
}

TEST(SetListSchedulers, TheEventLoopTimersFireOnceAndCancel) {
    QtSetListScheduler scheduler;
    int fired = 0;
    const auto kept = scheduler.startTimer(20, [&fired] { ++fired; });
    const auto dropped = scheduler.startTimer(20, [&fired] { fired += 100; });
    EXPECT_TRUE(scheduler.isTimerPending(kept));
    scheduler.cancelTimer(dropped);
    EXPECT_FALSE(scheduler.isTimerPending(dropped));
    QTRY_COMPARE_WITH_TIMEOUT(fired, 1, 2000);
    QTest::qWait(50);
    EXPECT_EQ(fired, 1);
    EXPECT_FALSE(scheduler.isTimerPending(kept));
    const std::int64_t start = scheduler.monotonicMs();
    QTest::qWait(30);
    EXPECT_GE(scheduler.monotonicMs() - start, 25);
}

TEST(SetListSchedulers, ManualTimeFiresInOrderOfDueTime) {
    ManualSetListScheduler scheduler;
    QStringList order;
    scheduler.startTimer(300, [&] { order.append("late"); });
    scheduler.startTimer(100, [&] { order.append("early"); });
    scheduler.startTimer(100, [&] {
        order.append("same time, started second");
        scheduler.startTimer(50, [&] { order.append("started while firing"); });
    });
    scheduler.advance(299);
    EXPECT_EQ(order, (QStringList{"early", "same time, started second", "started while firing"}));
    scheduler.advance(1);
    EXPECT_EQ(order.last(), "late");
    EXPECT_EQ(scheduler.now(), QDateTime::fromMSecsSinceEpoch(1'700'000'000'300, QTimeZone::utc()));
}

// While the store holds writes (its file is still checked after the start)
// every change is taken: an edit stays pending with its marks, a rule
// deletion and a set removal are made in the list, a reload waits; once the
// store lets writes go they are written, the rule deletion before the saves
// and the set's last save before its deletion.
TEST_F(SetSavingTest, ChangesWhileTheStoreHoldsWritesAreTakenAndWrittenInOrderOnceItLetsGo) {
    f.store->holdWrites = true;
    rule(0)->setAbbreviation(QStringLiteral("btwheld"));
    work().saveChangedAbbreviation(QStringLiteral("edit"), rule(0).get());
    const AbbreviationPtr deleted = rule(2);
    f.storage->deleteRules(work(), {deleted});
    f.clock->advance(6000);
    EXPECT_EQ(f.store->calls.saveSet, 0);
    EXPECT_EQ(f.store->calls.tombstones, 0);
    EXPECT_TRUE(f.storage->hasPendingSave(work()));
    EXPECT_TRUE(rule(0)->isMustSaveSet());
    EXPECT_FALSE(f.storage->flushPendingSaves()) << "a reload would drop what is held";
    const QList<AbbreviationSetPtr> listed = f.storage->setsWithHeaders();
    qsizetype index = 0;
    while (index < listed.size() && listed[index].get() != &work()) {
        ++index;
    }
    ASSERT_LT(index, listed.size());
    const AbbreviationSetPtr removed = listed[index];
    f.storage->removeSetAtIndexToTrash(index, false);
    EXPECT_TRUE(f.storage->setsWithoutHeaders().isEmpty());
    EXPECT_EQ(f.store->calls.deleteSets, 0);
    ASSERT_TRUE(f.store->writesGo);

    f.store->holdWrites = false;
    std::exchange(f.store->writesGo, {})();
    EXPECT_EQ(f.store->calls.tombstones, 1);
    EXPECT_TRUE(f.store->storedRule(deleted->uuid())->deleted);
    EXPECT_EQ(f.store->calls.saveSet, 1);
    EXPECT_EQ(f.store->storedRule(removed->abbreviationAtIndex(0)->uuid())->abbreviation,
              "btwheld");
    EXPECT_EQ(f.store->calls.deleteSets, 1);
    EXPECT_TRUE(f.store->storedSet(setUuid)->deleted);
    EXPECT_FALSE(f.storage->anySavePending());
}

// The verdict finds the file damaged: the held writes are refused as any
// save into it. The edit stays pending with its marks (the end keeps it with
// the unsaved changes); the set removal stays made in the list and is asked
// of the store once: the store keeps a deletion it refused for its next
// write and the end, and asked again the set would go to the Trash again.
TEST_F(SetSavingTest, HeldWritesRefusedByTheVerdictStayPendingAndTheSetRemovalIsAskedOnce) {
    f.store->holdWrites = true;
    rule(0)->setAbbreviation(QStringLiteral("btwheld"));
    work().saveChangedAbbreviation(QStringLiteral("edit"), rule(0).get());
    const QList<AbbreviationSetPtr> listed = f.storage->setsWithHeaders();
    const auto found = std::ranges::find_if(
        listed, [this](const AbbreviationSetPtr& set) { return set.get() == &work(); });
    ASSERT_NE(found, listed.end());
    const AbbreviationSetPtr removed = *found;
    f.storage->removeSetAtIndexToTrash(found - listed.begin(), true);
    ASSERT_TRUE(f.store->writesGo);

    f.store->holdWrites = false;
    f.store->refuseSavesWith = QStringLiteral("the database is damaged");
    std::exchange(f.store->writesGo, {})();
    EXPECT_EQ(f.store->calls.deleteSets, 1);
    EXPECT_TRUE(f.storage->setsWithoutHeaders().isEmpty());
    EXPECT_TRUE(removed->abbreviationAtIndex(0)->isMustSaveSet());
    EXPECT_FALSE(f.storage->flushPendingSaves());
    EXPECT_EQ(f.store->calls.deleteSets, 1);
}

}  // namespace
