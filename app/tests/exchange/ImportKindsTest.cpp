// Which files the set list takes and which reader gets each one.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>

#include "common/HostilePlists.h"
#include "exchange/ImportKinds.h"
#include "exchange/SubstitutionsProbe.h"

namespace {

using exchange::ImportKind;

QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
    const QString path = dir.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path;
}

const QByteArray substitutionsPlist = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><array>
<dict><key>phrase</key><string>on my way</string><key>shortcut</key><string>omw</string></dict>
<dict><key>other</key><string>x</string></dict>
</array></plist>)";

const QByteArray shortcutOnlyPlist = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><array><dict><key>shortcut</key><string>omw</string></dict></array></plist>)";

TEST(CanImportFile, AcceptsByEndingKindAndContentOnlyWhatExists) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString subs = writeFile(dir, "subs.plist", substitutionsPlist);
    const QString shortcutOnly = writeFile(dir, "short.plist", shortcutOnlyPlist);
    const QString dictPlist = writeFile(dir, "dict.plist", "{ shortcut = a; phrase = b; }");
    const QString emptyArray = writeFile(dir, "empty.plist", "( )");
    const QString text = writeFile(dir, "rules.txt", "a\tb\n");
    const QString acl = writeFile(dir, "Microsoft Office ACL [English]", "x");
    const QString unknown = writeFile(dir, "rules.doc", "x");
    const QString upper = writeFile(dir, "Notes.CSV", "a,b\n");
    ASSERT_TRUE(QDir(dir.path()).mkpath("plain.txt"));
    ASSERT_TRUE(QDir(dir.path()).mkpath("My.qmset"));
    ASSERT_TRUE(QDir(dir.path()).mkpath("pictures"));
    const QString fifo = dir.filePath("pipe.txt");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);

    struct Case {
        QString path;
        bool withoutOption, withOption;
    };
    const Case cases[] = {
        {dir.filePath("missing.txt"), false, false},
        {subs, true, true},
        {shortcutOnly, false, false},
        {dictPlist, false, false},
        {emptyArray, false, false},
        {text, true, true},
        {acl, true, true},
        {unknown, false, false},
        {upper, false, false},
        {dir.filePath("plain.txt"), false, true},
        {dir.filePath("My.qmset"), true, true},
        {dir.filePath("pictures"), false, true},
        // A named pipe with a known ending is never opened.
        {fifo, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(exchange::canImportFile(c.path, false), c.withoutOption) << c.path.toStdString();
        EXPECT_EQ(exchange::canImportFile(c.path, true), c.withOption) << c.path.toStdString();
    }
}

// An XML export: `first` is the first entry's inside, then plain entries
// until the file is past the probe, then `tail`.
QByteArray largeXmlList(const QByteArray& first, const QByteArray& tail = "</array></plist>") {
    QByteArray out = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<array>
	<dict>)" + first + "</dict>\n";
    while (out.size() <= exchange::substitutionsProbeBytes + 1024) {
        out += "\t<dict><key>phrase</key><string>a longer phrase</string><key>shortcut</key><string>lp</string></dict>\n";
    }
    return out + tail;
}

// A binary export of `count` entries sharing their key and value objects;
// the first entry's keys are `firstKeys` (ASCII, or UTF-16 when asked).
QByteArray largeBinaryList(const std::vector<QByteArray>& firstKeys, bool utf16 = false,
                           bool badLastReference = false) {
    hostile_plist::Binary plist;
    const std::uint64_t phrase = plist.ascii("phrase");
    const std::uint64_t shortcut = plist.ascii("shortcut");
    const std::uint64_t value = plist.ascii("v");
    std::vector<std::uint64_t> keys;
    for (const QByteArray& key : firstKeys) {
        if (utf16) {
            QByteArray units;
            for (char c : key) {
                units.append('\0').append(c);
            }
            keys.push_back(plist.add(hostile_plist::marker(0x6, key.size()) + units));
        } else {
            keys.push_back(plist.ascii(key));
        }
    }
    std::vector<std::uint64_t> entries{plist.dictionary(keys, std::vector<std::uint64_t>(keys.size(), value))};
    const std::uint64_t other = plist.dictionary({phrase, shortcut}, {value, value});
    entries.resize(exchange::substitutionsProbeBytes / 4 + 100, other);
    if (badLastReference) {
        entries.back() = 1u << 30;
    }
    plist.root = plist.array(entries);
    return plist.bytes();
}

TEST(CanImportFile, ALargePropertyListIsJudgedByItsFirstEntryAlone) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray good = "<key>phrase</key><string>on my way</string><key>shortcut</key><string>omw</string>";
    QByteArray millionValues = "<?xml version=\"1.0\"?><plist version=\"1.0\"><array>";
    while (millionValues.size() <= exchange::substitutionsProbeBytes * 4) {
        millionValues += "<true/>\n";
    }
    hostile_plist::Binary arrays;
    arrays.root = arrays.array({1, 1});
    arrays.array(std::vector<std::uint64_t>(exchange::substitutionsProbeBytes / 4, 2));
    arrays.ascii("x");
    QByteArray badTrailer = largeBinaryList({"phrase", "shortcut"});
    badTrailer.replace(badTrailer.size() - 8, 8, hostile_plist::bigEndian(badTrailer.size() + 10, 8));

    struct Case {
        const char* name;
        QByteArray bytes;
        bool accepted;
    };
    const Case cases[] = {
        {"xml", largeXmlList(good), true},
        // Only the beginning is read: a broken end is the import's to refuse.
        {"xml-broken-end", largeXmlList(good, "<dict><key>"), true},
        {"xml-nested-values", largeXmlList("<key>phrase</key><array><dict><key>x</key></dict></array>"
                                           "<key>shortcut</key><string>s</string>"), true},
        {"xml-no-phrase", largeXmlList("<key>shortcut</key><string>omw</string>"), false},
        {"xml-first-not-dict", millionValues, false},
        {"xml-not-plist", "<html>" + QByteArray(exchange::substitutionsProbeBytes + 10, ' ') + "</html>", false},
        {"binary", largeBinaryList({"phrase", "shortcut"}), true},
        {"binary-utf16-keys", largeBinaryList({"shortcut", "phrase"}, true), true},
        {"binary-broken-end", largeBinaryList({"phrase", "shortcut"}, false, true), true},
        {"binary-no-phrase", largeBinaryList({"shortcut", "other"}), false},
        {"binary-first-not-dict", arrays.bytes(), false},
        {"binary-table-outside", badTrailer, false},
    };
    for (const Case& c : cases) {
        ASSERT_GT(c.bytes.size(), exchange::substitutionsProbeBytes) << c.name;
        const QString path = writeFile(dir, QString::fromLatin1(c.name) + ".plist", c.bytes);
        EXPECT_EQ(exchange::canImportFile(path, false), c.accepted) << c.name;
    }
}

TEST(ImportKindForPath, TheFirstFittingRuleWins) {
    struct Case {
        const char* path;
        bool folder, folderOption;
        ImportKind kind;
    };
    const Case cases[] = {
        {"/x/Notes.CSV", false, false, ImportKind::None},
        {"/x/Notes.csv", false, false, ImportKind::CoreCSV},
        {"/x/Notes.csv-rep", false, false, ImportKind::OwnCSV},
        {"/x/Microsoft Office ACL [English]", false, false, ImportKind::MicrosoftACL},
        {"/x/settings.xml", false, false, ImportKind::SpellCatcherXML},
        {"/x/data.json", false, false, ImportKind::ATextJSON},
        {"/x/a.qmset-rep", true, true, ImportKind::QmsetBundle},
        {"/x/t.textexpandersettings", true, false, ImportKind::TextExpanderBundle},
        {"/x/pictures", true, true, ImportKind::PictureFolder},
        {"/x/pictures", true, false, ImportKind::None},
        {"/x/folder.txt", true, true, ImportKind::PictureFolder},
        {"/x/a.alfredsnippets", false, false, ImportKind::AlfredSnippets},
        {"/x/a.qmpubset", false, false, ImportKind::CompactSetFile},
        {"/x/a.tab", false, false, ImportKind::Text},
        {"/x/a.yaml", false, false, ImportKind::Espanso},
        {"/x/a.atext", false, false, ImportKind::AText},
        {"/x/a.plist", false, false, ImportKind::TextSubstitutions},
        {"/x/a.pxp", false, false, ImportKind::PhraseExpress},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(exchange::importKindForPath(QString::fromUtf8(c.path), c.folder, c.folderOption), c.kind)
            << c.path;
    }
}

TEST(DataLooksLikeATextJSON, NeedsAnObjectWithBothMembersInItsFirstBytes) {
    QByteArray cut = "{\"4\":[{\"0\":\"x\"";
    cut.append(QByteArray(4096 - cut.size() - 1, ' '));
    cut.append("\xC3\xA9");  // the second byte of "é" falls past 4,096 bytes
    struct Case {
        QByteArray data;
        bool looks;
    };
    const Case cases[] = {
        {R"({"4":[{"0":"x","1":"y"}]})", true},
        {"\xEF\xBB\xBF{\"4\": [{\"0\":\"x\"}]}", true},
        {R"({"4":[{"0":1}]})", false},
        {R"({"0":"x"})", false},
        {R"([{"4":[{"0":"x"}]}])", false},
        {"", false},
        {cut, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(exchange::dataLooksLikeATextJSON(c.data), c.looks) << c.data.left(40).toStdString();
    }
}

TEST(ImportSheetExtensions, TwentyOneInTheirOrder) {
    const QStringList extensions = exchange::importSheetExtensions();
    EXPECT_EQ(extensions.size(), 21);
    EXPECT_EQ(extensions.first(), "qmset");
    EXPECT_EQ(extensions.last(), "pxp");
    EXPECT_FALSE(extensions.contains("xml"));
}

}  // namespace
