#include <gtest/gtest.h>

#include <QVariantList>
#include <QVariantMap>

#include "foundation/LWPropertyList.h"

namespace {

TEST(LWPropertyListTest, ReadsOldStyleText) {
    const auto r = LWPropertyList::read(
        "// settings\n{\n  pluginVersion = 5;\n  \"com.example.*\" = { pasteDelay = \"0.5\"; /* "
        "slow */ };\n"
        "  list = ( a, \"b c\", <0a0B> );\n  esc = \"q\\\"\\n\\U00e9\";\n}\n");
    ASSERT_TRUE(r.value) << r.error.toStdString();
    const QVariantMap m = r.value->toMap();
    EXPECT_EQ(m.value("pluginVersion").toString(), "5");
    EXPECT_EQ(m.value("com.example.*").toMap().value("pasteDelay").toString(), "0.5");
    const QVariantList list = m.value("list").toList();
    ASSERT_EQ(list.size(), 3);
    EXPECT_EQ(list.at(1).toString(), "b c");
    EXPECT_EQ(list.at(2).toByteArray(), QByteArray("\x0a\x0b"));
    EXPECT_EQ(m.value("esc").toString(), QString::fromUtf8("q\"\n\u00e9"));
}

TEST(LWPropertyListTest, DamagedTextGivesAnErrorWithItsLine) {
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"{ a = 1 }", "missing ';'"},     {"{ a = 1;\n b = ( 1, 2 ;\n}", "line 2"},
        {"{ a = \"open", "unterminated"}, {"", "empty"},
        {"{ a = <0g>; }", "data"},
    };
    for (const auto& c : cases) {
        const auto r = LWPropertyList::read(c.text);
        EXPECT_FALSE(r.value) << c.text;
        EXPECT_TRUE(r.error.contains(c.error)) << c.text << " -> " << r.error.toStdString();
    }
}

TEST(LWPropertyListTest, ReadsXml) {
    const auto r = LWPropertyList::read(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
        "<key>n</key><integer>7</integer><key>b</key><true/><key>s</key><string>x</string>"
        "<key>a</key><array><real>1.5</real></array></dict></plist>");
    ASSERT_TRUE(r.value) << r.error.toStdString();
    const QVariantMap m = r.value->toMap();
    EXPECT_EQ(m.value("n").toLongLong(), 7);
    EXPECT_EQ(m.value("b").typeId(), QMetaType::Bool);
    EXPECT_TRUE(m.value("b").toBool());
    EXPECT_EQ(m.value("s").toString(), "x");
    EXPECT_DOUBLE_EQ(m.value("a").toList().value(0).toDouble(), 1.5);
    EXPECT_FALSE(LWPropertyList::read("<?xml version=\"1.0\"?><plist><dict><key>x</key>").value);
    EXPECT_FALSE(LWPropertyList::read("bplist00garbage").value);
}

TEST(LWPropertyListTest, WrittenTextReadsBackAndQuotesEverything) {
    QVariantMap inner{{"a b", "x;y = z"}, {"quote", "say \"hi\"\\"}, {"newline", "1\n2"}};
    QVariantMap m{{"key with } brace", QVariant(inner)},
                  {"list", QVariantList{"1", QVariant(QByteArray("\x01\xff", 2))}}};
    const QString text = LWPropertyList::oldStyleText(m);
    const auto r = LWPropertyList::read(text.toUtf8());
    ASSERT_TRUE(r.value) << r.error.toStdString() << "\n" << text.toStdString();
    EXPECT_EQ(r.value->toMap(), m);
}

}  // namespace
