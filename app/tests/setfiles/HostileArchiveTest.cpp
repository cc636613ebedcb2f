// Set archives from outside that once aborted the program, overflowed its
// stack or took gigabytes: each is refused with its reason, or read as it
// stands, through the archive decoder and the set-file readers.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "common/HostilePlists.h"
#include "model/setfiles/KeyedArchive.h"
#include "model/setfiles/SetArchive.h"
#include "model/setfiles/SetFiles.h"
#include "model/subscriptions/SubscriptionDownload.h"

namespace {

using hostile_plist::Binary;

QByteArray scrambledArchive(QByteArray archive) {
    ArchiveScrambler::prepareArchiveData(archive);
    return archive;
}

QByteArray editionOf(const QByteArray& archive) {
    const QByteArray header = "{publicationDate = \"2026-12-01 10:00:00 +0000\";}";
    return "EDITION" + QByteArray::number(header.size()).rightJustified(4, '0') + header +
           scrambledArchive(archive);
}

// An archive whose "$objects" holds, after "$null", the property list given.
QByteArray archiveAround(Binary& plist, std::uint64_t object) {
    const std::uint64_t objects = plist.array({plist.ascii("$null"), object});
    const std::uint64_t top = plist.dictionary({plist.ascii("set")}, {plist.uid(1)});
    plist.root =
        plist.dictionary({plist.ascii("$archiver"), plist.ascii("$objects"), plist.ascii("$top")},
                         {plist.ascii("NSKeyedArchiver"), objects, top});
    return plist.bytes();
}

// `copies` objects that all are one dictionary of `fields` members, listed
// by one array: each object is read once, but each reads the whole dictionary.
QByteArray archiveOfOneSharedDictionary(int copies, int fields) {
    Binary plist;
    const std::uint64_t classKey = plist.ascii("$class");
    const std::uint64_t objectsKey = plist.ascii("NS.objects");
    const std::uint64_t className = plist.ascii("$classname");
    const std::uint64_t nullText = plist.ascii("$null");
    const std::uint64_t arrayClass = plist.dictionary({className}, {plist.ascii("NSArray")});
    const std::uint64_t thingClass = plist.dictionary({className}, {plist.ascii("Thing")});
    std::vector<std::uint64_t> keys{classKey};
    std::vector<std::uint64_t> values{plist.uid(3)};
    const std::uint64_t one = plist.integer(1);
    for (int i = 0; i < fields; ++i) {
        keys.push_back(plist.ascii("f" + QByteArray::number(i)));
        values.push_back(one);
    }
    const std::uint64_t shared = plist.dictionary(keys, values);
    std::vector<std::uint64_t> uids;
    std::vector<std::uint64_t> objectList{nullText, 0, arrayClass, thingClass};
    for (int i = 0; i < copies; ++i) {
        uids.push_back(plist.uid(static_cast<std::uint32_t>(objectList.size())));
        objectList.push_back(shared);
    }
    objectList[1] = plist.dictionary({objectsKey, classKey}, {plist.array(uids), plist.uid(2)});
    const std::uint64_t objects = plist.array(objectList);
    const std::uint64_t top = plist.dictionary({plist.ascii("set")}, {plist.uid(1)});
    plist.root =
        plist.dictionary({plist.ascii("$archiver"), plist.ascii("$objects"), plist.ascii("$top")},
                         {plist.ascii("NSKeyedArchiver"), objects, top});
    return plist.bytes();
}

KeyedArchive::Limits thingLimits() {
    KeyedArchive::Limits limits;
    limits.allowedClasses = {QStringLiteral("Thing")};
    return limits;
}

TEST(HostileArchive, ShapesAreRefusedWithTheirReason) {
    struct Case {
        const char* name;
        QByteArray archive;
        const char* reason;
    };
    std::vector<Case> cases = {
        {"NSArrays shared at 40 levels", hostile_plist::archiveOfSharedArrays(40), "more than"},
        {"a 1,000-member dictionary read by 1,000 objects",
         archiveOfOneSharedDictionary(1000, 1000), "share their contents so often"},
        {"100,000 nested arrays", hostile_plist::nestedArrays(100'000), "nested deeper than 64"},
        {"XML of 1,000,000 nested arrays", hostile_plist::xmlNestedArrays(1'000'000),
         "nested deeper than 64"},
    };
    {
        Binary plist;
        plist.array({});
        for (int i = 0; i < 30; ++i) {
            plist.array({static_cast<std::uint64_t>(i), static_cast<std::uint64_t>(i)});
        }
        cases.push_back({"arrays shared at 30 levels as an object", archiveAround(plist, 30),
                         "unexpected kind"});
    }
    for (const Case& c : cases) {
        const KeyedArchive::DecodeResult decoded = KeyedArchive::decode(c.archive, thingLimits());
        EXPECT_FALSE(decoded.ok()) << c.name;
        EXPECT_TRUE(decoded.error.contains(QLatin1String(c.reason)))
            << c.name << ": " << decoded.error.toStdString();
        // The same archive as each set file, and as a subscription's new edition.
        const SetFiles::ReadResult compact = SetFiles::readCompactData(editionOf(c.archive));
        EXPECT_FALSE(compact.set) << c.name;
        EXPECT_FALSE(compact.error.isEmpty()) << c.name;
        const SubscriptionDownload::Result checked = SubscriptionDownload::takeInEdition(
            std::make_shared<AbbreviationSet>(), editionOf(c.archive), {});
        EXPECT_EQ(checked.outcome, SubscriptionDownload::Result::Outcome::Failed) << c.name;
        EXPECT_TRUE(checked.error.contains(compact.error))
            << c.name << ": " << checked.error.toStdString();
    }
}

// Shared objects within the limits decode once and are shared, not copied.
TEST(HostileArchive, SharedObjectsWithinTheLimitsDecode) {
    const KeyedArchive::DecodeResult decoded =
        KeyedArchive::decode(hostile_plist::archiveOfSharedArrays(12), thingLimits());
    ASSERT_TRUE(decoded.ok()) << decoded.error.toStdString();
    QVariant level = decoded.top.value("set");
    for (int i = 0; i < 11; ++i) {
        const QVariantList pair = level.toList();
        ASSERT_EQ(pair.size(), 2);
        level = pair.back();
    }
    EXPECT_EQ(level.toList(), QVariantList{});
    EXPECT_TRUE(KeyedArchive::decode(archiveOfOneSharedDictionary(20, 20), thingLimits()).ok());
}

// A key or text holding NULs (which made the old reader abort) is read as
// it stands; where such a field decides nothing, the set still reads.
TEST(HostileArchive, KeysAndTextsWithNulsReadAsTheyStand) {
    const QString nulKey = QString::fromLatin1("na\0me", 5);
    const QString nulText = QString::fromLatin1("a\0\0b", 4);
    ArchivedObject thing{"Thing", {{nulKey, nulText}, {"plain", "x"}}};
    const QByteArray archive = KeyedArchive::encode({{"set", QVariant::fromValue(thing)}});
    const KeyedArchive::DecodeResult decoded = KeyedArchive::decode(archive, thingLimits());
    ASSERT_TRUE(decoded.ok()) << decoded.error.toStdString();
    const ArchivedObject* object = KeyedArchive::asObject(decoded.top.value("set"));
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->fields.value(nulKey).toString(), nulText);

    KeyedArchive::Limits asDictionaries;
    asDictionaries.unknownClassesAsDictionaries = true;
    const KeyedArchive::DecodeResult loose = KeyedArchive::decode(archive, asDictionaries);
    ASSERT_TRUE(loose.ok()) << loose.error.toStdString();
    EXPECT_EQ(loose.top.value("set").toMap().value(nulKey).toString(), nulText);

    auto set = std::make_shared<AbbreviationSet>();
    set->setVisibleName(QStringLiteral("Nul"));
    set->addAbbreviation(
        Abbreviation::abbreviationWithExpansion("ab", QString::fromLatin1("x\0y", 3)));
    QTemporaryDir dir;
    ASSERT_TRUE(
        SetFiles::exportCompact(*set, dir.filePath("n.qmimport"), QDateTime::currentDateTimeUtc()));
    const SetFiles::ReadResult read = SetFiles::readCompactFile(dir.filePath("n.qmimport"));
    ASSERT_TRUE(read.set) << read.error.toStdString();
    EXPECT_EQ(read.set->list().value(0)->expansionString(), QString::fromLatin1("x\0y", 3));
}

// The files that broke the readers, where the checkout has them beside it.
TEST(HostileArchive, TheCollectedHostileFilesAreRefusedOrRead) {
    const QString folder =
        QDir(QStringLiteral(QM_APP_TEST_DATA_DIR "/../../../../shared/hostile-inputs"))
            .absolutePath();
    if (!QFileInfo(folder).isDir()) {
        GTEST_SKIP() << "no hostile inputs beside the checkout";
    }
    int seen = 0;
    for (const QFileInfo& info :
         QDir(folder).entryInfoList({"*.qmimport", "*.qmpubset", "*.plist", "*.bplist"})) {
        QFile file(info.filePath());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        ++seen;
        const SetFiles::ReadResult read = SetFiles::readCompactData(bytes);
        EXPECT_TRUE(read.set || !read.error.isEmpty()) << info.fileName().toStdString();
        const KeyedArchive::DecodeResult plain =
            KeyedArchive::decode(bytes, SetArchive::setArchiveLimits());
        EXPECT_TRUE(plain.ok() || !plain.error.isEmpty()) << info.fileName().toStdString();
    }
    EXPECT_GE(seen, 4);
}

}  // namespace
