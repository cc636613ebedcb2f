// Conflicts and overlaps: the pending counter, slices that resume where they
// stopped, the timer over the set list, clean-up after deletions, and the
// validation of a proposed abbreviation.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "SetListTestSupport.h"

namespace {

using namespace setlist_test;

QList<int> statuses(const AbbreviationSet& set) {
    QList<int> result;
    for (const AbbreviationPtr& rule : set.list()) {
        result.append(rule->status());
    }
    return result;
}

TEST(SetOverlaps, ThePendingCounterAndSlicesThatResume) {
    SetListFixture f;
    f.store->addStoredSet(QStringLiteral("S"), numbered(10));
    f.start();
    f.clock->advance(60000);  // the load's own pass
    AbbreviationSet& set = f.set(0);
    EXPECT_EQ(set.pendingOverlapUpdates(), 0u);
    AbbreviationSet empty;
    empty.invalidateOverlaps();
    EXPECT_EQ(empty.pendingOverlapUpdates(), 0u);

    set.invalidateOverlaps();
    set.invalidateOverlaps();
    EXPECT_EQ(set.pendingOverlapUpdates(), AbbreviationSet::everyOverlap);
    // Each rule costs 20 ms on this clock: a 50 ms budget ends after three.
    std::int64_t now = 0;
    const auto slowClock = [&now] { return now += 20; };
    EXPECT_TRUE(set.updateOverlaps(false, slowClock, 50));
    EXPECT_EQ(set.pendingOverlapUpdates(), 7u);
    EXPECT_TRUE(set.updateOverlaps(false, slowClock, 50));
    EXPECT_EQ(set.pendingOverlapUpdates(), 4u);
    EXPECT_TRUE(set.updateOverlaps(false, slowClock, 50));
    EXPECT_EQ(set.pendingOverlapUpdates(), 1u);
    EXPECT_FALSE(set.updateOverlaps(false, slowClock, 50));
    EXPECT_EQ(set.pendingOverlapUpdates(), 0u);
    // A new invalidation starts again from the end; complete ignores the budget.
    set.invalidateOverlaps();
    EXPECT_FALSE(set.updateOverlaps(true, slowClock, 50));
    EXPECT_EQ(set.pendingOverlapUpdates(), 0u);
}

TEST(SetOverlaps, ASliceDoesNotWaitForALargeSetsIndex) {
    SetListFixture f;
    // Two pieces a rule ("w-" and after it): enough entries for the index's
    // first build to run beside.
    const Pairs rules = numbered(17000, QStringLiteral("w-"));
    f.store->addStoredSet(QStringLiteral("Large"), rules);
    f.start();
    // The index's first merge runs beside the start's overlap work, which
    // comes back until it is there: the statuses are complete once no work
    // is left.
    f.clock->advance(60000);
    for (int tries = 0; f.storage->overlapWorkPending(); ++tries) {
        ASSERT_LT(tries, 20000);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        f.clock->advance(1000);
    }
    AbbreviationSet& set = f.set(0);
    const QList<int> before = statuses(set);  // prefixes of each other conflict
    set.rebuildPrefixes();
    set.invalidateOverlaps();
    // The clock stands still: once the index is there, one slice does all.
    const auto clock = [] { return std::int64_t{0}; };
    EXPECT_TRUE(set.updateOverlaps(false, clock, 50));
    EXPECT_EQ(set.pendingOverlapUpdates(), static_cast<std::uint64_t>(set.list().size()));
    for (int tries = 0; set.updateOverlaps(false, clock, 50); ++tries) {
        ASSERT_LT(tries, 20000);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(set.pendingOverlapUpdates(), 0u);
    EXPECT_EQ(statuses(set), before);
    EXPECT_GT(before.size() - before.count(Abbreviation::StatusFine), 0);
}

TEST(SetOverlaps, TheTimerMarksOverlapsWithEarlierEnabledSetsInSlices) {
    SetListFixture f;
    Pairs first = numbered(40, QStringLiteral("w"));
    Pairs second = numbered(40, QStringLiteral("x"));
    second.append(std::pair<QString, QString>("w7", "again"));  // also in the first set
    f.store->addStoredSet(QStringLiteral("First"), first, 1);
    f.store->addStoredSet(QStringLiteral("Second"), second, 2);
    f.start();
    f.clock->setCostPerClockReading(5);  // each rule looks slow: several slices
    f.clock->advance(60000);
    EXPECT_FALSE(f.storage->overlapWorkPending());
    EXPECT_GT(f.storage->overlapSlices(), 2u);
    const AbbreviationSet& later = f.set(1);
    EXPECT_EQ(later.abbreviationWithAbbreviation("w7")->status(), Abbreviation::StatusOverlap);
    EXPECT_EQ(later.abbreviationWithAbbreviation("x7")->status(), Abbreviation::StatusFine);
    EXPECT_EQ(f.set(0).abbreviationWithAbbreviation("w7")->status(), Abbreviation::StatusFine);

    // Disabling the first set clears the overlaps of the second.
    f.set(0).setSetIsEnabled(false);
    f.clock->advance(60000);
    EXPECT_EQ(later.abbreviationWithAbbreviation("w7")->status(), Abbreviation::StatusFine);
    for (const int status : statuses(f.set(0))) {
        EXPECT_TRUE(status == 0 || status == 1 || status == 3) << status;
    }
}

TEST(SetOverlaps, TheMatcherNeverWaitsForAFullPass) {
    SetListFixture f;
    f.store->addStoredSet(QStringLiteral("S"), numbered(10), 1);
    f.store->addStoredSet(QStringLiteral("T"), numbered(10), 2);
    f.start();
    f.clock->advance(60000);
    f.storage->invalidateAllSetOverlaps();
    const std::uint64_t before = f.set(1).pendingOverlapUpdates();
    f.storage->prepareStatusesForMatcher();
    // Nothing ran on the matcher's call: the statuses of the last pass stay.
    EXPECT_EQ(f.set(1).pendingOverlapUpdates(), before);
    EXPECT_EQ(f.set(1).abbreviationWithAbbreviation("r5")->status(), Abbreviation::StatusOverlap);
    EXPECT_TRUE(f.storage->overlapWorkPending());
    f.clock->advance(60000);
    EXPECT_EQ(f.set(1).pendingOverlapUpdates(), 0u);
}

TEST(SetOverlaps, DeletingOneOfTwoConflictingRulesFreesTheOther) {
    SetListFixture f;
    f.store->addStoredSet(QStringLiteral("S"), {{"ab", "1"}, {"abc", "2"}, {"x", "3"}}, 1);
    f.store->addStoredSet(QStringLiteral("Later"), {{"zz", "4"}}, 2);
    f.start();
    f.clock->advance(60000);
    AbbreviationSet& set = f.set(0);
    // "ab" fires while "abc" is typed: "abc" can never be reached.
    EXPECT_EQ(statuses(set), (QList<int>{0, 100, 0}));
    set.deleteAbbreviations({set.abbreviationAtIndex(0)});
    EXPECT_EQ(statuses(set), (QList<int>{0, 0}));
    EXPECT_EQ(f.set(1).pendingOverlapUpdates(), AbbreviationSet::everyOverlap);
}

TEST(SetOverlaps, AProposedAbbreviationIsChecked) {
    SetListFixture f;
    f.store->addStoredSet(QStringLiteral("S"), {{"btw", "by the way"}, {"sig", "regards"}}, 1);
    f.start();
    AbbreviationSet& set = f.set(0);
    EXPECT_EQ(set.abbreviationErrorAtIndex(QString(), 0, true, false),
              std::optional<QString>("Abbreviation must not be empty."));
    EXPECT_EQ(set.abbreviationErrorAtIndex(" x", 0, true, false),
              std::optional<QString>("Abbreviation cannot begin with a space character."));
    EXPECT_EQ(set.abbreviationErrorAtIndex("a\tb", 0, true, false),
              std::optional<QString>("Abbreviation must not contain TAB characters."));
    EXPECT_EQ(set.abbreviationErrorAtIndex("btw", 1, true, false),
              std::optional<QString>("Abbreviation \"btw\" already exists."));
    EXPECT_FALSE(set.abbreviationErrorAtIndex("btw", 0, true, false).has_value());  // itself
    EXPECT_FALSE(set.abbreviationErrorAtIndex("new", 0, true, false).has_value());
}

}  // namespace
