#include <gtest/gtest.h>

#include <QDateTime>
#include <QUuid>

#include <plist/plist.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <vector>

#include "model/setfiles/BinaryPlistWriter.h"
#include "model/setfiles/KeyedArchive.h"

namespace {

struct FreePlist {
    void operator()(plist_t node) const { plist_free(node); }
};
using Plist = std::unique_ptr<void, FreePlist>;

Plist readWithLibplist(const QByteArray& bytes) {
    plist_t root = nullptr;
    plist_from_bin(bytes.constData(), static_cast<uint32_t>(bytes.size()), &root);
    return Plist(root);
}

QString stringOf(plist_t node) {
    char* text = nullptr;
    plist_get_string_val(node, &text);
    QString result = QString::fromUtf8(text);
    std::free(text);
    return result;
}

TEST(BinaryPlistWriterTest, TextsReadBackThroughLibplist) {
    const QString texts[] = {
        QString(),
        QStringLiteral("a"),
        QStringLiteral("fourteen chars"),     // the longest length that fits the marker
        QStringLiteral("fifteen chars!!"),    // the shortest that needs a following length
        QString(300, QLatin1Char('x')),       // a two-byte length
        QString(70000, QLatin1Char('y')),     // a four-byte length and wide offsets
        QStringLiteral("caf\u00e9 \u00fcber"),
        QStringLiteral("\u65e5\u672c\u8a9e"),
        QString::fromUtf8("astral \xF0\x9F\x98\x80 and \xF0\x9D\x84\x9E"),
        QString(20, QChar(0x00e9)),
        QStringLiteral("tab\tnew\nline\u007f"),
    };
    for (const QString& text : texts) {
        BinaryPlistWriter writer;
        const QByteArray bytes = writer.finish(writer.string(text));
        Plist root = readWithLibplist(bytes);
        ASSERT_TRUE(root) << text.size();
        ASSERT_EQ(plist_get_node_type(root.get()), PLIST_STRING) << text.size();
        EXPECT_EQ(stringOf(root.get()), text) << text.size();
    }
}

TEST(BinaryPlistWriterTest, IntegersAtEverySizeBoundary) {
    constexpr std::int64_t values[] = {
        0, 1, 14, 15, 255, 256, 65535, 65536, 0xFFFFFFFFll, 0x100000000ll,
        std::numeric_limits<std::int64_t>::max(), -1, -128, -129, -65536, -0x80000000ll,
        std::numeric_limits<std::int64_t>::min(),
    };
    for (std::int64_t value : values) {
        BinaryPlistWriter writer;
        Plist root = readWithLibplist(writer.finish(writer.integer(value)));
        ASSERT_TRUE(root) << value;
        ASSERT_EQ(plist_get_node_type(root.get()), PLIST_UINT) << value;
        uint64_t read = 0;
        plist_get_uint_val(root.get(), &read);
        // libplist holds every integer as its 64-bit pattern.
        EXPECT_EQ(static_cast<std::int64_t>(read), value);
    }
}

// Reals that a float holds exactly are written short; every one reads back
// to the same double.
TEST(BinaryPlistWriterTest, RealsReadBackExactly) {
    const double values[] = {0.0, -0.0, 1.0, -2.5, 0.1, 1e300, -1e-300, 3.4028234663852886e38, 1.0e39,
                             std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(), 16777217.0};
    for (double value : values) {
        BinaryPlistWriter writer;
        Plist root = readWithLibplist(writer.finish(writer.real(value)));
        ASSERT_TRUE(root) << value;
        ASSERT_EQ(plist_get_node_type(root.get()), PLIST_REAL) << value;
        double read = 1.5;
        plist_get_real_val(root.get(), &read);
        EXPECT_EQ(read, value);
        EXPECT_EQ(std::signbit(read), std::signbit(value)) << value;
    }
    BinaryPlistWriter writer;
    Plist root = readWithLibplist(writer.finish(writer.real(std::numeric_limits<double>::quiet_NaN())));
    ASSERT_TRUE(root);
    double read = 0;
    plist_get_real_val(root.get(), &read);
    EXPECT_TRUE(std::isnan(read));
}

// Past 65,536 objects refs take three bytes, and libplist reads them.
TEST(BinaryPlistWriterTest, WideRefsAndOffsetsReadBack) {
    BinaryPlistWriter writer;
    std::vector<BinaryPlistWriter::Ref> items;
    for (std::int64_t i = 0; i < 70000; ++i) {
        items.push_back(writer.integer(i * 7));
    }
    const QByteArray bytes = writer.finish(writer.array(items));
    EXPECT_EQ(bytes.at(bytes.size() - 25), 3);  // the ref width in the trailer
    Plist root = readWithLibplist(bytes);
    ASSERT_TRUE(root);
    ASSERT_EQ(plist_array_get_size(root.get()), 70000u);
    for (std::uint32_t i : {0u, 255u, 65535u, 65536u, 69999u}) {
        uint64_t value = 0;
        plist_get_uint_val(plist_array_get_item(root.get(), i), &value);
        EXPECT_EQ(value, i * 7u) << i;
    }
}

TEST(BinaryPlistWriterTest, ScalarsAndNestedContainersReadBack) {
    BinaryPlistWriter writer;
    using Ref = BinaryPlistWriter::Ref;
    const QByteArray blob("\x00\x01\xff binary", 10);
    const QByteArray longBlob(40, '\x7f');
    const Ref inner[] = {writer.real(-2.5), writer.boolean(true), writer.boolean(false), writer.data(blob),
                         writer.data(longBlob), writer.data(QByteArray()), writer.date(86400.25), writer.uid(0),
                         writer.uid(300), writer.uid(70000), writer.array({})};
    const Ref keys[] = {writer.string(QStringLiteral("list")), writer.string(QStringLiteral("r\u00e9el")),
                        writer.string(QStringLiteral("empty"))};
    const Ref values[] = {writer.array(inner), writer.real(1e300), writer.dictionary({}, {})};
    Plist root = readWithLibplist(writer.finish(writer.dictionary(keys, values)));
    ASSERT_TRUE(root);
    ASSERT_EQ(plist_get_node_type(root.get()), PLIST_DICT);
    ASSERT_EQ(plist_dict_get_size(root.get()), 3u);

    double real = 0;
    plist_get_real_val(plist_dict_get_item(root.get(), "r\xC3\xA9" "el"), &real);
    EXPECT_EQ(real, 1e300);
    plist_t empty = plist_dict_get_item(root.get(), "empty");
    ASSERT_EQ(plist_get_node_type(empty), PLIST_DICT);
    EXPECT_EQ(plist_dict_get_size(empty), 0u);

    plist_t list = plist_dict_get_item(root.get(), "list");
    ASSERT_EQ(plist_get_node_type(list), PLIST_ARRAY);
    ASSERT_EQ(plist_array_get_size(list), std::size(inner));
    plist_get_real_val(plist_array_get_item(list, 0), &real);
    EXPECT_EQ(real, -2.5);
    uint8_t flag = 0;
    plist_get_bool_val(plist_array_get_item(list, 1), &flag);
    EXPECT_EQ(flag, 1);
    plist_get_bool_val(plist_array_get_item(list, 2), &flag);
    EXPECT_EQ(flag, 0);
    const QByteArray datas[] = {blob, longBlob, QByteArray()};
    for (std::uint32_t i = 0; i < 3; ++i) {
        plist_t node = plist_array_get_item(list, 3 + i);
        ASSERT_EQ(plist_get_node_type(node), PLIST_DATA);
        uint64_t length = 0;
        const char* bytes = plist_get_data_ptr(node, &length);
        EXPECT_EQ(QByteArray(bytes, static_cast<qsizetype>(length)), datas[i]);
    }
    plist_t date = plist_array_get_item(list, 6);
    ASSERT_EQ(plist_get_node_type(date), PLIST_DATE);
    int32_t seconds = 0;
    int32_t micros = 0;
    plist_get_date_val(date, &seconds, &micros);
    EXPECT_EQ(seconds, 86400);
    EXPECT_EQ(micros, 250000);
    const uint64_t uids[] = {0, 300, 70000};
    for (std::uint32_t i = 0; i < 3; ++i) {
        plist_t node = plist_array_get_item(list, 7 + i);
        ASSERT_EQ(plist_get_node_type(node), PLIST_UID);
        uint64_t uid = 1;
        plist_get_uid_val(node, &uid);
        EXPECT_EQ(uid, uids[i]);
    }
    EXPECT_EQ(plist_array_get_size(plist_array_get_item(list, 10)), 0u);
}

TEST(BinaryPlistWriterTest, RepeatedScalarsAreStoredOnce) {
    BinaryPlistWriter writer;
    const QString key = QStringLiteral("key");
    EXPECT_EQ(writer.string(key), writer.string(QStringLiteral("key")));
    EXPECT_EQ(writer.integer(-5), writer.integer(-5));
    EXPECT_NE(writer.integer(5), writer.uid(5));
    EXPECT_EQ(writer.uid(5), writer.uid(5));
    EXPECT_EQ(writer.boolean(true), writer.boolean(true));
    EXPECT_EQ(writer.real(0.5), writer.real(0.5));
    EXPECT_NE(writer.real(0.0), writer.real(-0.0));
    EXPECT_EQ(writer.data(QByteArray("ab")), writer.data(QByteArray("ab")));
    EXPECT_EQ(writer.objectCount(), 9u);
}

// Every kind of value an archive holds comes back from the file as it went in.
TEST(BinaryPlistWriterTest, KeyedArchiveRoundTripsEveryKindOfValue) {
    ArchivedObject object;
    object.className = QStringLiteral("QMThing");
    object.fields.insert(QStringLiteral("count"), qint64(-3));
    object.fields.insert(QStringLiteral("big"), std::numeric_limits<qint64>::min());
    object.fields.insert(QStringLiteral("flag"), true);
    object.fields.insert(QStringLiteral("rank"), 2.25);
    object.fields.insert(QStringLiteral("name"), QStringLiteral("n\u00e4me \U0001F600"));
    object.fields.append(QStringLiteral("count"), qint64(7));  // the later value wins
    const QDateTime when(QDate(2026, 3, 4), QTime(5, 6, 7, 890), Qt::UTC);
    const QUuid uuid = QUuid::fromString(QStringLiteral("{12345678-1234-4234-8234-123456789abc}"));
    const QVariantList list{QString(), QStringLiteral("ascii"), qint64(0), qint64(255), qint64(256),
                            qint64(65536), qint64(0x100000000ll), qint64(-1), 0.1, false,
                            QByteArray("\x00\x01", 2), when, uuid, QVariant::fromValue(object),
                            QVariantMap{{QStringLiteral("k\u00e9y"), QVariantList{1, 2}}, {QStringLiteral("b"), QVariant()}}};
    const QByteArray bytes = KeyedArchive::encode({{QStringLiteral("root"), list}, {QStringLiteral("other"), 5}});
    ASSERT_TRUE(bytes.startsWith("bplist00"));
    KeyedArchive::Limits limits;
    limits.allowedClasses = {QStringLiteral("QMThing")};
    const KeyedArchive::DecodeResult decoded = KeyedArchive::decode(bytes, limits);
    ASSERT_TRUE(decoded.ok()) << decoded.error.toStdString();
    EXPECT_EQ(decoded.top.value(QStringLiteral("other")).toLongLong(), 5);
    const QVariantList back = decoded.top.value(QStringLiteral("root")).toList();
    ASSERT_EQ(back.size(), list.size());
    for (qsizetype i = 0; i < 10; ++i) {
        EXPECT_EQ(back[i], list[i]) << i;
    }
    EXPECT_EQ(back[10].toByteArray(), QByteArray("\x00\x01", 2));
    EXPECT_EQ(back[11].toDateTime(), when);
    EXPECT_EQ(back[12].toUuid(), uuid);
    const ArchivedObject* read = KeyedArchive::asObject(back[13]);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->className, QStringLiteral("QMThing"));
    EXPECT_EQ(read->fields.value(u"count").toLongLong(), 7);
    EXPECT_EQ(read->fields.value(u"big").toLongLong(), std::numeric_limits<qint64>::min());
    EXPECT_EQ(read->fields.value(u"flag").toBool(), true);
    EXPECT_EQ(read->fields.value(u"rank").toDouble(), 2.25);
    EXPECT_EQ(read->fields.value(u"name").toString(), QStringLiteral("n\u00e4me \U0001F600"));
    EXPECT_EQ(read->fields.size(), 5);
    const QVariantMap map = back[14].toMap();
    EXPECT_EQ(map.value(QStringLiteral("k\u00e9y")).toList(), (QVariantList{qint64(1), qint64(2)}));
    EXPECT_TRUE(map.contains(QStringLiteral("b")));
    EXPECT_FALSE(map.value(QStringLiteral("b")).isValid());
}

// A large archive needs wide refs and offsets, and still reads back whole.
TEST(BinaryPlistWriterTest, LargeArchiveRoundTrips) {
    QVariantList rules;
    for (int i = 0; i < 7000; ++i) {
        ArchivedObject rule;
        rule.className = QStringLiteral("QMRule");
        rule.fields.insert(QStringLiteral("abbreviation"), QStringLiteral("abbr%1").arg(i));
        rule.fields.insert(QStringLiteral("expansion"), QStringLiteral("Expansion \u00e9 %1").arg(i));
        rule.fields.insert(QStringLiteral("rank"), i + 0.5);
        rule.fields.insert(QStringLiteral("uses"), qint64(i) * 1000);
        rules.append(QVariant::fromValue(rule));
    }
    const QByteArray bytes = KeyedArchive::encode({{QStringLiteral("set"), rules}});
    Plist root = readWithLibplist(bytes);
    ASSERT_TRUE(root);
    plist_t objects = plist_dict_get_item(root.get(), "$objects");
    ASSERT_NE(objects, nullptr);
    EXPECT_GT(plist_array_get_size(objects), 20000u);  // each rule, its two texts, the list and its classes

    KeyedArchive::Limits limits;
    limits.allowedClasses = {QStringLiteral("QMRule")};
    const KeyedArchive::DecodeResult decoded = KeyedArchive::decode(bytes, limits);
    ASSERT_TRUE(decoded.ok()) << decoded.error.toStdString();
    const QVariantList back = decoded.top.value(QStringLiteral("set")).toList();
    ASSERT_EQ(back.size(), rules.size());
    for (qsizetype i : {qsizetype(0), qsizetype(255), qsizetype(6999)}) {
        const ArchivedObject* rule = KeyedArchive::asObject(back[i]);
        ASSERT_NE(rule, nullptr);
        EXPECT_EQ(rule->fields.value(u"abbreviation").toString(), QStringLiteral("abbr%1").arg(i));
        EXPECT_EQ(rule->fields.value(u"expansion").toString(), QStringLiteral("Expansion \u00e9 %1").arg(i));
        EXPECT_EQ(rule->fields.value(u"rank").toDouble(), i + 0.5);
        EXPECT_EQ(rule->fields.value(u"uses").toLongLong(), qint64(i) * 1000);
    }
}

}  // namespace
