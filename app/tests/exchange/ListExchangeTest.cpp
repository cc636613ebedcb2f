// The list window joined to the import and the export panel, offscreen: an
// opened document lands after the selected set and is selected, the sheet's
// run appends when nothing is selected, and "Export Set…" writes the
// selected set through its panel.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include "foundation/LWDefaults.h"
#include "setlist/SetListTestSupport.h"
#include "windows/editor/ListController.h"
#include "windows/editor/SetStorageSetList.h"
#include "windows/editor/exchange/ListExchange.h"

namespace {

using namespace setlist_test;
using editor::ListController;
using editor::ListExchange;

int rowOf(SetStorage& storage, const QString& name) {
    const QList<AbbreviationSetPtr>& list = storage.setsWithHeaders();
    for (int i = 0; i < list.size(); ++i) {
        if (!list[i]->isHeader() && list[i]->visibleName() == name) {
            return i;
        }
    }
    return -1;
}

TEST(ListExchange, DocumentsLandAfterTheSelectionAndTheSelectedSetExports) {
    SetListFixture f;
    f.store->addStoredSet(QStringLiteral("Work"), {{"btw", "by the way"}}, 1);
    f.store->addStoredSet(QStringLiteral("Home"), {{"hi", "hello"}}, 2);
    QTemporaryDir folder;
    SetStorage& storage = f.start();
    editor::SetStorageSetList sets(storage);
    LWDefaults defaults(LWDefaults::Options{folder.filePath("profile"), [] { return QVariantMap{}; }, {}});
    ListController controller(sets, defaults, &storage);
    QStringList alerts;
    exchange::SetListImportServices services;
    services.showAlert = [&alerts](const QString& message, const QString&) { alerts.append(message); };
    ListExchange exchange(controller, storage, services);

    controller.tables().selectSet(rowOf(storage, "Work"));
    const QString notes = folder.filePath("Notes.txt");
    {
        QFile file(notes);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("n\tnote\n");
    }
    EXPECT_TRUE(exchange.importSetFile(notes));
    EXPECT_EQ(rowOf(storage, "Notes"), rowOf(storage, "Work") + 1);
    EXPECT_LT(rowOf(storage, "Notes"), rowOf(storage, "Home"));
    ASSERT_NE(controller.tables().selectedSet(), nullptr);
    EXPECT_EQ(controller.tables().selectedSet()->visibleName(), "Notes");
    EXPECT_TRUE(controller.isWindowVisible());

    EXPECT_FALSE(exchange.importSetFile(folder.filePath("missing.txt")));
    EXPECT_EQ(alerts, (QStringList{"Quillmate could not import file missing.txt."}));

    QStringList written;
    editor::ExportPanel::Services exportServices;
    exportServices.write = [&written](AbbreviationSet& set, const QString& path, bool, qint64) {
        written.append(set.visibleName() + " " + path);
        return true;
    };
    editor::ExportPanel* panel = exchange.exportSelectedSet(exportServices);
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(exchange.openOrSaveSheetOpen());
    EXPECT_EQ(exchange.exportSelectedSet(), panel) << "one panel at a time";
    panel->panelDidEnd(1, folder.filePath("Notes.qmset"));
    EXPECT_EQ(written, (QStringList{"Notes " + folder.filePath("Notes.qmset")}));
    EXPECT_FALSE(exchange.openOrSaveSheetOpen());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace
