// Property lists from outside: every shape that once crashed, froze or
// flooded a reader is refused with its reason or read as it stands, and
// sound files read back whole.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QVariantList>
#include <QVariantMap>

#include "common/HostilePlists.h"
#include "foundation/LWPropertyList.h"
#include "foundation/PlistDocument.h"
#include "model/setfiles/BinaryPlistWriter.h"

namespace {

using hostile_plist::Binary;

TEST(PlistDocument, SoundBinaryListsReadBackWhole) {
    BinaryPlistWriter writer;
    const BinaryPlistWriter::Ref keys[] = {
        writer.string("text"), writer.string("wide"), writer.string("negative"),
        writer.string("big"),  writer.string("real"), writer.string("yes"),
        writer.string("date"), writer.string("data"), writer.string("list")};
    const BinaryPlistWriter::Ref list[] = {writer.integer(1), writer.string("two"),
                                           writer.integer(1)};
    const BinaryPlistWriter::Ref values[] = {
        writer.string("plain"), writer.string(QString::fromUtf8("caf\u00e9 \U0001F600")),
        writer.integer(-5),     writer.integer(1LL << 40),
        writer.real(2.5),       writer.boolean(true),
        writer.date(86400.5),   writer.data(QByteArray("\0\1\2", 3)),
        writer.array(list)};
    const QByteArray bytes = writer.finish(writer.dictionary(keys, values));

    const LWPropertyList::ReadResult read = LWPropertyList::read(bytes);
    ASSERT_TRUE(read.value) << read.error.toStdString();
    const QVariantMap map = read.value->toMap();
    EXPECT_EQ(map.value("text").toString(), "plain");
    EXPECT_EQ(map.value("wide").toString(), QString::fromUtf8("caf\u00e9 \U0001F600"));
    EXPECT_EQ(map.value("negative").toLongLong(), -5);
    EXPECT_EQ(map.value("big").toLongLong(), 1LL << 40);
    EXPECT_DOUBLE_EQ(map.value("real").toDouble(), 2.5);
    EXPECT_EQ(map.value("yes").typeId(), QMetaType::Bool);
    EXPECT_EQ(map.value("date").toDateTime(),
              QDateTime(QDate(2001, 1, 2), QTime(0, 0, 0, 500), Qt::UTC));
    EXPECT_EQ(map.value("data").toByteArray(), QByteArray("\0\1\2", 3));
    EXPECT_EQ(map.value("list").toList(), (QVariantList{qint64(1), "two", qint64(1)}));
}

TEST(PlistDocument, TextsWithNulsReadAsTheyStand) {
    Binary plist;
    const auto key = plist.ascii(QByteArray("a\0b", 3));
    const auto value = plist.ascii(QByteArray("x\0\0\0", 4));
    plist.root = plist.dictionary({key}, {value});
    const LWPropertyList::ReadResult read = LWPropertyList::read(plist.bytes());
    ASSERT_TRUE(read.value) << read.error.toStdString();
    const QVariantMap map = read.value->toMap();
    ASSERT_EQ(map.size(), 1);
    EXPECT_EQ(map.firstKey(), QString::fromLatin1("a\0b", 3));
    EXPECT_EQ(map.first().toString(), QString::fromLatin1("x\0\0\0", 4));
}

// Every file here is refused quickly with its reason; read naively, each
// would abort, overflow the stack or take gigabytes.
TEST(PlistDocument, HostileShapesAreRefusedWithTheirReason) {
    struct Case {
        const char* name;
        QByteArray bytes;
        const char* reason;
    };
    std::vector<Case> cases = {
        {"arrays shared at 40 levels", hostile_plist::sharedArrays(40), "more than 1000000 values"},
        {"100,000 nested arrays", hostile_plist::nestedArrays(100'000), "nested deeper than 64"},
        {"100,000 nested dictionaries", hostile_plist::nestedArrays(100'000, true),
         "nested deeper than 64"},
        {"65 nested arrays", hostile_plist::nestedArrays(65), "nested deeper than 64"},
        {"XML of 1,000,000 nested arrays", hostile_plist::xmlNestedArrays(1'000'000),
         "nested deeper than 64"},
        {"XML without a value", "<?xml version=\"1.0\"?><plist></plist>", "holds no value"},
        {"XML cut short", "<?xml version=\"1.0\"?><plist><dict><key>x</key>", "damaged XML"},
        {"XML key in an array", "<plist><array><key>x</key></array></plist>",
         "a key inside an array"},
        {"XML unknown element", "<plist><script/></plist>", "not a property list value"},
        {"XML bad integer", "<plist><integer>12x</integer></plist>", "not an integer"},
        {"too short", "bplist00", "too short"},
        {"another version", "bplist15 and more", "only version 00"},
        {"XML entities that multiply",
         "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY a \"aaaaaaaaaa\">"
         "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c "
         "\"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
         "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\"><!ENTITY e "
         "\"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">]>"
         "<plist><string>&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;</string></plist>",
         "damaged XML"},
    };
    {
        Binary plist;
        plist.array({0});
        cases.push_back({"an array holding itself", plist.bytes(), "contains itself"});
    }
    {
        Binary plist;
        plist.array({7});
        cases.push_back(
            {"a reference past the objects", plist.bytes(), "points outside the list (7 of 1"});
    }
    {
        Binary plist;
        plist.root = plist.dictionary({plist.integer(1)}, {plist.integer(2)});
        cases.push_back({"a number as a key", plist.bytes(), "key is not a text"});
    }
    {
        Binary plist;
        plist.add(QByteArray("\x5F\x13") + hostile_plist::bigEndian(1ULL << 40, 8) + "abc");
        cases.push_back(
            {"a text longer than the file", plist.bytes(), "longer than the objects left"});
    }
    {
        Binary plist;
        plist.add(QByteArray(1, '\x00'));
        cases.push_back({"an object of no known kind", plist.bytes(), "unknown kind"});
    }
    {
        // One large array listed again and again in the offset table.
        Binary plist;
        plist.ascii("x");
        plist.array(std::vector<std::uint64_t>(1000, 0));
        QByteArray bytes = plist.bytes();
        const QByteArray big = bytes.mid(bytes.size() - 32 - 4, 4);
        QByteArray table;
        for (int i = 0; i < 1000; ++i) {
            table.append(big);
        }
        const qsizetype tableStart = bytes.size() - 32 - 8;
        bytes = bytes.left(tableStart) + table;
        bytes.append(QByteArray(6, '\0'));
        bytes.append('\x04').append('\x04');
        bytes.append(hostile_plist::bigEndian(1000, 8)).append(hostile_plist::bigEndian(0, 8));
        bytes.append(hostile_plist::bigEndian(static_cast<std::uint64_t>(tableStart), 8));
        cases.push_back({"objects that overlap", bytes, "objects overlap"});
    }
    {
        Binary plist;
        plist.ascii("x");
        QByteArray bytes = plist.bytes();
        bytes[bytes.size() - 26] = 0;  // the width of an offset
        cases.push_back({"offsets of no width", bytes, "offsets of 0"});
        bytes = plist.bytes();
        bytes.replace(bytes.size() - 24, 8, hostile_plist::bigEndian(1ULL << 50, 8));
        cases.push_back({"more objects than bytes", bytes, "do not fit"});
        bytes = plist.bytes();
        bytes.replace(bytes.size() - 16, 8, hostile_plist::bigEndian(3, 8));
        cases.push_back({"a root past the objects", bytes, "root is object 3 of 1"});
        bytes = plist.bytes();
        bytes.replace(bytes.size() - 8, 8, hostile_plist::bigEndian(1ULL << 62, 8));
        cases.push_back({"a table past the end", bytes, "offset table starts outside"});
    }
    for (const Case& c : cases) {
        const LWPropertyList::ReadResult read = LWPropertyList::read(c.bytes);
        EXPECT_FALSE(read.value) << c.name;
        EXPECT_TRUE(read.error.contains(QLatin1String(c.reason)))
            << c.name << ": " << read.error.toStdString();
    }
}

// Values shared within the limit are read, and each shared container is
// converted once however often it is referred to.
TEST(PlistDocument, SharedValuesWithinTheLimitAreReadOnce) {
    const PlistDocument::ReadResult read =
        PlistDocument::read(hostile_plist::sharedArrays(16), PlistDocument::Limits());
    ASSERT_TRUE(read.ok()) << read.error.toStdString();
    EXPECT_EQ(read.document.nodes.size(), 17u);
    EXPECT_EQ(read.document.expandedValues, (1u << 17) - 1);

    const LWPropertyList::ReadResult values = LWPropertyList::read(hostile_plist::sharedArrays(16));
    ASSERT_TRUE(values.value) << values.error.toStdString();
    QVariant level = *values.value;
    for (int i = 0; i < 16; ++i) {
        const QVariantList pair = level.toList();
        ASSERT_EQ(pair.size(), 2);
        level = pair.front();
    }
    EXPECT_EQ(level.toString(), "x");

    // The limit counts every use: a smaller one refuses the same file.
    PlistDocument::Limits tight;
    tight.maxExpandedValues = 1000;
    EXPECT_FALSE(PlistDocument::read(hostile_plist::sharedArrays(16), tight).ok());
    PlistDocument::Limits fewObjects;
    fewObjects.maxObjects = 10;
    EXPECT_TRUE(PlistDocument::read(hostile_plist::sharedArrays(16), fewObjects)
                    .error.contains("17 objects"));
    EXPECT_TRUE(PlistDocument::read(hostile_plist::xmlNestedArrays(11), fewObjects)
                    .error.contains("more than 10"));
    // Nesting up to the limit reads.
    EXPECT_TRUE(LWPropertyList::read(hostile_plist::nestedArrays(64)).value);
    EXPECT_TRUE(LWPropertyList::read(hostile_plist::xmlNestedArrays(64)).value);
}

// An XML list of more values than the limit is refused from its bytes, before
// a node is built; one of exactly as many is read.
TEST(PlistDocument, XmlListsOfTooManyValuesAreRefusedBeforeAnyIsBuilt) {
    const auto trues = [](int count) {
        QByteArray xml = "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><array>\n";
        for (int i = 1; i < count; ++i) {
            xml += i % 2 == 0 ? "<true/>\n" : "<key>k</key><string>s</string>\n";
        }
        return xml + "</array></plist>\n";
    };
    PlistDocument::Limits limits;
    limits.maxObjects = 1000;
    // Keys are not values; the array itself is one.
    const PlistDocument::ReadResult fits = PlistDocument::internal::readXml(
        QByteArray(trues(1000)).replace("<key>k</key>", ""), limits);
    EXPECT_TRUE(fits.ok()) << fits.error.toStdString();
    EXPECT_EQ(fits.document.nodes.size(), 1000u);
    const PlistDocument::ReadResult refused = PlistDocument::internal::readXml(trues(1001), limits);
    EXPECT_EQ(refused.error, "the property list holds more than 1000 values");
    EXPECT_TRUE(refused.document.nodes.empty());
    EXPECT_EQ(refused.document.nodes.capacity(), 0u);
}

TEST(PlistDocument, XmlFormsOfKeyedArchivesAndBlanksAreRead) {
    const PlistDocument::ReadResult read = PlistDocument::read(
        "\n  <?xml version=\"1.0\"?><!DOCTYPE plist><plist version=\"1.0\"><dict>"
        "<key>r</key><dict><key>CF$UID</key><integer>3</integer></dict>"
        "<key>n</key><integer>-0x10</integer><key>d</key><data>AAEC\n</data>"
        "<key>t</key><date>2001-01-01T00:01:00Z</date><key>e</key><dict/></dict></plist>",
        PlistDocument::Limits());
    ASSERT_TRUE(read.ok()) << read.error.toStdString();
    const PlistDocument::Document& document = read.document;
    const PlistDocument::Node& root = document.node(document.root);
    std::uint32_t value = 0;
    ASSERT_TRUE(document.find(root, QLatin1StringView("r"), &value));
    EXPECT_EQ(document.kind(value), PlistDocument::Kind::Uid);
    EXPECT_EQ(document.node(value).uid, 3u);
    ASSERT_TRUE(document.find(root, QLatin1StringView("n"), &value));
    EXPECT_EQ(document.node(value).integer, -16);
    ASSERT_TRUE(document.find(root, QLatin1StringView("d"), &value));
    EXPECT_EQ(document.data(value), QByteArray("\0\1\2", 3));
    ASSERT_TRUE(document.find(root, QLatin1StringView("t"), &value));
    EXPECT_DOUBLE_EQ(document.node(value).real, 60.0);
    ASSERT_TRUE(document.find(root, QLatin1StringView("e"), &value));
    EXPECT_EQ(document.kind(value), PlistDocument::Kind::Dictionary);
}

}  // namespace
