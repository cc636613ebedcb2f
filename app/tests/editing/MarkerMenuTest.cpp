#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QMenu>
#include <QTemporaryDir>

#include "common/LogCapture.h"
#include "windows/editor/editing/AssetInsertion.h"
#include "windows/editor/editing/AssetsScan.h"
#include "windows/editor/editing/MarkerMenu.h"

using namespace editor::editing;

namespace {

QString fixture(const QString& name) {
    return QStringLiteral(QM_APP_TEST_DATA_DIR) + QStringLiteral("/editing/") + name;
}

void write(const QString& path, const QByteArray& bytes, bool executable = false) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    if (executable) {
        file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
    }
}

QStringList titles(const QMenu& menu) {
    QStringList result;
    for (const QAction* action : menu.actions()) {
        result.append(action->isSeparator() ? QStringLiteral("-") : action->text());
    }
    return result;
}

}  // namespace

TEST(MarkerMenu, AFixtureResourceInGerman) {
    const QVariantList elements = loadMarkersResource(fixture("markers-de.plist"));
    ASSERT_EQ(elements.size(), 9);
    const QList<MarkerMenuEntry> entries = generalMarkerEntries(elements, "de");
    ASSERT_EQ(entries.size(), 4);
    EXPECT_EQ(entries[0].title, "Datum");
    ASSERT_EQ(entries[0].children.size(), 4);
    EXPECT_EQ(entries[0].children[0].title, "Fr");
    EXPECT_EQ(entries[0].children[1].title, "1-7 (Mo-So)");
    EXPECT_TRUE(entries[0].children[2].separator);
    EXPECT_EQ(entries[0].children[3].title, "September");
    EXPECT_TRUE(entries[1].separator);
    EXPECT_EQ(entries[2].marker, "{^}");
    EXPECT_EQ(entries[2].modifierMask, 0x100000 | 0x80000);
    EXPECT_EQ(entries[3].children.front().marker, "{{?}}");
    // In English the same items read otherwise.
    const QList<MarkerMenuEntry> english = generalMarkerEntries(elements, "en");
    EXPECT_EQ(english[0].children[1].title, "1-7 (Mon-Sun)");

    EXPECT_EQ(shortcutModifierMask(""), 0);
    EXPECT_EQ(shortcutModifierMask("⇧⌃#"), 0x20000 | 0x40000 | 0x200000);
    EXPECT_EQ(hoursDecimalOffset(5.5), "+5.5");
    EXPECT_EQ(hoursDecimalOffset(-3), "-3");
}

TEST(MarkerMenu, AMissingResourceLeavesTheAssetsPart) {
    QMenu menu;
    QTemporaryDir assets;
    write(assets.filePath("sig.txt"), "signature");
    fillMarkerMenu(menu, "en", assets.path(), {}, "/nonexistent/markers.plist");
    ASSERT_EQ(titles(menu), QStringList({"-", "Assets"}));
    EXPECT_EQ(titles(*menu.actions().back()->menu()), QStringList({"sig", "-", "Open Assets Folder"}));
    // The application's own resource is there and readable.
    QMenu full;
    fillMarkerMenu(full, "en", "/nonexistent", {});
    EXPECT_GT(full.actions().size(), 3);
    EXPECT_TRUE(full.actions().back()->menu()->actions().isEmpty()) << "no folder: an empty submenu";
}

TEST(AssetsScanning, WhatTheMenuOffers) {
    QTemporaryDir dir;
    const QString root = dir.path();
    write(root + "/.hidden.txt", "x");
    write(root + "/(Old)/a.txt", "x");
    write(root + "/Letter (Autosaved).txt", "x");
    write(root + "/$Greeting.txt", "Hello");
    write(root + "/Snips/$Bye.rtf", "{\\rtf1 Bye}");
    write(root + "/Snips/logo.PNG", "png");
    write(root + "/tool", "#!/bin/sh\n# -- parameter:   a\\nb\n", true);
    write(root + "/notes.md", "not offered");
    write(root + "/Empty/readme.md", "not offered either");
    ASSERT_TRUE(QFile::link(root, root + "/Snips/loop"));  // a link back to the top

    app_test::LogCapture log;
    const AssetsScan scan = scanAssetsFolder(root);
    QStringList top;
    for (const AssetItem& item : scan.items) {
        top.append(item.title);
    }
    EXPECT_EQ(top, QStringList({"Greeting", "Snips", "tool"}));
    const AssetItem& snips = scan.items[1];
    ASSERT_TRUE(snips.folder);
    ASSERT_EQ(snips.children.size(), 2);
    EXPECT_EQ(snips.children[0].title, "Bye");
    EXPECT_EQ(snips.children[1].relativePath, "Snips/logo.PNG");
    EXPECT_EQ(scan.includableItems.value("Snips/logo.PNG"), root + "/Snips/logo.PNG");
    EXPECT_EQ(scan.includableItems.value("*/logo.PNG"), root + "/Snips/logo.PNG");
    EXPECT_EQ(scan.includableItems.size(), 8);
    EXPECT_TRUE(scan.skipped.contains(".hidden.txt"));
    EXPECT_TRUE(scan.skipped.contains("(Old)"));
    EXPECT_FALSE(scan.skipped.contains("Letter (Autosaved).txt")) << "left out without a log line";
    EXPECT_EQ(log.count("Skip"), 2);

    EXPECT_EQ(scriptParametersForFile(root + "/tool"), QString("a\nb"));
    EXPECT_EQ(scriptParametersForFile(root + "/notes.md"), std::nullopt) << "not executable";
    EXPECT_EQ(scriptParametersInText("-- parameter:"), std::nullopt);
}

TEST(AssetsScanning, WhatChoosingAnAssetDoes) {
    QTemporaryDir dir;
    const QString root = dir.path();
    write(root + "/tool", "#!/bin/sh\n# -- parameter:   a\\nb\n", true);
    write(root + "/$Greeting.txt", "Hello");
    write(root + "/$Bye.rtf", "{\\rtf1\\ansi {\\b Bye}}");
    write(root + "/doc.rtf", "{\\rtf1 doc}");
    write(root + "/run.desktop", "[Desktop Entry]");
    write(root + "/photo.png", "png");

    FileInsertion tool = fileInsertion("tool", root + "/tool", false, false, false);
    EXPECT_EQ(tool.action, FileInsertion::Action::InsertMarker);
    EXPECT_EQ(tool.text, "{tool a\nb}");
    EXPECT_EQ(tool.text.mid(tool.selection.location, tool.selection.length), "a\nb");

    EXPECT_EQ(fileInsertion("$Greeting.txt", root + "/$Greeting.txt", false, false, false).text, "Hello");
    const FileInsertion plain = fileInsertion("$Bye.rtf", root + "/$Bye.rtf", false, false, false);
    EXPECT_EQ(plain.action, FileInsertion::Action::InsertText);
    EXPECT_EQ(plain.text, "Bye");
    EXPECT_EQ(fileInsertion("$Bye.rtf", root + "/$Bye.rtf", false, false, true).action,
              FileInsertion::Action::InsertFormatted);
    EXPECT_TRUE(fileInsertion("doc.rtf", root + "/doc.rtf", false, false, false).formattedInPlain);

    // Alt opens, except what would run: that is revealed.
    EXPECT_EQ(fileInsertion("photo.png", root + "/photo.png", true, false, false).action,
              FileInsertion::Action::Open);
    EXPECT_EQ(fileInsertion("tool", root + "/tool", true, false, false).action,
              FileInsertion::Action::Reveal);
    EXPECT_EQ(fileInsertion("run.desktop", root + "/run.desktop", true, false, false).action,
              FileInsertion::Action::Reveal);
    EXPECT_EQ(fileInsertion("photo.png", root + "/photo.png", false, true, false).action,
              FileInsertion::Action::Reveal);
    // Unresolved or unreadable: nothing.
    EXPECT_EQ(fileInsertion("gone.txt", "", false, false, false).action, FileInsertion::Action::Nothing);
    EXPECT_EQ(fileInsertion("$gone.txt", root + "/$gone.txt", false, false, false).action,
              FileInsertion::Action::Nothing);
}

// The time-zone items insert the marker whose expansion their title shows:
// the zone's name {Z}, the offset as text {z}, hours and minutes {zn}, hours
// as a decimal number {zh}.
TEST(MarkerMenu, TheTimeZoneItemsInsertTheMarkersTheyName) {
    const QVariantList elements = loadMarkersResource(
        QStringLiteral(QM_APP_TEST_DATA_DIR) + QStringLiteral("/../../resources/markers/markers.plist"));
    ASSERT_FALSE(elements.isEmpty());
    QMap<QString, QString> markerOfTitle;
    for (const QVariant& element : elements) {
        const QVariantMap item = element.toMap();
        markerOfTitle.insert(item.value(QStringLiteral("Item")).toString(),
                             item.value(QStringLiteral("Content")).toString());
    }
    const std::pair<const char*, const char*> expected[] = {
        {"Time Zone Name (%@)", "{Z}"},
        {"Offset from UTC (%@)", "{z}"},
        {"Offset from UTC (+hh:mm)", "{zn}"},
        {"Offset from UTC (hours decimal: %@)", "{zh}"},
    };
    for (const auto& [title, marker] : expected) {
        EXPECT_EQ(markerOfTitle.value(QString::fromUtf8(title)), QString::fromUtf8(marker)) << title;
    }
}
