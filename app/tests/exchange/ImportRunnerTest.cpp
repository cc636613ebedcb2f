// The import sheet's run reading on a thread of its own: the files are read
// away from the main thread, which goes on turning its event loop, placed
// in their order with the progress after each, and a cancelled run reads no
// further file.
#include <gtest/gtest.h>

#include <QtTest/QTest>

#include <future>
#include <thread>

#include "ExchangeTestSupport.h"
#include "exchange/ImportRunner.h"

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

}  // namespace
