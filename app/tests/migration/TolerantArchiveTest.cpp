#include <gtest/gtest.h>

#include <plist/plist.h>

#include "model/setfiles/KeyedArchive.h"

namespace {

KeyedArchive::Limits tolerant() {
    KeyedArchive::Limits limits;
    limits.unknownClassesAsDictionaries = true;
    return limits;
}

// A raw archive: objects[1..n] are objects of the class "OldThing" (the class
// record is the last object); each object's "next" refers to the UID given.
QByteArray chainArchive(const QList<std::uint64_t>& next) {
    plist_t objects = plist_new_array();
    plist_array_append_item(objects, plist_new_string("$null"));
    const auto classUid = static_cast<std::uint64_t>(next.size() + 1);
    for (std::uint64_t target : next) {
        plist_t object = plist_new_dict();
        plist_dict_set_item(object, "$class", plist_new_uid(classUid));
        plist_dict_set_item(object, "next", plist_new_uid(target));
        plist_array_append_item(objects, object);
    }
    plist_t classRecord = plist_new_dict();
    plist_dict_set_item(classRecord, "$classname", plist_new_string("OldThing"));
    plist_array_append_item(objects, classRecord);
    plist_t top = plist_new_dict();
    plist_dict_set_item(top, "root", plist_new_uid(1));
    plist_t root = plist_new_dict();
    plist_dict_set_item(root, "$archiver", plist_new_string("NSKeyedArchiver"));
    plist_dict_set_item(root, "$version", plist_new_uint(100000));
    plist_dict_set_item(root, "$top", top);
    plist_dict_set_item(root, "$objects", objects);
    char* bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(root, &bytes, &length);
    QByteArray result(bytes, static_cast<qsizetype>(length));
    plist_to_bin_free(bytes);
    plist_free(root);
    return result;
}

TEST(TolerantArchiveTest, UnknownClassDecodesToDictionaryWithClassName) {
    ArchivedObject inner{QStringLiteral("VanishedColor"), {{"red", qint64(255)}}};
    ArchivedObject old{QStringLiteral("OldSnippet"),
                       {{"enabled", true},
                        {"count", qint64(42)},
                        {"title", QStringLiteral("greeting")},
                        {"color", QVariant::fromValue(inner)},
                        {"nothing", QVariant()}}};
    const QByteArray bytes = KeyedArchive::encode({{"root", QVariant::fromValue(old)}});

    // The strict reader refuses the class, the tolerant one keeps it.
    EXPECT_FALSE(KeyedArchive::decode(bytes, KeyedArchive::Limits{}).ok());
    const KeyedArchive::DecodeResult result = KeyedArchive::decode(bytes, tolerant());
    ASSERT_TRUE(result.ok()) << result.error.toStdString();
    const QVariantMap root = result.top.value("root").toMap();
    EXPECT_EQ(root.value("$className").toString(), "OldSnippet");
    EXPECT_EQ(root.value("enabled").typeId(), QMetaType::Bool);
    EXPECT_TRUE(root.value("enabled").toBool());
    EXPECT_EQ(root.value("count").toLongLong(), 42);
    EXPECT_EQ(root.value("title").toString(), "greeting");
    EXPECT_FALSE(root.contains("nothing")) << "a reference to nothing is left out";
    EXPECT_FALSE(root.contains("$class"));
    const QVariantMap color = root.value("color").toMap();
    EXPECT_EQ(color.value("$className").toString(), "VanishedColor");
    EXPECT_EQ(color.value("red").toLongLong(), 255);
}

TEST(TolerantArchiveTest, AFieldOfAnUnknownKindBecomesADescriptiveText) {
    // Object 1 of the class "OldThing" with a field that is an inline dictionary.
    plist_t objects = plist_new_array();
    plist_array_append_item(objects, plist_new_string("$null"));
    plist_t object = plist_new_dict();
    plist_dict_set_item(object, "$class", plist_new_uid(2));
    plist_dict_set_item(object, "odd", plist_new_dict());
    plist_dict_set_item(object, "size", plist_new_uint(7));
    plist_array_append_item(objects, object);
    plist_t classRecord = plist_new_dict();
    plist_dict_set_item(classRecord, "$classname", plist_new_string("OldThing"));
    plist_array_append_item(objects, classRecord);
    plist_t top = plist_new_dict();
    plist_dict_set_item(top, "root", plist_new_uid(1));
    plist_t root = plist_new_dict();
    plist_dict_set_item(root, "$archiver", plist_new_string("NSKeyedArchiver"));
    plist_dict_set_item(root, "$top", top);
    plist_dict_set_item(root, "$objects", objects);
    char* bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(root, &bytes, &length);
    const QByteArray data(bytes, static_cast<qsizetype>(length));
    plist_to_bin_free(bytes);
    plist_free(root);

    const KeyedArchive::DecodeResult result = KeyedArchive::decode(data, tolerant());
    ASSERT_TRUE(result.ok()) << result.error.toStdString();
    const QVariantMap decoded = result.top.value("root").toMap();
    EXPECT_TRUE(decoded.value("odd").toString().startsWith("*** cannot decode")) << decoded.value("odd").toString().toStdString();
    EXPECT_EQ(decoded.value("size").toLongLong(), 7);
}

TEST(TolerantArchiveTest, HostileGraphsAreRefusedWithAReason) {
    struct Case {
        const char* name;
        QByteArray bytes;
        KeyedArchive::Limits limits;
        const char* reason;
    };
    QList<std::uint64_t> deep;
    for (std::uint64_t i = 1; i <= 200; ++i) {
        deep.append(i + 1 <= 200 ? i + 1 : 0);
    }
    KeyedArchive::Limits fewObjects = tolerant();
    fewObjects.maxObjects = 10;
    KeyedArchive::Limits fewBytes = tolerant();
    fewBytes.maxBytes = 64;
    const QList<Case> cases = {
        {"self reference", chainArchive({1}), tolerant(), "cycle"},
        {"two-object cycle", chainArchive({2, 1}), tolerant(), "cycle"},
        {"deep nesting", chainArchive(deep), tolerant(), "deeper"},
        {"too many objects", chainArchive(QList<std::uint64_t>(20, 0)), fewObjects, "objects"},
        {"too many bytes", chainArchive({0}), fewBytes, "bytes"},
        {"dangling reference", chainArchive({99}), tolerant(), "outside"},
    };
    for (const Case& c : cases) {
        const KeyedArchive::DecodeResult result = KeyedArchive::decode(c.bytes, c.limits);
        EXPECT_FALSE(result.ok()) << c.name;
        EXPECT_TRUE(result.error.contains(QLatin1String(c.reason))) << c.name << ": " << result.error.toStdString();
        EXPECT_TRUE(result.top.isEmpty()) << c.name;
    }
    // A short chain is fine.
    EXPECT_TRUE(KeyedArchive::decode(chainArchive({2, 0}), tolerant()).ok());
}

}  // namespace
