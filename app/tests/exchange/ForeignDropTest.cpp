// Files of other text expanders dropped on the set list: each becomes a new
// set at the drop row, through the import dispatch and the foreign readers.
#include <gtest/gtest.h>

#include "exchange/ExchangeTestSupport.h"
#include "foreign/ForeignFixtures.h"

namespace {

using foreign_test::plistBytes;
using foreign_test::writeZip;
using foreign_test::ZipEntry;

TEST(ForeignDropTest, EachFormatLandsAtTheDropRow) {
    ImportFixture x;
    x.f.store->addStoredSet("First", {{"a", "1"}}, 1.0);
    x.f.store->addStoredSet("Last", {{"z", "26"}}, 2.0);
    exchange::SetListImport& import = x.start();

    const QVariantList clippings = {QVariantMap{{"Abbreviation", "tyvm"}, {"Plain Text", "thank you"}}};
    const QVariantList entries = {QVariantMap{{"abbr", "teh"}, {"exp", "the"}}};
    const QVariantList substitutions = {QVariantMap{{"shortcut", "omw"}, {"phrase", "On my way!"}}};
    const QString alfred = QDir(x.dir.path()).filePath("Snips.alfredsnippets");
    writeZip(alfred, {ZipEntry("sig.json", R"({"alfredsnippet":{"keyword":"sig","snippet":"Regards"}})")});
    struct Case {
        QString path;
        QString setName;
    };
    const Case cases[] = {
        {x.write("Clips.typeit4me", plistBytes(QVariantMap{{"Clippings", clippings}})), "Clips"},
        {x.write("settings.xml", plistBytes(QVariantMap{{"entries", entries}})), "settings"},
        {x.write("Text Substitutions.plist", plistBytes(substitutions)), "Text Substitutions"},
        {alfred, "Snips"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const QStringList before = x.names();
        // Dropped between the two sets: row 1 of the sets without headers.
        ASSERT_EQ(import.importSetFiles({c.path}, 1, false), 1) << x.alerts.join("; ").toStdString();
        const QStringList after = x.names();
        ASSERT_EQ(after.size(), before.size() + 1);
        EXPECT_EQ(after.value(1), c.setName);
        EXPECT_EQ(after.first(), "First");
        EXPECT_EQ(after.last(), "Last");
    }
}

TEST(ForeignDropTest, ABundleWithAnUnreadableGroupImportsTheRestAndSaysWhatItSkipped) {
    ImportFixture x;
    exchange::SetListImport& import = x.start();
    const QVariantMap snippet{{"uuidString", "1"}, {"abbreviation", "btw"}, {"plainText", "by the way"},
                              {"snippetType", 0}};
    x.write("Old.textexpandersettings/group_a.xml",
            plistBytes(QVariantMap{{"name", "Kept"}, {"Snippets", QVariantList{snippet}}}));
    x.write("Old.textexpandersettings/group_b.xml", "not a property list");

    ASSERT_EQ(import.importSetFiles({QDir(x.dir.path()).filePath("Old.textexpandersettings")}, 0, false), 1);
    EXPECT_EQ(x.names(), QStringList{"Kept"});
    EXPECT_EQ(x.alerts, QStringList{"Quillmate imported the rest, but could not read group_b.xml."});

    x.write("Two.textexpandersettings/group_a.xml",
            plistBytes(QVariantMap{{"name", "Also kept"}, {"Snippets", QVariantList{snippet}}}));
    x.write("Two.textexpandersettings/group_b.xml", "not a property list");
    x.write("Two.textexpandersettings/group_c.xml", "");
    x.alerts.clear();
    ASSERT_EQ(import.importSetFiles({QDir(x.dir.path()).filePath("Two.textexpandersettings")}, 0, false), 1);
    EXPECT_EQ(x.alerts, QStringList{"Quillmate imported the rest, but could not read 2 of its parts."});
}

}  // namespace
