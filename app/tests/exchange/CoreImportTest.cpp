// CSV and Espanso files imported by the real core library through the
// storage bridge, brought into a set list the way the import sheet runs it.
#include <gtest/gtest.h>

#include <QtTest/QTest>

#include <mutex>
#include <thread>

#include "ExchangeTestSupport.h"
#include "exchange/ImportRunner.h"
#include "foreign/ForeignFixtures.h"
#include "model/setlist/CoreSetListStore.h"
#include "model/sync/SetListSyncServices.h"
#include "model/storage/QMCore.h"
#include "model/storage/StorageBridgeServices.h"

namespace {

using namespace exchange_test;

class CoreImportTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(QMCore::setupCoreDirectories());
        StorageBridgeServices::installStorageBridge();
    }
    // The set list runs over memory; the importers and the loaded sets are the core's.
    exchange::SetListImport& start() {
        x.start();
        exchange::SetListImportServices services;
        services.showAlert = [this](const QString& message, const QString&) { x.alerts.append(message); };
        services.reloadAndSelect = [](AbbreviationSet*) {};
        x.import = std::make_unique<exchange::SetListImport>(*x.f.storage, services);
        return *x.import;
    }
    ImportFixture x;
};

TEST_F(CoreImportTest, CSVFilesGoThroughTheCoreAndFillTheOutcome) {
    x.f.store->addStoredSet("Mine", {{"m", "1"}}, 1);
    x.f.store->addStoredSet("Last", {{"l", "2"}}, 2);
    exchange::SetListImport& import = start();
    const QString clients = x.write("CoreClients.csv", "cc1,Client one\ncc2,Client two\ncc3,Client three\n");
    const QString vendors = x.write("CoreVendors.csv", "vv1,Vendor\n");
    const exchange::QMImportOutcome outcome = import.importFiles({clients, vendors}, 1);
    ASSERT_TRUE(outcome.succeeded()) << (outcome.failures.empty() ? "" : outcome.failures[0].reason.toStdString());
    EXPECT_EQ(x.names(), (QStringList{"Mine", "CoreClients", "CoreVendors", "Last"}));
    EXPECT_EQ(outcome.coreFileCount, 2);
    EXPECT_TRUE(outcome.hasFullSummary());
    ASSERT_EQ(outcome.sets.size(), 2u);
    EXPECT_EQ(outcome.sets[0].ruleCount, 3);
    EXPECT_EQ(outcome.totalImportedRules, 4);
    EXPECT_EQ(outcome.primarySourceName, QString("CSV"));
    EXPECT_EQ(abbreviationsOf(*x.named("CoreClients")).size(), 3);

    // The same file again: the set is in the list already, nothing new.
    const exchange::QMImportOutcome again = import.importFiles({clients}, 9999);
    ASSERT_TRUE(again.succeeded()) << (again.failures.empty() ? "" : again.failures[0].reason.toStdString());
    ASSERT_EQ(again.sets.size(), 1u);
    EXPECT_EQ(again.sets[0].name, "CoreClients");
    EXPECT_EQ(again.sets[0].ruleCount, 0);
    EXPECT_EQ(again.sets[0].skippedCount, 3);
    EXPECT_EQ(again.totalSkippedRules, 3);
    EXPECT_EQ(x.names().size(), 4);

    // One more rule: the set in the list is reloaded from the core.
    x.write("CoreClients.csv", "cc1,Client one\ncc2,Client two\ncc3,Client three\ncc4,Client four\n");
    const exchange::QMImportOutcome grown = import.importFiles({clients}, 9999);
    ASSERT_EQ(grown.sets.size(), 1u);
    EXPECT_EQ(grown.sets[0].ruleCount, 1);
    EXPECT_EQ(abbreviationsOf(*x.named("CoreClients")).size(), 4);
    EXPECT_EQ(x.names().size(), 4);
}

// A first row that names the columns is read as the command-line import
// reads it: it names where the rules are and is never a rule of its own.
TEST_F(CoreImportTest, ACSVHeaderRowNamesTheColumnsAndIsNoRule) {
    struct Case {
        const char* name;
        const char* text;
        QStringList abbreviations;
    };
    const Case cases[] = {
        {"Header", "abbreviation,expansion\nzqa,Alpha\nzqb,Beta\nzqc,Gamma\n", {"zqa", "zqb", "zqc"}},
        {"Swapped", "Expansion;Abbreviation\nAlpha;zqa\nBeta;zqb\n", {"zqa", "zqb"}},
        {"NoHeader", "zqa,Alpha\nzqb,Beta\n", {"zqa", "zqb"}},
        // Only a row that names both columns is a header.
        {"HalfHeader", "abbreviation,Alpha\nzqb,Beta\n", {"abbreviation", "zqb"}},
    };
    exchange::SetListImport& import = start();
    for (const Case& c : cases) {
        const QString name = QString::fromLatin1(c.name);
        const QString path = x.write(name + QStringLiteral(".csv"), c.text);
        const exchange::QMImportOutcome outcome = import.importFiles({path}, 0);
        ASSERT_TRUE(outcome.succeeded()) << c.name;
        EXPECT_EQ(outcome.totalImportedRules, c.abbreviations.size()) << c.name;
        const AbbreviationSetPtr set = x.named(name);
        ASSERT_TRUE(set) << c.name;
        QStringList found = abbreviationsOf(*set);
        found.sort();
        EXPECT_EQ(found, c.abbreviations) << c.name;
    }
    const AbbreviationSetPtr swapped = x.named("Swapped");
    ASSERT_TRUE(swapped);
    for (const AbbreviationPtr& rule : swapped->list()) {
        EXPECT_TRUE(rule->expansionString() == "Alpha" || rule->expansionString() == "Beta")
            << rule->abbreviation().toStdString();
    }
}

TEST_F(CoreImportTest, EspansoRulesThatRunScriptsAreNamedInTheOutcome) {
    exchange::SetListImport& import = start();
    const QString path = x.write("CoreMatches.yml",
                                 "matches:\n"
                                 "  - trigger: \":hello\"\n"
                                 "    replace: \"Hello there\"\n"
                                 "  - trigger: \":ip\"\n"
                                 "    replace: \"IP {{ip}}\"\n"
                                 "    vars:\n"
                                 "      - name: ip\n"
                                 "        type: shell\n"
                                 "        params:\n"
                                 "          cmd: \"echo 1\"\n");
    const exchange::QMImportOutcome outcome = import.importFiles({path}, 9999);
    ASSERT_TRUE(outcome.succeeded()) << (outcome.failures.empty() ? "" : outcome.failures[0].reason.toStdString());
    EXPECT_EQ(x.names(), (QStringList{"CoreMatches"}));
    EXPECT_EQ(outcome.primarySourceName, QString("Espanso"));
    ASSERT_EQ(outcome.switchedOff.size(), 1u);
    EXPECT_EQ(outcome.switchedOff[0].abbreviations, (QStringList{":ip"}));

    // A file the core refuses fails with the core's reason.
    const QString broken = x.write("CoreBroken.yml", "matches: [\n");
    const exchange::QMImportOutcome failed = import.importFiles({broken}, 9999);
    ASSERT_EQ(failed.failures.size(), 1u);
    EXPECT_FALSE(failed.failures[0].reason.isEmpty());
    EXPECT_EQ(x.names(), (QStringList{"CoreMatches"}));
}

// The core stores an imported CSV file's set with every rule: placing it
// leaves only the set's record to write (its rank and ID in the list),
// which a store that can goes beside the main thread (in a large base the
// record costs the core what every rule costs); a store that cannot writes
// it at once, as before.
TEST_F(CoreImportTest, ASetTheCoreImportedIsPlacedWithItsRecordWrittenBesideTheMainThread) {
    x.f.store->addStoredSet("Mine", {{"m", "1"}}, 1);
    x.f.store->addStoredSet("Last", {{"l", "2"}}, 2);
    exchange::SetListImport& import = start();
    for (const bool beside : {true, false}) {
        SCOPED_TRACE(beside ? "beside" : "at once");
        x.f.store->setRecordsBeside = beside;
        const QString name = beside ? QStringLiteral("BesideClients") : QStringLiteral("AtOnceClients");
        const QString csv = x.write(name + QStringLiteral(".csv"), "bc1,Client one\nbc2,Client two\n");
        const int savesBefore = x.f.store->calls.saveSet;
        const int besideBefore = x.f.store->calls.setRecordsSaves;
        const exchange::QMImportOutcome outcome = import.importFiles({csv}, 1);
        ASSERT_TRUE(outcome.succeeded()) << (outcome.failures.empty() ? "" : outcome.failures[0].reason.toStdString());
        const AbbreviationSetPtr placed = x.named(name);
        ASSERT_TRUE(placed);
        EXPECT_EQ(x.names()[1], name);
        EXPECT_EQ(abbreviationsOf(*placed), (QStringList{"bc1", "bc2"}));
        EXPECT_EQ(x.f.store->calls.saveSet - savesBefore, beside ? 0 : 1);
        EXPECT_EQ(x.f.store->calls.setRecordsSaves - besideBefore, beside ? 1 : 0);
        EXPECT_EQ(x.f.store->calls.savedRules, 0) << "rules sent again when placed";
        // Either way the record holds the place and the ID the list gave it.
        const InMemorySetListStore::StoredSet* record = x.f.store->storedSet(placed->uuid());
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->rank, placed->rank());
        EXPECT_FALSE(placed->uniqueIDIfPresent().isEmpty());
        EXPECT_EQ(record->uniqueID, placed->uniqueIDIfPresent());
        EXPECT_EQ(outcome.sets.size(), 1u);
        EXPECT_EQ(outcome.totalImportedRules, 2);
    }
}

// Records every call of the set list's services that comes from another
// thread than the test's (the main thread, which owns the list's state).
// The services stay installed until the set list goes: the record outlives
// this object.
class SetListCallsOffTheMainThread {
  public:
    SetListCallsOffTheMainThread() {
        RuleModelServices services = RuleModelServices::current();
        wrap(services.setsBeforeSet, "setsBeforeSet");
        wrap(services.invalidateSetOverlapsAfterSet, "invalidateSetOverlapsAfterSet");
        wrap(services.invalidateSetOverlapsFromSet, "invalidateSetOverlapsFromSet");
        wrap(services.makeUniqueSetID, "makeUniqueSetID");
        wrap(services.willChange, "willChange");
        wrap(services.deleteRules, "deleteRules");
        wrap(services.saveSet, "saveSet");
        wrap(services.setDestroyed, "setDestroyed");
        RuleModelServices::install(std::move(services));
    }
    QStringList calls() const {
        const std::lock_guard<std::mutex> lock(record_->mutex);
        return record_->calls;
    }

  private:
    struct Record {
        std::thread::id main = std::this_thread::get_id();
        std::mutex mutex;
        QStringList calls;
    };
    template <typename R, typename... Args>
    void wrap(std::function<R(Args...)>& service, const char* name) {
        service = [record = record_, inner = service, name](Args... args) -> R {
            if (std::this_thread::get_id() != record->main) {
                const std::lock_guard<std::mutex> lock(record->mutex);
                if (!record->calls.contains(QLatin1String(name))) {
                    record->calls.append(QLatin1String(name));
                }
            }
            return inner(std::forward<Args>(args)...);
        };
    }
    std::shared_ptr<Record> record_ = std::make_shared<Record>();
};

// The archives of other text expanders, run as the import sheet runs them:
// read on the reading thread without the set list's services (its overlap
// timer, caches and pending saves belong to the main thread), stored there
// by the core with every rule, and placed without sending any rule a second
// time: the list shows the rules the core holds, in their order.
TEST_F(CoreImportTest, AForeignArchiveIsBuiltAwayFromTheSetListAndEachRuleIsStoredOnce) {
    using foreign_test::ZipEntry;
    const auto phrase = [](const QString& autotext, const QString& content) {
        return foreign_test::plistBytes(QVariantMap{{"autotext", autotext}, {"content", content}});
    };
    const auto snippet = [](const QString& keyword, const QString& text) {
        return QStringLiteral(R"({"alfredsnippet":{"keyword":"%1","snippet":"%2"}})").arg(keyword, text).toUtf8();
    };
    struct Case {
        QString file;
        QList<ZipEntry> entries;
    };
    // Abbreviations that begin one another: each addition weighs conflicts, which
    // asks the set list for the sets before the new one.
    const Case cases[] = {
        {"Phrases.pxp",
         {ZipEntry("d/p1.xml", phrase("pe1", "one")), ZipEntry("d/p2.xml", phrase("pe10", "ten")),
          ZipEntry("d/p3.xml", phrase("pe100", "hundred"))}},
        {"Snips.alfredsnippets",
         {ZipEntry("d/s1.json", snippet("al1", "one")), ZipEntry("d/s2.json", snippet("al10", "ten")),
          ZipEntry("d/s3.json", snippet("al100", "hundred"))}},
    };
    x.f.store->addStoredSet("A", {{"al", "1"}, {"pe", "2"}}, 3);
    std::thread::id storeThread;
    QStringList stored;
    // The program's store: the core's, wrapped for the subscriptions.
    const std::shared_ptr<SetListStore> store = observedSetListStore(std::make_shared<CoreSetListStore>());
    x.storeNewSet = [&](AbbreviationSet& set) -> std::optional<SetSaveAnswer> {
        storeThread = std::this_thread::get_id();
        stored.clear();
        for (const AbbreviationPtr& rule : set.list()) {
            stored.append(rule->uuid());
        }
        return store->saveNewSetFromAnyThread(set);
    };
    exchange::SetListImport& import = x.start();
    SetListCallsOffTheMainThread offThread;
    exchange::ImportRunner runner(import);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        const QString path = foreign_test::writeZip(x.dir.filePath(c.file), c.entries);
        storeThread = {};
        const int savesBefore = x.f.store->calls.saveSet;
        std::optional<exchange::QMImportOutcome> outcome;
        ASSERT_TRUE(runner.start({path}, 9999, nullptr, [&](exchange::QMImportOutcome o) { outcome = std::move(o); }));
        for (int turn = 0; turn < 2000 && !outcome; ++turn) {
            QTest::qWait(5);
        }
        ASSERT_TRUE(outcome);

        EXPECT_EQ(outcome->importedFileCount, 1);
        EXPECT_NE(storeThread, std::thread::id()) << "not stored where it was read";
        EXPECT_NE(storeThread, std::this_thread::get_id());
        EXPECT_EQ(offThread.calls().join(", ").toStdString(), "") << "the set list's services called from the reader";
        const AbbreviationSetPtr placed = x.named(QFileInfo(c.file).completeBaseName());
        ASSERT_TRUE(placed);
        ASSERT_EQ(placed->list().size(), 3);
        QStringList placedUuids;
        for (const AbbreviationPtr& rule : placed->list()) {
            placedUuids.append(rule->uuid());
            EXPECT_FALSE(rule->isMustSaveSet()) << rule->abbreviation().toStdString();
        }
        EXPECT_EQ(placedUuids, stored);
        // The placement writes the set's record alone.
        EXPECT_GT(x.f.store->calls.saveSet, savesBefore);
        EXPECT_EQ(x.f.store->calls.savedRules, 0) << "rules sent again when placed";
        const std::optional<QList<AbbreviationPtr>> inCore = QMCore::fetchSetRules(*placed);
        ASSERT_TRUE(inCore);
        QStringList placedOrder;
        QStringList coreOrder;
        for (const AbbreviationPtr& rule : placed->list()) {
            placedOrder.append(rule->abbreviation());
        }
        for (const AbbreviationPtr& rule : *inCore) {
            coreOrder.append(rule->abbreviation());
        }
        EXPECT_EQ(placedOrder, coreOrder);
    }
}

}  // namespace
