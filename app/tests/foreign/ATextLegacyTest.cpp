#include <gtest/gtest.h>

#include "exchange/ImportKinds.h"

#include <QTemporaryDir>

#include "exchange/foreign/ATextLegacy.h"
#include "exchange/foreign/ForeignImporters.h"
#include "foreign/ForeignFixtures.h"
#include "model/RuleModelTestSupport.h"

namespace {

using namespace exchange::foreign;

TEST(ATextMarkersTest, BracketMarkersTranslate) {
    struct Case {
        QString text;
        QString expected;
    };
    const Case cases[] = {
        {u"【date:short day:1】"_qs, "{{dayDelta=1}}{YYYY}-{MM}-{DD}{{dayDelta=0}}"},
        {u"【date:d.MM.yyyy】"_qs, "{D}.{MM}.{YYYY}"},
        {u"【date:EEEE】"_qs, "{WW}"},
        {u"【date:full year:-1 month:+2】"_qs,
         "{{yearDelta=-1}}{{monthDelta=+2}}{WW}, {NN} {D}, {YYYY}{{yearDelta=0}}{{monthDelta=0}}"},
        {u"【time:HH:mm:ss】"_qs, "{h024}:{m}:{s}"},
        {u"【time:long】"_qs, "{h24}:{m}:{s} GMT{zh}"},
        {u"【field:Name value:\"a b\"】"_qs, "{{?Name<a b>}}"},
        {u"【field:Size type:2 value:\"S\nM\"】"_qs, "{{?Size(S|M)}}"},
        {u"【field:Note height:3】"_qs, "{{?Note//#3}}"},
        {u"【key:code:36 modifiers:1310720 count:3】"_qs, u"{key:3*\u2303\u2318#36}"_qs},
        {u"【key:code:48 modifiers:655360 delay:0.5】"_qs, u"{key:\u21E7\u2325#48}{delay:0.5}"_qs},
        {u"【foo:bar】"_qs, "{{--UNKNOWN MARKER: foo:bar}}"},
        {u"a【|】b【clipboard】"_qs, "a{^}b{clip}"},
        {u"【snippet:sig uuid:123】"_qs, "{\"sig\"}"},
        {u"open 【date:short"_qs, u"open 【date:short"_qs},
        {u"{x} 【time:short hour:-1】"_qs, "{.x.} {{hourDelta=-1}}{h24}:{m}{{hourDelta=0}}"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(translateATextMarkers(c.text), c.expected) << c.text.toStdString();
    }
    EXPECT_EQ(aTextMarkerParameter("value", "field:x value:"), QString());
    EXPECT_FALSE(aTextMarkerParameter("height", "field:x"));
    EXPECT_EQ(aTextMarkerParameter("value", "field:x value:\"open"), "open");
}

TEST(ATextMarkersTest, KindsAreToldApart) {
    QByteArray lz4(600, 'x');
    lz4.replace(508, 4, QByteArray("\x04\x22\x4d\x18", 4));
    EXPECT_FALSE(aTextDataIsLegacy(lz4)) << "magic in the last four bytes of the window";
    QByteArray later(600, 'x');
    later.replace(509, 4, QByteArray("\x04\x22\x4d\x18", 4));
    EXPECT_TRUE(aTextDataIsLegacy(later));
    EXPECT_FALSE(aTextDataIsLegacy("\xEF\xBB\xBF{\"4\":[]}"));
    EXPECT_FALSE(aTextDataIsLegacy("{}"));
    EXPECT_TRUE(aTextDataIsLegacy("bplist00"));
}

class ATextLegacyTest : public ::testing::Test {
  protected:
    QString path(const QString& name) const { return QDir(folder.path()).filePath(name); }
    app_test::RecordingRuleServices services;
    QTemporaryDir folder;
};

QVariant attributed(const QList<std::pair<QString, QVariantMap>>& runs) {
    return foreign_test::attributedObject(runs);
}

TEST_F(ATextLegacyTest, GroupsBecomeSetsWithTheirOptions) {
    const QVariantList items = {
        QVariantMap{{"Abbreviation", "d"}, {"Content", u"Date 【date:short day:1】"_qs}, {"CaseSensitivity", 2},
                    {"Label", "day"}},
        QVariantMap{{"Abbreviation", "fmt"},
                    {"Content", attributed({{"Bold ", foreign_test::boldFont()},
                                            {u"【date:yyyy】 red"_qs, foreign_test::redColour()}})}},
        QVariantMap{{"Abbreviation", "sh"},
                    {"Content", attributed({{"echo ${HOME}\n\n", {}}})},
                    {"ContentType", 3}},
        QVariantMap{{"Abbreviation", "p"}, {"Content", "plain"}, {"ContentType", 3}},
        QVariantMap{{"Abbreviation", "miss"}},
        QVariantMap{{"Abbreviation", "num"}, {"Content", 5}},
        "not a dictionary",
    };
    const QVariantMap root{
        {"Snippets", QVariantList{QVariantMap{{"Name", "Work"}, {"CaseSensitivity", 1},
                                              {"AbbreviationPrefix", ";"}, {"ExpandTrigger", 1},
                                              {"Items", items}},
                                  QVariantMap{{"ExpandTrigger", 2},
                                              {"Items", QVariantList{QVariantMap{{"Abbreviation", "x"},
                                                                                 {"Content", "y"}}}}},
                                  42}}};
    const QString file =
        foreign_test::writeFile(path("Old.atext"), KeyedArchive::encode({{"root", root}}));
    const exchange::ImportedSets result = foreignImporter(ForeignKind::ATextLegacy)(file);
    ASSERT_FALSE(result.failed()) << result.error.toStdString();
    ASSERT_EQ(result.sets.size(), 2u);
    const AbbreviationSet& work = *result.sets[0];
    EXPECT_EQ(work.visibleName(), "Work");
    EXPECT_EQ(result.sets[1]->visibleName(), "Imported from aText");
    EXPECT_EQ(work.prefixString(), ";");
    const auto& rules = work.list();
    ASSERT_EQ(rules.size(), 6);
    EXPECT_EQ(rules[0]->expansionString(), "Date {{dayDelta=1}}{YYYY}-{MM}-{DD}{{dayDelta=0}}");
    EXPECT_EQ(rules[0]->caseMeaning(), Abbreviation::CaseApply);
    EXPECT_EQ(rules[0]->comment().value_or(""), "day");
    EXPECT_TRUE(rules[0]->wholeWord());
    EXPECT_FALSE(result.sets[1]->list().at(0)->wholeWord());

    ASSERT_TRUE(rules[1]->formattedExpansion());
    EXPECT_EQ(rules[1]->expansionType(), Abbreviation::FormattedType);
    EXPECT_EQ(rules[1]->formattedExpansion()->string(), "Bold {YYYY} red");
    EXPECT_EQ(rules[1]->formattedExpansion()->formatAt(0).fontWeight(), QFont::Bold);
    EXPECT_EQ(rules[1]->formattedExpansion()->formatAt(6).foreground().color(), QColor(255, 0, 0));

    EXPECT_EQ(rules[2]->expansionString(), "{/Shell\necho ${HOME}\n}");
    EXPECT_FALSE(rules[2]->isEnabled());
    EXPECT_EQ(rules[3]->expansionString(), "plain") << "ContentType 3 with plain text is plain text";
    EXPECT_TRUE(rules[3]->isEnabled());
    EXPECT_EQ(rules[4]->expansionString(), "*** MISSING CONTENT ***");
    EXPECT_TRUE(rules[5]->expansionString().startsWith("*** UNKNOWN CONTENT: "));
    ASSERT_EQ(result.switchedOff.size(), 1u);
    EXPECT_EQ(result.switchedOff[0].abbreviations, QStringList{"sh"});
}

TEST_F(ATextLegacyTest, OtherDocumentsFail) {
    EXPECT_TRUE(importATextLegacyFile(foreign_test::writeFile(path("j.atext"), "{\"4\":[]}")).failed());
    EXPECT_TRUE(importATextLegacyFile(foreign_test::writeFile(path("t.atext"), "garbage")).failed());
    EXPECT_TRUE(importATextLegacyFile(
                    foreign_test::writeFile(path("a.atext"), KeyedArchive::encode({{"root", QVariantList{1}}})))
                    .failed());
}

}  // namespace

namespace {

TEST(ATextMarkersTest, JsonDocumentsAreRecognised) {
    using exchange::dataLooksLikeATextJSON;
    EXPECT_TRUE(dataLooksLikeATextJSON("{\"4\":[{\"0\":\"x\"}]}"));
    EXPECT_TRUE(dataLooksLikeATextJSON("\xEF\xBB\xBF{\"4\": [{\"0\":\"x\"}]}"));
    EXPECT_FALSE(dataLooksLikeATextJSON("{\"4\":[]}")) << "only one of the two members";
    EXPECT_FALSE(dataLooksLikeATextJSON("{\"0\":\"x\"}"));
    EXPECT_FALSE(dataLooksLikeATextJSON("[{\"4\":[{\"0\":\"x\"}]}]"));
    EXPECT_FALSE(dataLooksLikeATextJSON(""));
    QByteArray cut = "{\"4\":[{\"0\":\"x\"}";
    cut.append(QByteArray(4096 - cut.size() - 1, ' ')).append("\xC3\xA9");
    EXPECT_FALSE(dataLooksLikeATextJSON(cut)) << "the window ends inside a character";
}

}  // namespace
