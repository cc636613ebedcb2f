#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/stat.h>

#include "exchange/foreign/ArchiveImports.h"
#include "exchange/foreign/ForeignImporters.h"
#include "exchange/foreign/SecureUnpack.h"
#include "foreign/ForeignFixtures.h"
#include "model/RuleModelTestSupport.h"

namespace {

using namespace exchange::foreign;
using foreign_test::plistBytes;
using foreign_test::writeZip;
using foreign_test::ZipEntry;

QByteArray alfredJson(const QString& keyword, const QString& snippet, const QString& name = {}) {
    QString json = QStringLiteral("{\"alfredsnippet\":{\"keyword\":\"%1\",\"snippet\":\"%2\"").arg(keyword, snippet);
    if (!name.isEmpty()) {
        json += QStringLiteral(",\"name\":\"%1\"").arg(name);
    }
    return (json + "}}").toUtf8();
}

class ArchiveImportsTest : public ::testing::Test {
  protected:
    QString path(const QString& name) const { return QDir(folder.path()).filePath(name); }
    app_test::RecordingRuleServices services;
    QTemporaryDir folder;
};

TEST_F(ArchiveImportsTest, AlfredPlaceholdersTranslate) {
    struct Case {
        QString text;
        QString expected;
    };
    const Case cases[] = {
        {"Today is {date:dd.MM.yyyy+1D}", "Today is {{dayDelta=+1}}{DD}.{MM}.{YYYY}{{dayDelta=0}}"},
        {"{date:dd.MM.yyyy +1D}", "{{dayDelta=+1}}{DD}.{MM}.{YYYY} {{dayDelta=0}}"},
        {"{time}", "{h024}:{m}"},
        {"{datetime}", "{YYYY}-{MM}-{DD} {h024}:{m}"},
        {"{date:}", ""},
        {"{date}", "{YYYY}-{MM}-{DD}"},
        {"{snippet:addr}", "{\"addr\"}"},
        {"{cursor}{clipboard}{clip:0}", "{^}{clip}{clip}"},
        {"{date -2M} and {time:HH:mm+3h}",
         "{{monthDelta=-2}}{YYYY}-{MM}-{DD}{{monthDelta=0}} and {{hourDelta=+3}}{h024}:{m}{{hourDelta=0}}"},
        {"{date:EEEE d MMMM M}", "{WW} {D} {NN} M"},
        {"{date:yyyyy}", "{YYYY}y"},
        {"{/Shell rm} {unknown}", "{./Shell rm.} {.unknown.}"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(translateAlfredPlaceholders(c.text), c.expected) << c.text.toStdString();
    }
}

TEST_F(ArchiveImportsTest, AlfredZipAndFolder) {
    const QList<ZipEntry> entries = {
        {"info.plist", plistBytes(QVariantMap{{"snippetkeywordprefix", "!"}, {"snippetkeywordsuffix", ";"}})},
        {"sig [1].json", alfredJson("sig", "Regards {cursor}", "Signature")},
        {"sub/", {}, ZipEntry::Folder},
        {"sub/date.json", alfredJson("dt", "{date:dd.MM.yyyy+1D}")},
        {"array.json", "[1, 2]"},
        {"broken.json", "{\"alfredsnippet\": "},
        {"nokeyword.json", "{\"alfredsnippet\":{\"snippet\":\"x\"}}"},
    };
    const QString zip = writeZip(path("Mine.alfredsnippets"), entries);
    const exchange::ImportedSets result = foreignImporter(ForeignKind::AlfredSnippets)(zip);
    ASSERT_FALSE(result.failed()) << result.error.toStdString();
    ASSERT_EQ(result.sets.size(), 1u);
    EXPECT_EQ(result.sets[0]->visibleName(), "Mine");
    const auto& rules = result.sets[0]->list();
    ASSERT_EQ(rules.size(), 2);
    EXPECT_EQ(rules[0]->abbreviation(), "!sig;");
    EXPECT_EQ(rules[0]->expansionString(), "Regards {^}");
    EXPECT_EQ(rules[0]->comment().value_or(""), "Signature");
    EXPECT_EQ(rules[1]->abbreviation(), "!dt;");
    EXPECT_EQ(rules[0]->caseMeaning(), Abbreviation::CaseMatch);

    // The same collection as a folder is read in place.
    const QString unpacked = path("Folder.alfredsnippets");
    foreign_test::writeFile(unpacked + "/a.json", alfredJson("a", "b"));
    const exchange::ImportedSets inPlace = importAlfredSnippets(unpacked);
    ASSERT_EQ(inPlace.sets.size(), 1u);
    EXPECT_EQ(inPlace.sets[0]->list().at(0)->abbreviation(), "a");
    EXPECT_TRUE(QFile::exists(unpacked + "/a.json")) << "a folder is read, not changed";

    EXPECT_TRUE(importAlfredSnippets(writeZip(path("empty.alfredsnippets"), {{"x.txt", "x"}})).failed());
    EXPECT_TRUE(importAlfredSnippets(foreign_test::writeFile(path("plain.alfredsnippets"), "not a zip")).failed());
}

TEST_F(ArchiveImportsTest, PhraseExpressEntriesAtAnyDepth) {
    const QVariantMap phrases{
        {"Autotext", "top"},
        {"Content", "Top phrase"},
        {"Description", "first"},
        {"folder", QVariantList{QVariantMap{{"autotext", "one"}, {"content", "1"}},
                                QVariantMap{{"abbreviation", ""}, {"phrase", "dropped"},
                                            {"children", QVariantList{QVariantMap{{"autotext", "deep"},
                                                                                  {"content", "d"}}}}}}}};
    const QString zip = writeZip(path("Phrases.pxp"),
                                 {{"data/phrases.xml", plistBytes(phrases)},
                                  {"other.plist", plistBytes(QVariantMap{{"Autotext", "bin"}, {"Content", "b"}}, true)},
                                  {"ignored.txt", "Autotext"}});
    const exchange::ImportedSets result = foreignImporter(ForeignKind::PhraseExpress)(zip);
    ASSERT_FALSE(result.failed()) << result.error.toStdString();
    ASSERT_EQ(result.sets.size(), 1u);
    EXPECT_EQ(result.sets[0]->visibleName(), "Phrases");
    QStringList abbreviations;
    for (const auto& rule : result.sets[0]->list()) {
        abbreviations.append(rule->abbreviation());
    }
    abbreviations.sort();
    EXPECT_EQ(abbreviations, (QStringList{"bin", "deep", "one", "top"}));
}

// Hostile archives are refused, nothing lands outside the private folder,
// and the folder is gone afterwards.
TEST_F(ArchiveImportsTest, HostileArchivesAreRefused) {
    const QString parent = path("unpack");
    QDir().mkpath(parent);
    struct Case {
        const char* name;
        QList<ZipEntry> entries;
        std::function<void(const std::function<void(const ZipEntry&)>&)> generate;
    };
    const Case cases[] = {
        {"dotdot", {{"ok.json", "{}"}, {"../x", "escaped"}}, {}},
        {"deep dotdot", {{"a/../../x", "escaped"}}, {}},
        {"absolute", {{path("absolute-x"), "escaped"}}, {}},
        {"link then file", {{"link", {}, ZipEntry::Link, folder.path()}, {"link/x", "escaped"}}, {}},
        {"many entries",
         {},
         [](const std::function<void(const ZipEntry&)>& add) {
             for (int i = 0; i < 100'000; ++i) {
                 add({QString::number(i), {}});
             }
         }},
        {"bomb", {{"zeros", QByteArray(40 * 1024 * 1024, '\0')}}, {}},
        {"2000 folders deep", {{QStringLiteral("d/").repeated(2000) + "x.json", "{}"}}, {}},
        {"65 folders deep", {{QStringLiteral("d/").repeated(65) + "x.json", "{}"}}, {}},
    };
    for (const Case& c : cases) {
        const QString zip = writeZip(path(QString::fromLatin1(c.name) + ".zip"), c.entries, c.generate);
        const UnpackedArchive unpacked = unpackZip(zip, parent);
        EXPECT_FALSE(unpacked.ok()) << c.name;
        EXPECT_FALSE(unpacked.error.isEmpty()) << c.name;
        EXPECT_TRUE(QDir(parent).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
            << c.name << ": the private folder is removed";
        EXPECT_FALSE(QFile::exists(path("x"))) << c.name;
        EXPECT_FALSE(QFile::exists(path("absolute-x"))) << c.name;
        EXPECT_FALSE(QFile::exists(path("unpack/x"))) << c.name;
    }
    EXPECT_TRUE(importAlfredSnippets(path("dotdot.zip")).failed());
}

TEST_F(ArchiveImportsTest, UnpackedFolderIsPrivateAndGoesAway) {
    const QString parent = path("unpack");
    QDir().mkpath(parent);
    const QString zip = writeZip(path("fine.zip"), {{"a/b.txt", "hello"}});
    QString where;
    {
        const UnpackedArchive unpacked = unpackZip(zip, parent);
        ASSERT_TRUE(unpacked.ok()) << unpacked.error.toStdString();
        where = unpacked.folder();
        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(where).constData(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        EXPECT_EQ(regularFilesBelow(where), QStringList{"a/b.txt"});
    }
    EXPECT_FALSE(QFileInfo::exists(where));
}

}  // namespace

// Entries as deep as the cap unpack and are listed; the listing enters no
// folder below its own cap.
TEST_F(ArchiveImportsTest, DeepEntriesUpToTheCap) {
    const QString parent = path("unpack");
    QDir().mkpath(parent);
    const QString deepest = QStringLiteral("d/").repeated(UnpackLimits{}.maxDepth) + "x.json";
    const QString zip = writeZip(path("deep.zip"), {{deepest, "{}"}, {"./top.json", "{}"}});
    const UnpackedArchive unpacked = unpackZip(zip, parent);
    ASSERT_TRUE(unpacked.ok()) << unpacked.error.toStdString();
    EXPECT_EQ(regularFilesBelow(unpacked.folder()), (QStringList{deepest, "top.json"}));
    EXPECT_EQ(regularFilesBelow(unpacked.folder(), 100, 3), QStringList{"top.json"});
    EXPECT_EQ(regularFilesBelow(unpacked.folder(), 1, 3), QStringList{"top.json"});

    const QString tooDeep = writeZip(path("too-deep.zip"), {{"d/" + deepest, "{}"}});
    EXPECT_EQ(unpackZip(tooDeep, parent).error,
              "The archive holds an entry inside more than 64 folders and was not unpacked.");
}

// Archives whose cost lies in what they would make are refused from their
// directory alone, before a byte or a folder is written.
TEST_F(ArchiveImportsTest, CostlyArchivesAreRefusedBeforeAnythingIsWritten) {
    const QString parent = path("unpack");
    QDir().mkpath(parent);
    const QString chain = QStringLiteral("d/").repeated(UnpackLimits{}.maxDepth - 1);
    const struct {
        const char* name;
        std::function<void(const std::function<void(const ZipEntry&)>&)> generate;
        const char* reason;
    } cases[] = {
        {"100 entries at the depth cap",
         [&](const std::function<void(const ZipEntry&)>& add) {
             for (int i = 0; i < 100; ++i) {
                 add({QStringLiteral("f%1/").arg(i) + chain + "x.json", "{}"});
             }
         },
         "The archive holds more than 1000 folders and was not unpacked."},
        {"1,001 empty folders",
         [](const std::function<void(const ZipEntry&)>& add) {
             for (int i = 0; i < 1001; ++i) {
                 add({QStringLiteral("f%1/").arg(i), {}, ZipEntry::Folder});
             }
         },
         "The archive holds more than 1000 folders and was not unpacked."},
        {"40 MB of zeros",
         [](const std::function<void(const ZipEntry&)>& add) {
             add({"zeros", QByteArray(40 * 1024 * 1024, '\0')});
         },
         "The archive unpacks to far more than its own size (a zip bomb) and was not unpacked."},
    };
    for (const auto& c : cases) {
        const QString zip = writeZip(path(QString::fromLatin1(c.name) + ".zip"), {}, c.generate);
        const UnpackedArchive unpacked = unpackZip(zip, parent);
        EXPECT_EQ(unpacked.error, QString::fromLatin1(c.reason)) << c.name;
        EXPECT_EQ(unpacked.unpackedBytes, 0) << c.name;
        EXPECT_TRUE(QDir(parent).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden |
                                         QDir::System))
            << c.name;
    }
    UnpackLimits smallTotal;
    smallTotal.maxTotalBytes = 1024 * 1024;
    smallTotal.maxRatio = 1'000'000;
    const QString large = writeZip(path("large.zip"), {{"a", QByteArray(700 * 1024, 'a')},
                                                       {"b", QByteArray(700 * 1024, 'b')}});
    const UnpackedArchive refused = unpackZip(large, parent, smallTotal);
    EXPECT_EQ(refused.error, "The archive unpacks to more than 1 MB and was not unpacked.");
    EXPECT_EQ(refused.unpackedBytes, 0);
    // Many files in one folder at the depth cap are fine.
    const QString zip = writeZip(path("one-deep-folder.zip"), {},
                                 [&](const std::function<void(const ZipEntry&)>& add) {
                                     for (int i = 0; i < 500; ++i) {
                                         add({chain + QStringLiteral("f%1.json").arg(i), "{}"});
                                     }
                                 });
    const UnpackedArchive unpacked = unpackZip(zip, parent);
    ASSERT_TRUE(unpacked.ok()) << unpacked.error.toStdString();
    EXPECT_EQ(regularFilesBelow(unpacked.folder()).size(), 500);
}

// The removal walks each folder once through its descriptor and never
// follows a link out of the tree.
TEST_F(ArchiveImportsTest, FolderTreesAreRemovedWithoutFollowingLinks) {
    const QString outside = path("outside");
    QDir().mkpath(outside);
    QFile kept(outside + "/kept.txt");
    ASSERT_TRUE(kept.open(QIODevice::WriteOnly));
    kept.close();
    const QString tree = path("tree");
    const QString deepest = tree + "/" + QStringLiteral("d/").repeated(200);
    ASSERT_TRUE(QDir().mkpath(deepest));
    ASSERT_TRUE(QFile::link(outside, deepest + "link"));
    ASSERT_TRUE(QFile::link(outside + "/kept.txt", tree + "/file-link"));
    EXPECT_TRUE(removeFolderTree(tree));
    EXPECT_FALSE(QFileInfo::exists(tree));
    EXPECT_TRUE(QFileInfo::exists(outside + "/kept.txt"));
}

// The caller waits for the unpacking without handling events: a timer that is
// due (an autosave, a subscription check) does not run in the middle of it.
TEST_F(ArchiveImportsTest, UnpackingRunsNoEventsMeanwhile) {
    const QString parent = path("unpack");
    QDir().mkpath(parent);
    const QString zip = writeZip(path("many.zip"), {}, [](const std::function<void(const ZipEntry&)>& add) {
        for (int i = 0; i < 3000; ++i) {
            add({QStringLiteral("f%1.txt").arg(i), QByteArray("text")});
        }
    });
    bool fired = false;
    QTimer::singleShot(0, [&fired] { fired = true; });
    const UnpackedArchive unpacked = unpackZip(zip, parent);
    ASSERT_TRUE(unpacked.ok()) << unpacked.error.toStdString();
    EXPECT_EQ(regularFilesBelow(unpacked.folder()).size(), 3000);
    EXPECT_FALSE(fired);
    QCoreApplication::processEvents();
    EXPECT_TRUE(fired);
}
