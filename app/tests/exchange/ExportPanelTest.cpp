// The export panel offscreen: its accessory's initial state, format
// switches, the interval choice and the end of the panel.
#include <gtest/gtest.h>

#include <QLineEdit>

#include "ExchangeTestSupport.h"
#include "exchange/SetExport.h"
#include "model/subscriptions/SubscriptionSchedule.h"
#include "windows/editor/exchange/ExportPanel.h"

namespace {

using namespace exchange_test;
using editor::ExportPanel;

TEST(ExportChoices, TypesPerTagAndTheClosestInterval) {
    EXPECT_EQ(exchange::exportTypesForTag(0), (QStringList{"qmset", "txt", "csv", "qmimport", "qmpubset"}));
    EXPECT_EQ(exchange::exportTypesForTag(7), exchange::exportTypesForTag(0));
    EXPECT_EQ(exchange::exportTypesForTag(1).first(), "txt");
    EXPECT_EQ(exchange::exportTypesForTag(2).first(), "csv");
    EXPECT_EQ(exchange::exportTypesForTag(3), (QStringList{"qmpubset", "qmset", "txt", "csv", "qmimport"}));
    struct Case {
        QList<int> tags;
        qint64 seconds;
        int chosen;
    };
    const Case cases[] = {
        {{900, 3600, 86400}, 3600, 3600},
        {{900, 3600, 86400}, 1000, 900},
        {{1800, 2700}, 2250, 1800},
        {{-1, 0, 3600}, 50000, 86400},
        {{0, 3600}, 100, 3600},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(exchange::closestIntervalTag(c.tags, c.seconds), c.chosen) << c.seconds;
    }
}

class ExportPanelTest : public ::testing::Test {
  protected:
    void SetUp() override { RuleModelServices::install(testIdentities()); }
    void TearDown() override { RuleModelServices::install({}); }
};

TEST_F(ExportPanelTest, FormatSwitchesMoveTheExtensionTheCheckboxAndTheIntervalPage) {
    AbbreviationSetPtr set = looseSet("Team", {{"a", "b"}});
    SubscriptionState::setSubscriptionSuggestedCheckIntervalSeconds(*set, 1000);
    SubscriptionState::setSubscriptionCheckIntervalSeconds(*set, 1000);
    ASSERT_EQ(SubscriptionState::subscriptionCheckIntervalSeconds(*set), 1000);
    ExportPanel panel(set, nullptr, {}, {{"never", 0}, {"15 min", 900}, {"hour", 3600}, {"day", 86400}});
    EXPECT_TRUE(panel.dialog()->testOption(QFileDialog::DontUseNativeDialog));
    EXPECT_EQ(panel.dialog()->windowTitle(), "Export the Set “Team”");
    EXPECT_EQ(panel.formatPopUp()->currentData().toInt(), 0);
    EXPECT_TRUE(panel.withOptionsCheckbox()->isChecked());
    EXPECT_FALSE(panel.withOptionsCheckbox()->isEnabled());
    EXPECT_EQ(panel.extrasTabs()->currentIndex(), 0);
    EXPECT_EQ(panel.intervalPopUp()->currentData().toInt(), 900);
    EXPECT_TRUE(panel.fileName().endsWith(".qmset")) << panel.fileName().toStdString();

    panel.formatPopUp()->setCurrentIndex(2);
    EXPECT_FALSE(panel.withOptionsCheckbox()->isChecked());
    EXPECT_TRUE(panel.withOptionsCheckbox()->isEnabled());
    EXPECT_TRUE(panel.fileName().endsWith(".csv")) << panel.fileName().toStdString();
    panel.withOptionsCheckbox()->setChecked(true);
    panel.formatPopUp()->setCurrentIndex(1);
    EXPECT_TRUE(panel.withOptionsCheckbox()->isChecked()) << "stays as the user set it between text and CSV";
    EXPECT_TRUE(panel.fileName().endsWith(".txt"));

    panel.formatPopUp()->setCurrentIndex(3);
    EXPECT_TRUE(panel.withOptionsCheckbox()->isChecked());
    EXPECT_FALSE(panel.withOptionsCheckbox()->isEnabled());
    EXPECT_EQ(panel.extrasTabs()->currentIndex(), 1);
    EXPECT_TRUE(panel.fileName().endsWith(".qmpubset"));

    panel.formatPopUp()->setCurrentIndex(0);
    EXPECT_TRUE(panel.withOptionsCheckbox()->isChecked());
    EXPECT_FALSE(panel.withOptionsCheckbox()->isEnabled());
    EXPECT_EQ(panel.extrasTabs()->currentIndex(), 0);
}

TEST_F(ExportPanelTest, TheEndWritesWithTheChoicesAndAlertsWhenWritingFails) {
    AbbreviationSetPtr set = looseSet("Team", {{"a", "b"}});
    QStringList written;
    QStringList alerts;
    bool works = true;
    ExportPanel::Services services;
    services.write = [&](AbbreviationSet& target, const QString& path, bool withOptions, qint64 interval) {
        written.append(QStringLiteral("%1 %2 %3 %4").arg(target.visibleName(), path).arg(withOptions).arg(interval));
        return works;
    };
    services.showAlert = [&alerts](const QString& message, const QString&) { alerts.append(message); };
    ExportPanel panel(set, nullptr, services, {{"hour", 3600}, {"day", 86400}});
    panel.formatPopUp()->setCurrentIndex(2);
    panel.panelDidEnd(0, "/tmp/ignored.csv");
    EXPECT_TRUE(written.isEmpty());
    panel.panelDidEnd(1, "/tmp/team.csv");
    EXPECT_EQ(written, (QStringList{"Team /tmp/team.csv 0 86400"}));
    works = false;
    panel.panelDidEnd(1, "/tmp/team.csv");
    EXPECT_EQ(alerts, (QStringList{editor::exportFailedMessage("Team")}));
}

TEST_F(ExportPanelTest, AnExportThatCannotBeWrittenFailsAndLeavesTheSet) {
    AbbreviationSetPtr set = looseSet("Team", {{"a", "b"}});
    QString error;
    EXPECT_FALSE(exchange::exportSet(*set, "/nonexistent-folder/x/team.qmimport", false, 3600, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(exchange::exportSet(*set, "/tmp/team.doc", false, 3600, &error));
    EXPECT_FALSE(set->optionForKey(AbbreviationSet::subscriptionCheckIntervalKey).isValid());
    EXPECT_FALSE(exchange::exportSet(*set, "/nonexistent-folder/x/team.qmpubset", false, 3600, &error));
    EXPECT_FALSE(set->optionForKey(AbbreviationSet::subscriptionCheckIntervalKey).isValid());
}

}  // namespace
