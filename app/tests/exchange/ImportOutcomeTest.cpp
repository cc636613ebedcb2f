#include <gtest/gtest.h>

#include "exchange/ImportOutcome.h"

namespace {

using exchange::QMImportOutcome;

TEST(ImportOutcomeTest, SucceededAndFullSummaryFollowTheFileCounts) {
    struct Case {
        const char *name;
        std::int64_t core, legacy, failed;
        int sets;
        bool succeeded, fullSummary;
    };
    const Case cases[] = {
        {"fresh record", 0, 0, 0, 0, false, false},
        {"two own imports", 0, 2, 0, 0, true, false},
        {"two core imports", 2, 0, 0, 2, true, true},
        {"one core, one own", 1, 1, 0, 1, true, false},
        {"one imported, one failed", 1, 0, 1, 1, false, false},
        {"core import without a matched set", 0, 0, 1, 0, false, false},
    };
    for (const Case &c : cases) {
        QMImportOutcome outcome;
        outcome.coreFileCount = c.core;
        outcome.legacyFileCount = c.legacy;
        outcome.importedFileCount = c.core + c.legacy;
        outcome.failedFileCount = c.failed;
        for (int i = 0; i < c.sets; ++i)
            outcome.addSet({QStringLiteral("Set %1").arg(i), 3, 1});
        EXPECT_EQ(outcome.succeeded(), c.succeeded) << c.name;
        EXPECT_EQ(outcome.hasFullSummary(), c.fullSummary) << c.name;
        EXPECT_EQ(outcome.totalImportedRules, 0) << c.name << ": addSet leaves the totals";
    }
}

TEST(ImportOutcomeTest, NoteSourceNamesOneSourceUntilTwoDiffer) {
    QMImportOutcome same;
    same.noteSource("CSV");
    same.noteSource("CSV");
    EXPECT_EQ(same.primarySourceName, QString("CSV"));

    QMImportOutcome mixed;
    mixed.noteSource("CSV");
    mixed.noteSource("aText");
    EXPECT_FALSE(mixed.primarySourceName.has_value());
    mixed.noteSource("CSV");
    EXPECT_FALSE(mixed.primarySourceName.has_value()) << "two names seen: never named again";

    QMImportOutcome empty;
    empty.noteSource("");
    ASSERT_TRUE(empty.primarySourceName.has_value());
    EXPECT_TRUE(empty.primarySourceName->isEmpty());
}

TEST(ImportOutcomeTest, FailuresAndSwitchedOffRulesAreKeptWithTheirReasons) {
    QMImportOutcome outcome;
    outcome.addFailure("/tmp/a.csv", "line 3: unterminated quote");
    outcome.addSwitchedOff("Scripts", {"ddate", "sshell"});
    outcome.addSwitchedOff("Empty", {});
    EXPECT_EQ(outcome.failedFileCount, 1);
    ASSERT_EQ(outcome.failures.size(), 1u);
    EXPECT_EQ(outcome.failures[0].reason, "line 3: unterminated quote");
    EXPECT_EQ(outcome.switchedOff.size(), 1u);
    EXPECT_EQ(outcome.switchedOffRuleCount(), 2);
}

} // namespace
