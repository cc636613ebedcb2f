// The import sheet with a handler that answers prepared records: which step
// each outcome leads to, the run's label, the texts of the summary and the
// error screen, drops and Try again.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QUrl>

#include "windows/support/AIAvailability.h"
#include "windows/support/ImportSheet.h"

using exchange::QMImportOutcome;
using support::ImportSnippetsView;

namespace {

class FakeImportHandler final : public support::ImportHandler {
  public:
    QMImportOutcome next;
    QList<QStringList> calls;
    QMImportOutcome importFiles(const QStringList& paths) override {
        calls << paths;
        return next;
    }
};

QMImportOutcome coreImport(std::initializer_list<std::pair<const char*, std::int64_t>> sets) {
    QMImportOutcome outcome;
    for (const auto& [name, rules] : sets) {
        outcome.importedFileCount += 1;
        outcome.coreFileCount += 1;
        outcome.addSet({QString::fromUtf8(name), rules, 0});
        outcome.totalImportedRules += rules;
    }
    return outcome;
}

class ImportSheetTest : public ::testing::Test {
  protected:
    FakeImportHandler handler;
    int completions = 0;
    std::unique_ptr<ImportSnippetsView> view;

    void SetUp() override {
        view = std::make_unique<ImportSnippetsView>(QStringList{"qmset", "csv"}, handler, [this] { ++completions; });
        view->show();
    }
    // Runs the queued half of the import.
    void settle() { QApplication::processEvents(); }
    QString labelText(const char* name) const {
        auto* label = view->findChild<QLabel*>(QString::fromLatin1(name));
        return label != nullptr && label->isVisibleTo(view.get()) ? label->text() : QString();
    }
};

TEST(ImportExtensionsTest, TheOpenPanelOffersTheTwentyOneExtensions) {
    QStringList extensions = support::importAllowedExtensions();
    EXPECT_EQ(extensions.size(), 21);
    EXPECT_EQ(extensions.first(), "qmset");
    EXPECT_EQ(extensions.last(), "pxp");
    EXPECT_EQ(extensions.removeDuplicates(), 0);
}

TEST(AIAvailabilityTest, NoOnDeviceModelOnThisPlatform) { EXPECT_FALSE(support::AIAvailability::isAIEnabled()); }

TEST_F(ImportSheetTest, DroppedFilesAreImportedAfterTheImportingScreenWasShown) {
    handler.next = coreImport({{"One", 1}});
    view->dropUrls({QUrl::fromLocalFile("/tmp/a.csv"), QUrl("https://example.com/x.csv"),
                    QUrl::fromLocalFile("/tmp/folder"), QUrl::fromLocalFile("/tmp/c.qmset")});
    // The handler runs only in the queued call, after the importing screen.
    EXPECT_EQ(view->step(), ImportSnippetsView::Step::Importing);
    EXPECT_TRUE(handler.calls.isEmpty());
    EXPECT_EQ(view->runLabel(), "Importing 3 files…");
    settle();
    ASSERT_EQ(handler.calls.size(), 1);
    EXPECT_EQ(handler.calls.front(), (QStringList{"/tmp/a.csv", "/tmp/folder", "/tmp/c.qmset"}));
}

TEST_F(ImportSheetTest, ADropWithoutLocalFilesStaysOnTheDropScreen) {
    view->dropUrls({QUrl("https://example.com/x.csv")});
    view->dropUrls({});
    settle();
    EXPECT_EQ(view->step(), ImportSnippetsView::Step::Drop);
    EXPECT_TRUE(handler.calls.isEmpty());
    EXPECT_EQ(completions, 0);
}

TEST_F(ImportSheetTest, OutcomesCloseSummariseOrFail) {
    struct Case {
        const char* what;
        QMImportOutcome outcome;
        ImportSnippetsView::Step step;
        int completions;
    };
    QMImportOutcome legacy;
    legacy.importedFileCount = legacy.legacyFileCount = 2;
    QMImportOutcome mixed = coreImport({{"Core", 3}});
    mixed.importedFileCount += 1;
    mixed.legacyFileCount = 1;
    QMImportOutcome partly = coreImport({{"Core", 3}});
    partly.addFailure("/tmp/bad.csv", "no rules found");
    const Case cases[] = {
        {"own importers only: closes", legacy, ImportSnippetsView::Step::Importing, 1},
        {"core and own importer: closes", mixed, ImportSnippetsView::Step::Importing, 1},
        {"core importers only: summary", coreImport({{"A", 2}, {"B", 5}}), ImportSnippetsView::Step::Done, 0},
        {"one file failed: error", partly, ImportSnippetsView::Step::Error, 0},
        {"nothing imported: error", QMImportOutcome{}, ImportSnippetsView::Step::Error, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        handler.next = c.outcome;
        view->startImport({"/tmp/x.csv", "/tmp/y.csv"});
        settle();
        EXPECT_EQ(view->step(), c.step);
        EXPECT_EQ(completions, c.completions);
        completions = 0;
    }
}

TEST_F(ImportSheetTest, SummaryTextsFollowTheCounts) {
    handler.next = coreImport({{"Mail", 1}});
    handler.next.noteSource("CSV");
    view->startImport({"/tmp/mail.csv"});
    settle();
    ASSERT_EQ(view->step(), ImportSnippetsView::Step::Done);
    EXPECT_EQ(labelText("importDoneTitle"), "Imported from CSV");
    EXPECT_EQ(labelText("importDoneDescription"), "1 abbreviation added to the set “Mail”.");
    EXPECT_EQ(view->findChild<QScrollArea*>("importSetScroll"), nullptr);
    EXPECT_EQ(labelText("importSetPill"), "1 rule");

    SetUp();
    handler.next = coreImport({{"A", 0}, {"B", 2}});
    handler.next.noteSource("");  // an empty name reads as none
    handler.next.addSwitchedOff("B", {"run1", "run2"});
    view->startImport({"/tmp/a.csv", "/tmp/b.csv"});
    settle();
    EXPECT_EQ(labelText("importDoneTitle"), "Import complete");
    EXPECT_EQ(labelText("importDoneDescription"), "2 abbreviations added to 2 sets.");
    EXPECT_EQ(labelText("importSwitchedOffNote"), "2 rules run scripts and were imported switched off.");
    auto* scroll = view->findChild<QScrollArea*>("importSetScroll");
    ASSERT_NE(scroll, nullptr);
    EXPECT_LE(scroll->maximumHeight(), ImportSnippetsView::maximumRowsHeight);
    QStringList pills;
    for (QLabel* pill : view->findChildren<QLabel*>("importSetPill")) {
        pills << pill->text();
    }
    EXPECT_EQ(pills, (QStringList{"0 rules", "2 rules"}));

    EXPECT_EQ(support::ImportTexts::abbreviationCount(0), "0 abbreviations");
    EXPECT_EQ(support::ImportTexts::abbreviationCount(1), "1 abbreviation");
    EXPECT_EQ(support::ImportTexts::abbreviationCount(2), "2 abbreviations");

    view->findChild<QPushButton*>("importDone")->click();
    EXPECT_EQ(completions, 1);
}

// A file imported again adds nothing: the summary names the rules it left
// out (the first few, then how many more) and why, when one reason holds
// for all of them.
TEST_F(ImportSheetTest, ASecondImportNamesTheRulesItSkipped) {
    const QString already = QStringLiteral("the set holds this abbreviation already");
    handler.next = coreImport({{"Mail", 0}});
    handler.next.sets.front().skippedCount = 3;
    handler.next.sets.front().skippedRules = {
        {"sig", already}, {"addr", already}, {"thx", already}};
    handler.next.totalSkippedRules = 3;
    handler.next.noteSource("CSV");
    view->startImport({"/tmp/mail.csv"});
    settle();
    ASSERT_EQ(view->step(), ImportSnippetsView::Step::Done);
    EXPECT_EQ(labelText("importDoneDescription"), "0 abbreviations added to the set “Mail”.");
    EXPECT_EQ(labelText("importSkippedNote"),
              "3 abbreviations skipped (the set holds this abbreviation already): “sig”, “addr” "
              "and “thx”.");
    if (const QString folder = qEnvironmentVariable("QM_TEST_SCREENSHOTS"); !folder.isEmpty()) {
        view->grab().save(folder + "/import-again.png");
    }

    const auto note = [](std::vector<exchange::QMImportedSetInfo> sets) {
        QMImportOutcome outcome;
        for (const exchange::QMImportedSetInfo& set : sets) {
            outcome.totalSkippedRules += set.skippedCount;
        }
        outcome.sets = std::move(sets);
        return support::ImportTexts::skippedNote(outcome).toStdString();
    };
    EXPECT_EQ(note({{"A", 2, 0, {}}}), "");
    EXPECT_EQ(note({{"A", 0, 1, {{"btw", already}}}}),
              "1 abbreviation skipped (the set holds this abbreviation already): “btw”.");
    // Of many, the importer names the first; the note the first five, over
    // sets, and a long one cut. Reasons that differ are left to the log.
    EXPECT_EQ(
        note({{"A", 0, 3, {{"a", already}, {"b", "invalid trigger"}, {"c", already}}},
              {"B",
               1,
               150,
               {{"d", already}, {QString(30, QLatin1Char('e')), already}, {"f", already}}}}),
        "153 abbreviations skipped: “a”, “b”, “c”, “d”, “eeeeeeeeeeeeeeeeeeeeeee…” and 148 more.");
    // None named: the count alone.
    EXPECT_EQ(note({{"A", 0, 2, {}}}), "2 abbreviations skipped.");
}

TEST_F(ImportSheetTest, AOneFileFailureNamesTheFileAndTryAgainReturnsToTheDrop) {
    handler.next = QMImportOutcome{};
    handler.next.addFailure("/home/u/Broken Set.csv", "the file holds no rules");
    view->startImport({"/home/u/Broken Set.csv"});
    settle();
    ASSERT_EQ(view->step(), ImportSnippetsView::Step::Error);
    EXPECT_EQ(view->errorFileName(), "Broken Set.csv");
    EXPECT_EQ(labelText("importErrorFile"), "Broken Set.csv");
    EXPECT_EQ(labelText("importErrorDescription"), "The file could not be imported.");
    EXPECT_EQ(labelText("importFailureList"), "Broken Set.csv: the file holds no rules");

    view->findChild<QPushButton*>("importTryAgain")->click();
    EXPECT_EQ(view->step(), ImportSnippetsView::Step::Drop);
    // A new run starts with a new record.
    handler.next = coreImport({{"Fixed", 4}});
    view->startImport({"/home/u/Fixed.csv"});
    settle();
    EXPECT_EQ(view->step(), ImportSnippetsView::Step::Done);
}

TEST_F(ImportSheetTest, PartlyImportedRunsSayHowManyArrivedAndListEachFailure) {
    handler.next = coreImport({{"Good", 3}, {"Also good", 1}});
    handler.next.addFailure("/tmp/one.txt", "unknown format");
    handler.next.addFailure("/tmp/two.csv", "no rules found");
    view->startImport({"/tmp/good.csv", "/tmp/also.csv", "/tmp/one.txt", "/tmp/two.csv"});
    settle();
    ASSERT_EQ(view->step(), ImportSnippetsView::Step::Error);
    EXPECT_TRUE(view->errorFileName().isEmpty());
    EXPECT_EQ(labelText("importErrorFile"), QString());
    EXPECT_EQ(labelText("importErrorDescription"), "2 of 4 files were imported; the files below were not.");
    EXPECT_EQ(labelText("importFailureList"), "one.txt: unknown format\ntwo.csv: no rules found");
}

TEST_F(ImportSheetTest, BrowsingOffersFilesAndFolderAndACancelChangesNothing) {
    QList<bool> asked;
    QStringList answer;
    view->setPathChooser([&](bool folder) {
        asked << folder;
        return answer;
    });
    view->browse(false);
    EXPECT_EQ(view->step(), ImportSnippetsView::Step::Drop);
    answer = {"/tmp/sets"};
    handler.next = coreImport({{"S", 1}});
    view->browse(true);
    EXPECT_EQ(view->runLabel(), "sets");
    settle();
    EXPECT_EQ(asked, (QList<bool>{false, true}));
    EXPECT_EQ(handler.calls, (QList<QStringList>{{"/tmp/sets"}}));
}

TEST_F(ImportSheetTest, TheImportingScreenKeepsTheDropScreensHeight) {
    view->resize(ImportSnippetsView::sheetWidth, 420);
    QApplication::processEvents();
    const int dropHeight = view->height();
    handler.next = coreImport({{"S", 1}});
    view->startImport({"/tmp/s.csv"});
    EXPECT_EQ(view->height(), dropHeight);
    EXPECT_EQ(view->minimumHeight(), view->maximumHeight());
    EXPECT_EQ(view->width(), ImportSnippetsView::sheetWidth);
    settle();
    EXPECT_NE(view->minimumHeight(), view->maximumHeight());
}

}  // namespace
