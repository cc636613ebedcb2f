#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QTest>

#include "foundation/LWDefaults.h"
#include "setlist/SetListTestSupport.h"
#include "windows/editor/ListController.h"
#include "windows/editor/SetStorageSetList.h"

using namespace editor;
using namespace setlist_test;

// The editor over the application's set list: an edited expansion is written
// when the window closes, without waiting for the debounced save, and a new
// set list and controller show it with the same set selected.
TEST(ListControllerOverSetList, ClosingSavesAtOnceAndARestartShowsTheEdit) {
    SetListFixture f;
    f.store->addStoredSet(QStringLiteral("Work"), {{"btw", "by the way"}, {"omw", "on my way"}});
    f.store->addStoredSet(QStringLiteral("Home"), {{"hi", "hello"}});
    f.clock = std::make_shared<ManualSetListScheduler>(QDateTime::currentDateTimeUtc().addSecs(1));
    QTemporaryDir profile;
    {
        SetStorage& storage = f.start();
        SetStorageSetList sets(storage);
        LWDefaults defaults(LWDefaults::Options{profile.path(), [] { return QVariantMap{}; }, {}});
        ListController controller(sets, defaults, &storage);
        controller.open();
        controller.tables().selectSet(2);  // Home
        ASSERT_EQ(controller.tables().selectedSet()->visibleName(), "Home");
        const int savesBefore = f.store->calls.saveSet;
        controller.expField()->selectAll();
        QTest::keyClicks(controller.expField(), "hello there");
        EXPECT_EQ(f.store->calls.saveSet, savesBefore);  // debounced, not yet written
        controller.window()->close();
        EXPECT_GT(f.store->calls.saveSet, savesBefore);  // written on closing
        EXPECT_FALSE(controller.isWindowVisible());
        ASSERT_TRUE(defaults.synchronize());
    }
    f.storage.reset();
    SetStorage& storage = f.start();
    SetStorageSetList sets(storage);
    LWDefaults defaults(LWDefaults::Options{profile.path(), [] { return QVariantMap{}; }, {}});
    ListController controller(sets, defaults, &storage);
    ASSERT_EQ(controller.tables().selectedSet()->visibleName(), "Home");
    EXPECT_EQ(controller.expField()->toPlainText(), "hello there");
}
