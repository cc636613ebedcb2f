#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUuid>

#include <plist/plist.h>

#include "model/RuleModelTestSupport.h"
#include "model/setfiles/KeyedArchive.h"
#include "model/setfiles/SetArchive.h"
#include "model/setfiles/SetFiles.h"

namespace {

using Set = AbbreviationSet;

class SetFilesTest : public ::testing::Test {
  protected:
    QString path(const QString& name) const { return QDir(folder.path()).filePath(name); }

    AbbreviationSetPtr sampleSet() {
        AbbreviationSetPtr set = app_test::makeSet("Team Set");
        set->setUniqueID("501-123");
        set->setUuid("12345678-1234-4234-8234-123456789abc");
        set->setTimestamp(QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC));
        set->setOptionForKeyWithSaving("/tmp/anywhere", Set::publishKey, false);
        set->setOptionForKeyWithSaving("/usr/bin/evil", Set::publicationScriptKey, false);
        set->setOptionForKeyWithSaving("YES", Set::usePublicationScriptKey, false);
        set->setOptionForKeyWithSaving("https://example.org/team.qmpubset", Set::redirectSubscriptionKey, false);
        set->setOptionForKeyWithSaving("notes", Set::notesKey, false);
        AbbreviationPtr a = app_test::addRule(*set, "sig", "Best regards");
        a->setTimestamp(QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC));
        a->setStrikeThrough(true);
        app_test::addRule(*set, "long", QString(121, QLatin1Char('x')));
        app_test::addRule(*set, "edge", QString(120, QLatin1Char('y')));
        return set;
    }

    app_test::RecordingRuleServices services;
    QTemporaryDir folder;
};

TEST_F(SetFilesTest, ScramblerIsItsOwnInverse) {
    QByteArray empty;
    ArchiveScrambler::prepareArchiveData(empty);
    EXPECT_TRUE(empty.isEmpty());
    static const char raw[] = "bplist00 and some more bytes \x00\xff";
    const QByteArray original(raw, sizeof(raw) - 1);
    QByteArray data = original;
    ArchiveScrambler::prepareArchiveData(data);
    EXPECT_NE(data, original);
    ArchiveScrambler::prepareArchiveData(data);
    EXPECT_EQ(data, original);
}

TEST_F(SetFilesTest, CompactFileRoundTripStripsLocalSettings) {
    AbbreviationSetPtr set = sampleSet();
    ASSERT_TRUE(SetFiles::exportCompact(*set, path("a.qmimport"), {}));
    const SetFiles::ReadResult read = SetFiles::readCompactFile(path("a.qmimport"));
    ASSERT_TRUE(read.set) << read.error.toStdString();
    EXPECT_TRUE(read.edition.isEmpty());
    EXPECT_EQ(read.set->visibleName(), "Team Set");
    EXPECT_EQ(read.set->uniqueIDIfPresent(), "501-123");
    EXPECT_EQ(read.set->uuid(), set->uuid());
    EXPECT_EQ(read.set->timestamp(), set->timestamp());
    EXPECT_EQ(app_test::abbreviations(*read.set), (QStringList{"sig", "long", "edge"}));
    const AbbreviationPtr sig = read.set->list().front();
    EXPECT_EQ(sig->expansionString(), "Best regards");
    EXPECT_EQ(sig->uuid(), set->list().front()->uuid());
    EXPECT_EQ(sig->timestamp(), set->list().front()->timestamp());
    EXPECT_TRUE(sig->isStrikeThrough());
    EXPECT_FALSE(sig->isMustSaveSet());
    for (const QString& key : {Set::publishKey, Set::publicationScriptKey, Set::usePublicationScriptKey}) {
        EXPECT_FALSE(read.set->optionForKey(key).isValid()) << key.toStdString();
    }
    EXPECT_EQ(read.set->optionForKey(Set::redirectSubscriptionKey).toString(), "https://example.org/team.qmpubset");
    EXPECT_EQ(read.set->optionForKey(Set::notesKey).toString(), "notes");
    // The user's own legacy files keep everything.
    const SetFiles::ReadResult own =
        SetFiles::readCompactFile(path("a.qmimport"), SetFiles::Origin::OwnLegacyFolder);
    ASSERT_TRUE(own.set);
    EXPECT_FALSE(own.set->optionForKey(Set::publishKey).isValid()) << "never written into a compact file";
}

TEST_F(SetFilesTest, PublishedFileHeaderBytesAreExact) {
    AbbreviationSetPtr set = sampleSet();
    const QDateTime date(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC);
    ASSERT_TRUE(SetFiles::exportCompact(*set, path("t.qmpubset"), date));
    QFile file(path("t.qmpubset"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    const QByteArray header("EDITION0054{\n    publicationDate = \"2026-01-02 03:04:05 +0000\";\n}");
    EXPECT_EQ(bytes.left(header.size()), header);
    EXPECT_NE(bytes.mid(header.size(), 8), QByteArray("bplist00")) << "the archive is scrambled";
    const SetFiles::ReadResult read = SetFiles::readCompactData(bytes);
    ASSERT_TRUE(read.set) << read.error.toStdString();
    EXPECT_EQ(read.edition.value("publicationDate").toString(), "2026-01-02 03:04:05 +0000");
}

TEST_F(SetFilesTest, EditionHeadersHaveExactlyFourDigitsAndStayInsideTheData) {
    using Status = SetFiles::EditionSplit::Status;
    struct Case {
        QByteArray data;
        Status status;
        qint64 length;
        QByteArray archive;
    };
    const Case cases[] = {
        {"EDITION0003{ }REST", Status::Header, 3, "REST"},
        {"EDITION0000REST", Status::NoHeader, 0, "EDITION0000REST"},
        {"EDITION00a1REST", Status::NoHeader, 0, "EDITION00a1REST"},
        {"EDITION9999short", Status::PastEnd, 9999, ""},
        {"EDITION00", Status::NoHeader, 0, "EDITION00"},
        {"bplist00EDITION0001x", Status::NoHeader, 0, "bplist00EDITION0001x"},
        // Five digits: the fifth belongs to the header text.
        {"EDITION000111rest", Status::Header, 1, "1rest"},
    };
    for (const Case& c : cases) {
        const SetFiles::EditionSplit split = SetFiles::splitEditionHeader(c.data);
        EXPECT_EQ(split.status, c.status) << c.data.constData();
        EXPECT_EQ(split.length, c.length) << c.data.constData();
        EXPECT_EQ(split.archive, c.archive) << c.data.constData();
    }

    // A header that does not parse leaves the edition empty; the set still reads.
    AbbreviationSetPtr set = sampleSet();
    ASSERT_TRUE(SetFiles::exportCompact(*set, path("plain.qmimport"), QDateTime()));
    QFile file(path("plain.qmimport"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const SetFiles::ReadResult read = SetFiles::readCompactData(QByteArray("EDITION0003{{{") + file.readAll());
    ASSERT_TRUE(read.set) << read.error.toStdString();
    EXPECT_TRUE(read.edition.isEmpty());
    EXPECT_EQ(read.editionLength, 3);
    EXPECT_TRUE(SetFiles::readCompactData("EDITION9999{}").error.contains("longer than the data"));
}

TEST_F(SetFilesTest, ExportByNameKeepsTheSetsOwnOptions) {
    AbbreviationSetPtr set = sampleSet();
    ASSERT_TRUE(SetFiles::exportByName(*set, path("p.qmpubset"), 3600));
    EXPECT_FALSE(set->optionForKey(Set::subscriptionCheckIntervalKey).isValid());
    const SetFiles::ReadResult read = SetFiles::readCompactFile(path("p.qmpubset"));
    ASSERT_TRUE(read.set);
    EXPECT_EQ(read.set->optionForKey(Set::subscriptionCheckIntervalKey).toString(), "3600");
    EXPECT_FALSE(SetFiles::exportByName(*set, path("p.rtf"), 0));
    EXPECT_FALSE(QFile::exists(path("p.rtf")));
}

TEST_F(SetFilesTest, BundleHasDataFilesForLongExpansionsOnly) {
    AbbreviationSetPtr set = sampleSet();
    const QString bundle = path("Team.qmset");
    ASSERT_TRUE(SetFiles::exportQmset(*set, bundle, {}));
    const QStringList files = QDir(bundle).entryList(QDir::Files, QDir::Name);
    ASSERT_EQ(files.size(), 2) << files.join(',').toStdString();
    EXPECT_EQ(files.front(), "Index");
    EXPECT_TRUE(QRegularExpression("^X[0-9A-F]{8}$").match(files.back()).hasMatch()) << files.back().toStdString();
    const SetFiles::ReadResult read = SetFiles::readBundle(bundle, SetFiles::Origin::OwnLegacyFolder);
    ASSERT_TRUE(read.set) << read.error.toStdString();
    EXPECT_EQ(read.set->optionForKey(Set::publishKey).toString(), "/tmp/anywhere");
    EXPECT_EQ(read.set->list().at(1)->expansionString(), QString(121, QLatin1Char('x')));
    const SetFiles::ReadResult foreign = SetFiles::readBundle(bundle);
    ASSERT_TRUE(foreign.set);
    EXPECT_FALSE(foreign.set->optionForKey(Set::publishKey).isValid());
}

TEST_F(SetFilesTest, MissingIdentityIsDerivedAndRegexRulesAreRanked) {
    ArchivedObject rule{SetArchive::ruleClassName, {{"abbreviation", "a"}, {"expansion", "x"}}};
    ArchivedObject set{SetArchive::setClassName,
                       {{"ID", "A1"},
                        {"name", "Work"},
                        {"options", QVariantMap{{Set::regexKey, 1}}},
                        {"abbreviations", QVariantList{QVariant::fromValue(rule), QVariant::fromValue(rule),
                                                       QVariant::fromValue(rule)}}}};
    QString error;
    AbbreviationSetPtr decoded = SetArchive::decodeSet(QVariant::fromValue(set), {}, &error);
    ASSERT_TRUE(decoded) << error.toStdString();
    EXPECT_EQ(decoded->uuid(), services.uuidFromKeyFor("A1/Work").toLower());
    ASSERT_EQ(decoded->count(), 3);
    EXPECT_EQ(decoded->list().at(2)->rank(), 3.0);
    EXPECT_EQ(decoded->rank(), 1.0);
    EXPECT_EQ(SetArchive::dateWithDefaultFormat("2026-01-02 05:04:05 +0200"),
              QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC));
}

TEST_F(SetFilesTest, DataFilesOutsideTheBundleAreNeverRead) {
    QFile secret(path("secret"));
    ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
    secret.write("top secret");
    secret.close();
    QDir().mkpath(path("b.qmset"));
    for (const QString& name : {QStringLiteral("../secret"), path("secret"), QStringLiteral(".hidden")}) {
        ArchivedObject rule{SetArchive::ruleClassName, {{"abbreviation", "a"}, {"exp file", name}}};
        AbbreviationPtr decoded = SetArchive::decodeRule(rule, path("b.qmset"));
        EXPECT_TRUE(decoded->expansionString().isEmpty()) << name.toStdString();
    }
}

// --- Hostile archives ---------------------------------------------------------------

// A raw archive whose "$objects" the test writes itself.
QByteArray rawArchive(plist_t objects, std::uint64_t topUid = 1) {
    plist_t root = plist_new_dict();
    plist_dict_set_item(root, "$archiver", plist_new_string("NSKeyedArchiver"));
    plist_dict_set_item(root, "$version", plist_new_uint(100000));
    plist_t top = plist_new_dict();
    plist_dict_set_item(top, "set", plist_new_uid(topUid));
    plist_dict_set_item(root, "$top", top);
    plist_dict_set_item(root, "$objects", objects);
    char* bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(root, &bytes, &length);
    QByteArray result(bytes, length);
    plist_to_bin_free(bytes);
    plist_free(root);
    return result;
}

plist_t classDict(const char* name) {
    plist_t dict = plist_new_dict();
    plist_dict_set_item(dict, "$classname", plist_new_string(name));
    return dict;
}

TEST_F(SetFilesTest, HostileArchivesAreRefusedWithAReason) {
    const KeyedArchive::Limits limits = SetArchive::setArchiveLimits();
    struct Case {
        const char* name;
        QByteArray bytes;
        KeyedArchive::Limits limits;
        const char* reason;
    };
    std::vector<Case> cases;

    {  // An array that contains itself.
        plist_t objects = plist_new_array();
        plist_array_append_item(objects, plist_new_string("$null"));
        plist_t array = plist_new_dict();
        plist_t members = plist_new_array();
        plist_array_append_item(members, plist_new_uid(1));
        plist_dict_set_item(array, "NS.objects", members);
        plist_dict_set_item(array, "$class", plist_new_uid(2));
        plist_array_append_item(objects, array);
        plist_array_append_item(objects, classDict("NSArray"));
        cases.push_back({"cycle", rawArchive(objects), limits, "cycle"});
    }
    {  // A reference past the end.
        plist_t objects = plist_new_array();
        plist_array_append_item(objects, plist_new_string("$null"));
        cases.push_back({"dangling", rawArchive(objects, 7), limits, "outside"});
    }
    {  // Deep nesting.
        QVariant nested = QStringLiteral("core");
        for (int i = 0; i < 200; ++i) {
            nested = QVariantList{nested};
        }
        cases.push_back({"deep", KeyedArchive::encode({{"set", nested}}), limits, "deeper"});
    }
    {  // Shared objects that nest deeper only together.
        QVariant nested = QStringLiteral("core");
        for (int i = 0; i < 40; ++i) {
            nested = QVariantList{nested};
        }
        cases.push_back({"shared-deep", KeyedArchive::encode({{"set", QVariantList{nested, QVariantList{nested}}}}),
                         limits, ""});
    }
    {  // More members than allowed.
        KeyedArchive::Limits small = limits;
        small.maxObjects = 50;
        QVariantList many;
        for (int i = 0; i < 60; ++i) {
            many.append(i);
        }
        cases.push_back({"count", KeyedArchive::encode({{"set", many}}), small, "more than"});
    }
    {  // A class nobody asked for.
        ArchivedObject task{"NSTask", {{"launchPath", "/bin/sh"}}};
        cases.push_back({"class", KeyedArchive::encode({{"set", QVariant::fromValue(task)}}), limits, "NSTask"});
    }
    {  // Too large.
        KeyedArchive::Limits tiny = limits;
        tiny.maxBytes = 10;
        cases.push_back({"size", KeyedArchive::encode({{"set", "x"}}), tiny, "bytes"});
    }
    cases.push_back({"garbage", QByteArray("bplist00\x01\x02garbage", 17), limits, "not a property list"});

    for (const Case& c : cases) {
        const KeyedArchive::DecodeResult decoded = KeyedArchive::decode(c.bytes, c.limits);
        if (QByteArray(c.reason).isEmpty()) {
            EXPECT_TRUE(decoded.ok()) << c.name << ": " << decoded.error.toStdString();
            continue;
        }
        EXPECT_FALSE(decoded.ok()) << c.name;
        EXPECT_TRUE(decoded.error.contains(QLatin1String(c.reason))) << c.name << ": " << decoded.error.toStdString();
    }

    // Through the file reader: a refusal, not a crash, and the reason.
    QByteArray scrambled = cases.front().bytes;
    ArchiveScrambler::prepareArchiveData(scrambled);
    const SetFiles::ReadResult read = SetFiles::readCompactData(scrambled);
    EXPECT_FALSE(read.set);
    EXPECT_TRUE(read.error.contains("cycle")) << read.error.toStdString();
    EXPECT_FALSE(SetFiles::readCompactData("EDITION99999999{}").set);
}

TEST_F(SetFilesTest, ValuesOfEveryKindRoundTrip) {
    const QVariantMap value{{"text", "héllo"},
                            {"number", qint64(-42)},
                            {"real", 2.5},
                            {"flag", true},
                            {"data", QByteArray("\x00\x01", 2)},
                            {"date", QDateTime(QDate(2030, 5, 6), QTime(7, 8, 9, 500), Qt::UTC)},
                            {"uuid", QUuid::fromString(QStringLiteral("12345678-1234-4234-8234-123456789abc"))},
                            {"list", QVariantList{"a", 1, QVariant()}},
                            {"map", QVariantMap{{"k", "v"}}}};
    const KeyedArchive::DecodeResult decoded =
        KeyedArchive::decode(KeyedArchive::encode({{"root", value}}), KeyedArchive::Limits{});
    ASSERT_TRUE(decoded.ok()) << decoded.error.toStdString();
    const QVariantMap back = decoded.top.value("root").toMap();
    for (auto it = value.cbegin(); it != value.cend(); ++it) {
        EXPECT_EQ(back.value(it.key()), it.value()) << it.key().toStdString();
    }
}

}  // namespace

TEST_F(SetFilesTest, DatesKeepTheirMillisecondThroughRepeatedSavesBeforeAndAfter2001) {
    const QList<QDateTime> dates = {
        QDateTime(QDate(1999, 12, 31), QTime(23, 59, 59, 999), Qt::UTC),
        QDateTime(QDate(1985, 6, 7), QTime(8, 9, 10, 123), Qt::UTC),
        QDateTime(QDate(1970, 1, 1), QTime(0, 0, 0, 1), Qt::UTC),
        QDateTime(QDate(1903, 2, 3), QTime(4, 5, 6, 7), Qt::UTC),
        QDateTime(QDate(2000, 12, 31), QTime(23, 59, 59, 1), Qt::UTC),
        QDateTime(QDate(2001, 1, 1), QTime(0, 0, 0, 999), Qt::UTC),
        QDateTime(QDate(2047, 8, 9), QTime(10, 11, 12, 345), Qt::UTC),
    };
    for (const QDateTime& date : dates) {
        SCOPED_TRACE(date.toString(Qt::ISODateWithMs).toStdString());
        QVariant value = date;
        // A set saved and read again, ten times over.
        for (int round = 0; round < 10; ++round) {
            const KeyedArchive::DecodeResult decoded =
                KeyedArchive::decode(KeyedArchive::encode({{"root", value}}), KeyedArchive::Limits{});
            ASSERT_TRUE(decoded.ok()) << decoded.error.toStdString();
            value = decoded.top.value("root");
        }
        EXPECT_EQ(value.toDateTime().toMSecsSinceEpoch(), date.toMSecsSinceEpoch());
    }
}
