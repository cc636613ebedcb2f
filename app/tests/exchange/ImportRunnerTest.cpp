// The import sheet's run reading on a thread of its own: the files are read
// away from the main thread, which goes on turning its event loop, placed
// in their order with the progress after each, and a cancelled run reads no
// further file.
#include <gtest/gtest.h>

#include <QtTest/QTest>

#include <atomic>
#include <future>
#include <thread>

#include "ExchangeTestSupport.h"
#include "exchange/ImportRunner.h"
#include "model/setfiles/SetFiles.h"
#include "model/sync/CoreDirectoryWatch.h"

namespace {

using namespace exchange_test;

struct RunRecord {
    std::vector<std::pair<qsizetype, qsizetype>> progress;
    std::optional<exchange::QMImportOutcome> outcome;

    exchange::ImportRunner::Progress onProgress() {
        return [this](qsizetype placed, qsizetype total) { progress.emplace_back(placed, total); };
    }
    exchange::ImportRunner::Finished onFinished() {
        return [this](exchange::QMImportOutcome finished) { outcome = std::move(finished); };
    }
    bool waitForEnd() {
        for (int turn = 0; turn < 2000 && !outcome; ++turn) {
            QTest::qWait(5);
        }
        return outcome.has_value();
    }
};

TEST(ImportRunner, ReadsAwayFromTheMainThreadAndPlacesEachFileInOrder) {
    ImportFixture x;
    x.f.store->addStoredSet("A", {{"a", "1"}}, 1);
    exchange::SetListImport& import = x.start();
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    std::thread::id coreThread;
    x.coreAnswer = QStringLiteral("the core refused the file");
    x.beforeCoreCSV = [&] {
        coreThread = std::this_thread::get_id();
        released.wait();
    };
    const QString one = x.write("one.txt", "o\tone\n");
    const QString two = x.write("two.csv", "c,core\n");
    const QString three = x.write("three.txt", "t\tthree\n");

    exchange::ImportRunner runner(import);
    RunRecord run;
    ASSERT_TRUE(runner.start({one, two, three}, 9999, run.onProgress(), run.onFinished()));
    EXPECT_FALSE(runner.start({one}, 9999, run.onProgress(), run.onFinished())) << "one run at a time";
    // The core's import is held on the reading thread; the main thread
    // places the first file meanwhile.
    for (int turn = 0; turn < 2000 && run.progress.empty(); ++turn) {
        QTest::qWait(5);
    }
    EXPECT_EQ(x.names(), (QStringList{"A", "one"}));
    EXPECT_NE(coreThread, std::this_thread::get_id());
    release.set_value();
    ASSERT_TRUE(run.waitForEnd());

    EXPECT_EQ(x.names(), (QStringList{"A", "one", "three"}));
    EXPECT_EQ(run.progress, (std::vector<std::pair<qsizetype, qsizetype>>{{1, 3}, {2, 3}, {3, 3}}));
    EXPECT_FALSE(run.outcome->cancelled);
    EXPECT_EQ(run.outcome->importedFileCount, 2);
    ASSERT_EQ(run.outcome->failures.size(), 1u);
    EXPECT_EQ(run.outcome->failures[0].path, two);
    EXPECT_EQ(x.selections, (QStringList{"one"}));
    EXPECT_FALSE(runner.isRunning());
}

// The core's import holds the core's lock while it writes and reloads (seconds
// in a large base): the directory watch's poll must not ask the core on the
// main thread meanwhile, so the run counts as an own write until it ends,
// also when the runner goes away before its end was delivered.
TEST(ImportRunner, ARunCountsAsAnOwnWriteOfTheCoreUntilItEnds) {
    ImportFixture x;
    exchange::SetListImport& import = x.start();
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> reading{false};
    x.beforeCoreCSV = [&] {
        reading = true;
        released.wait();
    };
    const QString file = x.write("held.csv", "c,core\n");
    ASSERT_FALSE(CoreDirectoryWatch::ownWriteElsewhere());
    {
        exchange::ImportRunner runner(import);
        RunRecord run;
        ASSERT_TRUE(runner.start({file}, 9999, run.onProgress(), run.onFinished()));
        for (int turn = 0; turn < 2000 && !reading; ++turn) {
            QTest::qWait(5);
        }
        ASSERT_TRUE(reading);
        EXPECT_TRUE(CoreDirectoryWatch::ownWriteElsewhere()) << "while the core imports";
        release.set_value();
        ASSERT_TRUE(run.waitForEnd());
        EXPECT_FALSE(CoreDirectoryWatch::ownWriteElsewhere()) << "after the run";
    }
    std::promise<void> again;
    const std::shared_future<void> releasedAgain = again.get_future().share();
    reading = false;
    x.beforeCoreCSV = [&] {
        reading = true;
        releasedAgain.wait();
    };
    {
        exchange::ImportRunner runner(import);
        RunRecord run;
        ASSERT_TRUE(runner.start({file}, 9999, run.onProgress(), run.onFinished()));
        for (int turn = 0; turn < 2000 && !reading; ++turn) {
            QTest::qWait(5);
        }
        EXPECT_TRUE(CoreDirectoryWatch::ownWriteElsewhere());
        again.set_value();
    }
    EXPECT_FALSE(CoreDirectoryWatch::ownWriteElsewhere()) << "a runner gone before its end";
}

TEST(ImportRunner, ACancelledRunReadsNoFurtherFileAndKeepsWhatWasPlaced) {
    ImportFixture x;
    exchange::SetListImport& import = x.start();
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    std::promise<void> reached;
    x.coreAnswer = QStringLiteral("the core refused the file");
    x.beforeCoreCSV = [&] {
        reached.set_value();
        released.wait();
    };
    const QString one = x.write("one.txt", "o\tone\n");
    const QString two = x.write("two.csv", "c,core\n");
    const QString three = x.write("three.txt", "t\tthree\n");

    exchange::ImportRunner runner(import);
    RunRecord run;
    ASSERT_TRUE(runner.start({one, two, three}, 9999, run.onProgress(), run.onFinished()));
    for (int turn = 0; turn < 2000 && run.progress.empty(); ++turn) {
        QTest::qWait(5);
    }
    reached.get_future().wait();
    runner.cancel();
    release.set_value();
    ASSERT_TRUE(run.waitForEnd());

    EXPECT_TRUE(run.outcome->cancelled);
    EXPECT_EQ(x.names(), (QStringList{"one"}));
    EXPECT_EQ(run.outcome->importedFileCount, 1);

    // The next run starts afresh.
    RunRecord again;
    x.beforeCoreCSV = nullptr;
    ASSERT_TRUE(runner.start({three}, 9999, again.onProgress(), again.onFinished()));
    ASSERT_TRUE(again.waitForEnd());
    EXPECT_TRUE(x.names().contains("three"));
    EXPECT_FALSE(again.outcome->cancelled);
}

// A set file of the program's own, written from a loose set of plain rules.
QString ownSetFile(ImportFixture& x, const QString& name, const Pairs& rules) {
    const QString path = x.dir.filePath(name);
    AbbreviationSetPtr set = looseSet(QStringLiteral("Mine"), rules);
    EXPECT_TRUE(SetFiles::exportCompact(*set, path, QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7), Qt::UTC)));
    return path;
}

// A set read from a set file is stored where it was read, with new
// identities and every rule; placing it writes the set's record and only
// the rules the store refused there, so nothing is lost and nothing is sent
// twice.
TEST(ImportRunner, ASetFileIsStoredWhereItIsReadAndItsPlacementSendsOnlyWhatWasRefused) {
    ImportFixture x;
    x.f.store->addStoredSet("A", {{"a", "1"}}, 3);
    std::thread::id storeThread;
    QString storedUuid;
    QString storedID;
    double storedRank = 0.0;
    QStringList storedRules;
    x.storeNewSet = [&](AbbreviationSet& set) -> std::optional<SetSaveAnswer> {
        storeThread = std::this_thread::get_id();
        storedUuid = set.uuid();
        storedID = set.uniqueIDIfPresent();
        storedRank = set.rank();
        for (const AbbreviationPtr& rule : set.list()) {
            EXPECT_TRUE(rule->isMustSaveSet());
            EXPECT_EQ(rule->containingSet(), &set);
            // The store takes every rule but "b2".
            if (rule->abbreviation() != QLatin1String("b2")) {
                storedRules.append(rule->uuid());
                rule->setMustSave(false);
            }
        }
        return SetSaveAnswer::refuse(QStringLiteral("one record refused"));
    };
    exchange::SetListImport& import = x.start();
    const QString path = ownSetFile(x, QStringLiteral("Mine.qmimport"), {{"a1", "one"}, {"b2", "two"}, {"c3", "three"}});

    exchange::ImportRunner runner(import);
    RunRecord run;
    ASSERT_TRUE(runner.start({path}, 9999, run.onProgress(), run.onFinished()));
    ASSERT_TRUE(run.waitForEnd());

    EXPECT_NE(storeThread, std::thread::id());
    EXPECT_NE(storeThread, std::this_thread::get_id());
    EXPECT_EQ(run.outcome->importedFileCount, 1);
    const AbbreviationSetPtr placed = x.named(QStringLiteral("Mine"));
    ASSERT_TRUE(placed);
    // The identities given where it was read stay: the stored rules are the
    // list's; the set was stored with the rank and ID of its place.
    EXPECT_EQ(placed->uuid(), storedUuid);
    EXPECT_EQ(placed->rank(), 4.0);
    EXPECT_EQ(storedRank, placed->rank());
    EXPECT_FALSE(storedID.isEmpty());
    EXPECT_EQ(storedID, placed->uniqueID());
    ASSERT_EQ(placed->list().size(), 3);
    for (const AbbreviationPtr& rule : placed->list()) {
        EXPECT_FALSE(rule->isMustSaveSet()) << rule->abbreviation().toStdString();
        if (rule->abbreviation() != QLatin1String("b2")) {
            EXPECT_TRUE(storedRules.contains(rule->uuid()));
        }
    }
    EXPECT_EQ(x.f.store->calls.savedRules, 1) << "only the refused rule is sent again";
    EXPECT_EQ(x.f.store->liveRules(placed->uuid()).size(), 1);
}

// A set a foreign reader made is new as well: it is stored where it was
// read, with every rule, at the rank and ID of its planned place, so that
// placing it writes no rule on the main thread.
TEST(ImportRunner, AForeignFilesSetIsStoredWhereItIsRead) {
    ImportFixture x;
    x.f.store->addStoredSet("A", {{"a", "1"}}, 3);
    std::thread::id storeThread;
    double storedRank = 0.0;
    QString storedID;
    int storedRules = 0;
    x.storeNewSet = [&](AbbreviationSet& set) -> std::optional<SetSaveAnswer> {
        storeThread = std::this_thread::get_id();
        storedRank = set.rank();
        storedID = set.uniqueIDIfPresent();
        for (const AbbreviationPtr& rule : set.list()) {
            EXPECT_TRUE(rule->isMustSaveSet());
            EXPECT_EQ(rule->containingSet(), &set);
            rule->setMustSave(false);
            ++storedRules;
        }
        return SetSaveAnswer::confirm();
    };
    exchange::SetListImport& import = x.start();
    // An auto-correction list (UTF-16, little-endian).
    QByteArray list("\xFF\xFE");
    for (const char c : QByteArray("teh\tthe\r\nadn\tand\r\n")) {
        list.append(c);
        list.append('\0');
    }
    const QString path = x.write("Fixes.auto", list);

    exchange::ImportRunner runner(import);
    RunRecord run;
    ASSERT_TRUE(runner.start({path}, 9999, run.onProgress(), run.onFinished()));
    ASSERT_TRUE(run.waitForEnd());

    EXPECT_EQ(run.outcome->importedFileCount, 1);
    EXPECT_NE(storeThread, std::thread::id());
    EXPECT_NE(storeThread, std::this_thread::get_id());
    EXPECT_EQ(storedRules, 2);
    const QList<AbbreviationSet*> sets = x.f.storage->setsWithoutHeaders();
    ASSERT_EQ(sets.size(), 2);
    EXPECT_EQ(sets[1]->rank(), 4.0);
    EXPECT_EQ(storedRank, sets[1]->rank());
    EXPECT_FALSE(storedID.isEmpty());
    EXPECT_EQ(storedID, sets[1]->uniqueID());
    EXPECT_EQ(sets[1]->list().size(), 2);
    EXPECT_EQ(x.f.store->calls.savedRules, 0) << "no rule is sent again";
}

// The same set file imported twice: the second copy's external ID is taken,
// so it gets a new one, but it keeps the identity its rules were stored
// under where it was read.
TEST(ImportRunner, ASetFileImportedTwiceKeepsTheIdentityItWasStoredUnder) {
    ImportFixture x;
    QStringList storedUuids;
    x.storeNewSet = [&](AbbreviationSet& set) -> std::optional<SetSaveAnswer> {
        storedUuids.append(set.uuid());
        for (const AbbreviationPtr& rule : set.list()) {
            EXPECT_EQ(rule->containingSet(), &set);
            rule->setMustSave(false);
        }
        return SetSaveAnswer::confirm();
    };
    exchange::SetListImport& import = x.start();
    const QString path = x.dir.filePath(QStringLiteral("Twice.qmimport"));
    AbbreviationSetPtr exported = looseSet(QStringLiteral("Twice"), {{"tw", "twice"}});
    exported->setUniqueID(QStringLiteral("user-12345"));
    ASSERT_TRUE(SetFiles::exportCompact(*exported, path, QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7), Qt::UTC)));

    exchange::ImportRunner runner(import);
    for (int run = 0; run < 2; ++run) {
        RunRecord record;
        ASSERT_TRUE(runner.start({path}, 9999, record.onProgress(), record.onFinished()));
        ASSERT_TRUE(record.waitForEnd());
        EXPECT_EQ(record.outcome->importedFileCount, 1);
    }
    const QList<AbbreviationSet*> sets = x.f.storage->setsWithoutHeaders();
    ASSERT_EQ(sets.size(), 2);
    ASSERT_EQ(storedUuids.size(), 2);
    EXPECT_EQ(sets[0]->uuid(), storedUuids[0]);
    EXPECT_EQ(sets[1]->uuid(), storedUuids[1]);
    EXPECT_NE(sets[0]->uuid(), sets[1]->uuid());
    EXPECT_NE(sets[0]->uniqueID(), sets[1]->uniqueID());
    EXPECT_EQ(sets[1]->list().first()->containingSet(), sets[1]);
}

// A cancel that comes while a read set is being stored still places it:
// the list shows what the store holds.
TEST(ImportRunner, ACancelledRunPlacesASetAlreadyStoredWhereItWasRead) {
    ImportFixture x;
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    std::promise<void> reached;
    x.storeNewSet = [&](AbbreviationSet& set) -> std::optional<SetSaveAnswer> {
        for (const AbbreviationPtr& rule : set.list()) {
            rule->setMustSave(false);
        }
        reached.set_value();
        released.wait();
        return SetSaveAnswer::confirm();
    };
    exchange::SetListImport& import = x.start();
    const QString first = ownSetFile(x, QStringLiteral("Mine.qmimport"), {{"a1", "one"}});
    const QString second = x.write("later.txt", "l\tlater\n");

    exchange::ImportRunner runner(import);
    RunRecord run;
    ASSERT_TRUE(runner.start({first, second}, 9999, run.onProgress(), run.onFinished()));
    reached.get_future().wait();
    runner.cancel();
    release.set_value();
    ASSERT_TRUE(run.waitForEnd());

    EXPECT_TRUE(run.outcome->cancelled);
    EXPECT_EQ(x.names(), (QStringList{"Mine"}));
    EXPECT_EQ(x.f.store->calls.savedRules, 0);
}

}  // namespace
