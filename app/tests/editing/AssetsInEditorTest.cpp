#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QMenu>
#include <QTemporaryDir>

#include "EditingTestSupport.h"

using namespace editing_test;

// Assets chosen from the editor's marker menu: an include marker goes into
// the expansion; a formatted file into a plain rule asks first; Alt on a
// script reveals its folder instead of running it.
TEST(AssetsInEditor, ChoosingAnAsset) {
    QTemporaryDir assets;
    for (const char* name : {"doc.rtf", "tool"}) {
        QFile file(assets.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("{\\rtf1 x}");
        file.close();
        if (QByteArray(name) == "tool") {
            file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
        }
    }
    EditorFixture e;
    e.f.store->addStoredSet("Only", {{"o", ""}});
    e.start();
    EditingSupport& editing = e.controller->editing();
    editing.setMarkerSources(QStringLiteral(QM_APP_TEST_DATA_DIR) + "/editing/markers-de.plist",
                             assets.path());
    QList<QUrl> opened;
    editing.setUrlOpener([&](const QUrl& url) { opened.append(url); });
    bool madeFormatted = false;
    editing.setMakeFormatted([&] { madeFormatted = true; });
    QMenu* menu = editing.markerPopUp()->menu();
    ASSERT_FALSE(menu->actions().isEmpty());
    EXPECT_EQ(menu->actions().front()->text(), "Datum");
    EXPECT_EQ(menu->actions().back()->text(), "Assets");

    e.tables().selectSetAtRowAbbreviationAtRow(e.rowOf("Only"), 0);
    ASSERT_TRUE(e.tables().selectedAbbreviation());
    e.alerts->answers = {AlertAlternate};  // "Make Formatted"
    editing.insertFile("doc.rtf");
    EXPECT_EQ(e.controller->expField()->toPlainText(), "{doc.rtf}");
    ASSERT_EQ(e.alerts->asked.size(), 1);
    EXPECT_EQ(e.alerts->asked.front().message, "Formatted document in plain text expansion.");
    EXPECT_TRUE(madeFormatted);

    e.modifiers = Qt::AltModifier;
    editing.insertFile("tool");
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.front().toLocalFile(), QDir(assets.path()).absolutePath());
    EXPECT_EQ(e.controller->expField()->toPlainText(), "{doc.rtf}");
}
