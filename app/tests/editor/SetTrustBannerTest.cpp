// The set editor's say over sets that did not come from it: the line over
// the details names where an imported set came from and allows it with one
// click, the set info sheet takes the permission back, and the next
// expansion of the set's rule runs or refuses its script accordingly.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>

#include "expansion/AbbreviationExpansionRule.h"
#include "expansion/ExpansionProcessor.h"
#include "foundation/LWDefaults.h"
#include "model/SetTrust.h"
#include "windows/editor/ListController.h"
#include "windows/editor/SetTrustBanner.h"
#include "windows/editor/sheets/SetInfoSheet.h"
#include "windows/editor/sheets/SetPermissionBox.h"

using namespace editor;

namespace {

const QString kBannerScript = QStringLiteral("{/Shell printf ran}");

class SetTrustBannerTest : public ::testing::Test {
  protected:
    SetTrustBannerTest() {
        defaults = std::make_unique<LWDefaults>(LWDefaults::Options{dir.path(), [] { return QVariantMap{}; }, {}});
        SetTrust::setStore(defaults.get());
        SetTrust::setOriginStore(SetOriginStore{
            [this] { return std::optional<SetOriginRecords>(origins); },
            [this](const QHash<QString, QString>& changed, bool) {
                for (auto it = changed.cbegin(); it != changed.cend(); ++it) {
                    if (it.value().isEmpty()) {
                        origins.origins.remove(it.key());
                    } else {
                        origins.origins.insert(it.key(), it.value());
                    }
                }
                return true;
            }});
        own = scriptedSet("Own", "0a000000-0000-4000-8000-000000000001");
        imported = scriptedSet("Imported", "0a000000-0000-4000-8000-000000000002");
        SetTrust::recordOrigin(imported->uuid(), SetOrigin::imported);
        sets.setSets({own, imported});
    }
    ~SetTrustBannerTest() override {
        SetTrust::setOriginStore(std::nullopt);
        SetTrust::setStore(nullptr);
    }
    static AbbreviationSetPtr scriptedSet(const QString& name, const QString& uuid) {
        auto set = std::make_shared<AbbreviationSet>();
        set->setUniqueID(name);
        set->setUuid(uuid);
        set->setVisibleName(name);
        set->addAbbreviation(Abbreviation::abbreviationWithExpansion("xrun", kBannerScript));
        return set;
    }
    // The set's rule through the expansion road's gate and the real processor.
    static QString expand(const AbbreviationSet& set) {
        const AbbreviationPtr& rule = set.list().first();
        ExpansionProcessor processor(AbbreviationExpansionRule::fromAbbreviation(*rule, &set), rule->abbreviation());
        return processor.processExpansion().string();
    }
    static SetTrustBanner* bannerOf(ListController& controller) {
        return controller.window()->findChild<SetTrustBanner*>();
    }

    QTemporaryDir dir;
    std::unique_ptr<LWDefaults> defaults;
    SetOriginRecords origins;
    SimulatedSetList sets;
    AbbreviationSetPtr own;
    AbbreviationSetPtr imported;
};

}  // namespace

TEST_F(SetTrustBannerTest, ShowsForAnImportedSetOnlyAndAllowRunsItsScript) {
    ListController controller(sets, *defaults);
    controller.open();
    SetTrustBanner* banner = bannerOf(controller);
    ASSERT_NE(banner, nullptr);

    controller.tables().selectSet(1);
    ASSERT_EQ(controller.tables().selectedSet(), own.get());
    EXPECT_FALSE(banner->isVisible());
    EXPECT_EQ(expand(*own), "ran");

    controller.tables().selectSet(2);
    ASSERT_EQ(controller.tables().selectedSet(), imported.get());
    EXPECT_TRUE(banner->isVisible());
    EXPECT_EQ(banner->messageLabel()->text(),
              "Scripts, includes and links of this set do not run: it came from an imported file.");
    EXPECT_EQ(expand(*imported), "");

    banner->allowButton()->click();
    EXPECT_FALSE(banner->isVisible());
    EXPECT_EQ(expand(*imported), "ran");
    // Selecting the set again keeps it allowed.
    controller.tables().selectSet(1);
    controller.tables().selectSet(2);
    EXPECT_FALSE(banner->isVisible());
}

TEST_F(SetTrustBannerTest, TheSetInfoSheetTakesThePermissionBackOnOk) {
    ListController controller(sets, *defaults);
    controller.open();
    controller.tables().selectSet(2);
    SetTrustBanner* banner = bannerOf(controller);
    ASSERT_NE(banner, nullptr);
    banner->allowButton()->click();
    ASSERT_EQ(expand(*imported), "ran");

    {
        // A set made here has nothing to decide.
        sheets::SetInfoSheet sheet(own, *defaults, {});
        EXPECT_TRUE(sheet.permissionBox()->isHidden());
    }
    {
        sheets::SetInfoSheet sheet(imported, *defaults, {});
        ASSERT_FALSE(sheet.permissionBox()->isHidden());
        EXPECT_TRUE(sheet.permissionBox()->isChecked());
        sheet.permissionBox()->setChecked(false);
        sheet.reject();  // Cancel changes nothing
    }
    EXPECT_EQ(expand(*imported), "ran");
    EXPECT_FALSE(banner->isVisible());

    sheets::SetInfoSheet sheet(imported, *defaults, {});
    sheet.permissionBox()->setChecked(false);
    sheet.accept();
    EXPECT_EQ(expand(*imported), "");
    // The line over the details follows at once.
    EXPECT_TRUE(banner->isVisible());

    // And so it does when the permission changes elsewhere (the script socket).
    SetTrust::allowSet(imported->uuid(), {kBannerScript});
    EXPECT_FALSE(banner->isVisible());
    EXPECT_EQ(expand(*imported), "ran");
}

// The set list read again (a peer's change): its new sets replace the old
// ones, and what the trust notes while loading reaches the line before the
// tables follow. The set still selected in the tables is gone; the line
// never reads it.
TEST_F(SetTrustBannerTest, APermissionNotedWhileTheListReloadsNeverReadsADroppedSet) {
    ListController controller(sets, *defaults);
    controller.open();
    SetTrustBanner* banner = bannerOf(controller);
    ASSERT_NE(banner, nullptr);
    controller.tables().selectSet(2);
    ASSERT_TRUE(banner->isVisible());

    const QString uuid = imported->uuid();
    sets.setSets({own, scriptedSet("Imported", uuid)});
    imported.reset();
    SetTrust::recordOrigin(uuid, SetOrigin::imported);
    EXPECT_FALSE(banner->isVisible());
}
