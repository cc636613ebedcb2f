// CSV and Espanso files imported by the real core library through the
// storage bridge, brought into a set list the way the import sheet runs it.
#include <gtest/gtest.h>

#include "ExchangeTestSupport.h"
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

}  // namespace
