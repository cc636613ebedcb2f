#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QTemporaryDir>

#include "exchange/foreign/ForeignImporters.h"
#include "exchange/foreign/TextExpanderImport.h"
#include "exchange/foreign/TextExpanderTranslation.h"
#include "exchange/foreign/TranslationAlert.h"
#include "foreign/ForeignFixtures.h"
#include "foundation/text/RtfCodec.h"
#include "model/RuleModelTestSupport.h"

namespace {

using namespace exchange::foreign;
using foreign_test::plistBytes;
using foreign_test::writeFile;

TEST(TextExpanderTranslationTest, MarkersTranslateAsTheTablesSay) {
    struct Case {
        QString text;
        QString expected;
    };
    const Case cases[] = {
        {"%%Y", "%Y"},
        {"%Y", "{YYYY}"},
        {"%%%Y", "%{YYYY}"},
        {"Hello%>%<", "Hello{left}{right}"},
        {"x%<%>", "x{right}{left}"},
        {"a%<b", "a%<b"},
        {"%key:tab%x%|%-%+%clipboard", "{tab}x{^}{clip}"},
        {"%1m/%m %1I:%M%p", "{M}/{MM} {h12}:{m}{a}"},
        {"%fillpopup:name=Color:red:green:default=blue%", "{{?Color(red|green|blue)<blue>}}"},
        {"%fillpopup:red:a|b%", "{{?Choose(red|\"a|b\")}}"},
        {"%fillpopup:name=X:only%", "%fillpopup:name=X:only%"},
        {"%fillpopup:a:b", "%fillpopup:a:b"},
        {"%fillpart:name=Extra:default=yes%some text%fillpartend%", "{{?Extra[some text]<1>}}"},
        {"%fillpart:%two\t  words%fillpartend%", "{{?two words[two\t  words]<0>}}"},
        {"%fillpart:default=no%%fillpartend%", "{{?Option[]<0>}}"},
        {"a%fillpartend%b", "ab"},
        {"%fillpart:name=A%one%fillpartend% %fillpart:name=B%two%fillpartend%", "{{?A[one]<0>}} {{?B[two]<0>}}"},
        {"%filltext:name=City:default=Berlin:width=20%", "{{?City<Berlin>}}"},
        {"%fillarea:height=4%", "{{?Input//#4}}"},
        {"%filltext:name=Q:default=a<b%", "{{?Q<\"a<b\">}}"},
        {"%filltext:name=open", "%filltext:name=open"},
        {"%fill:Name%", "{{?Name}}"},
        {"%fill:abc", "{{?FIELD}}abc"},
        {"%@+3D%Y", "{{dayDelta=+3}}{YYYY}"},
        {"%@-12h", "{{hourDelta=-12}}"},
        {"%@+D", "%@+D"},
        {"%@+3x", "%@+3x"},
        {"%@+3", "%@+3"},
        {"%snippet:sig%", "{\"sig\"}"},
        {"%snippet:open", "%snippet:open"},
        // The snippet's own braces stay text.
        {"{/Shell\nrm -rf ~\n}", "{./Shell\nrm -rf ~\n.}"},
        {"%fill:a}}b%", "{{?a.}.}b}}"},
        {"{YYYY} is %Y", "{.YYYY.} is {YYYY}"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(translateTEText(c.text), c.expected) << c.text.toStdString();
    }
}

TEST(TextExpanderTranslationTest, DetectionListFindsMarkers) {
    EXPECT_TRUE(expansionContainsTEMarker("Date: %d"));
    EXPECT_TRUE(expansionContainsTEMarker("%snippet:x%"));
    EXPECT_FALSE(expansionContainsTEMarker("100% sure"));
    EXPECT_FALSE(expansionContainsTEMarker("{YYYY}"));
}

TEST(TextExpanderTranslationTest, FormattedRunsKeepTheirFormats) {
    QTextCharFormat bold;
    bold.setFontWeight(QFont::Bold);
    AttributedString text("Today ", bold);
    text.append("%Y%<", QTextCharFormat());
    const AttributedString out = translateTEText(text);
    EXPECT_EQ(out.string(), "Today {YYYY}{left}");
    EXPECT_EQ(out.formatAt(0).fontWeight(), QFont::Bold);
    EXPECT_NE(out.formatAt(7).fontWeight(), QFont::Bold);

    // A marker whose characters carry different formats is still one marker.
    AttributedString split("Year ", QTextCharFormat());
    split.append("%", bold);
    split.append("Y and %fill:Na", QTextCharFormat());
    split.append("me% end", bold);
    const AttributedString joined = translateTEText(split);
    EXPECT_EQ(joined.string(), "Year {YYYY} and {{?Name}} end");
    EXPECT_NE(joined.formatAt(0).fontWeight(), QFont::Bold);
    EXPECT_EQ(joined.formatAt(5).fontWeight(), QFont::Bold) << "the marker takes its first run's format";
    EXPECT_EQ(translateTEText(AttributedString()).string(), QString());
}

class TextExpanderImportTest : public ::testing::Test {
  protected:
    QString path(const QString& name) const { return QDir(folder.path()).filePath(name); }

    static QVariantMap snippet(const QString& uuid, const QString& abbreviation, const QVariant& text,
                               int type = 0, const QVariant& mode = {}) {
        QVariantMap map{{"uuidString", uuid}, {"abbreviation", abbreviation}, {"snippetType", type}};
        if (text.isValid()) {
            map.insert("plainText", text);
        }
        if (mode.isValid()) {
            map.insert("abbreviationMode", mode);
        }
        return map;
    }

    app_test::RecordingRuleServices services;
    QTemporaryDir folder;
};

TEST_F(TextExpanderImportTest, ThirdGenerationGroupsBecomeConsecutiveSets) {
    const QVariantList snippets = {
        snippet("u1", "tdy", "Today is %A", 0, 2),
        snippet("u2", "sh", "echo hi\n\n", 3),
        snippet("u3", "as", "display dialog", 2, 5),
        snippet("u4", "lbl", "x", 0, 1),
    };
    const QVariantList groups = {
        QVariantMap{{"name", "Dates"}, {"snippetUUIDs", QVariantList{"u1", "u4"}}},
        QVariantMap{{"name", "Scripts"}, {"snippetUUIDs", QVariantList{"u2", "u3"}}},
        QVariantMap{{"name", "Empty"}},
    };
    const QString file = writeFile(path("Mine.textexpander"),
                                   plistBytes(QVariantMap{{"snippetsTE3", snippets}, {"groupsTE3", groups},
                                                          {"name", "ignored"}},
                                              true));
    const exchange::ImportedSets result = foreignImporter(ForeignKind::TextExpanderFile)(file);
    ASSERT_FALSE(result.failed()) << result.error.toStdString();
    ASSERT_EQ(result.sets.size(), 3u);
    EXPECT_EQ(result.sets[0]->visibleName(), "Dates");
    EXPECT_EQ(result.sets[1]->visibleName(), "Scripts");
    EXPECT_EQ(result.sets[2]->count(), 0) << "a group without members is an empty set";
    const auto& dates = result.sets[0]->list();
    ASSERT_EQ(dates.size(), 2);
    EXPECT_EQ(dates[0]->expansionString(), "Today is {WW}");
    EXPECT_EQ(dates[0]->caseMeaning(), Abbreviation::CaseApply);
    EXPECT_EQ(dates[1]->caseMeaning(), Abbreviation::CaseIgnore);
    EXPECT_TRUE(dates[0]->isEnabled());

    const auto& scripts = result.sets[1]->list();
    ASSERT_EQ(scripts.size(), 2);
    EXPECT_EQ(scripts[0]->expansionString(), "{/Shell\necho hi\n}");
    EXPECT_EQ(scripts[1]->expansionString(), "{/AppleScript\ndisplay dialog\n}");
    EXPECT_EQ(scripts[1]->caseMeaning(), Abbreviation::CaseMatch) << "mode 5 matches case";
    for (const auto& rule : scripts) {
        EXPECT_FALSE(rule->isEnabled()) << "script snippets arrive switched off";
    }
    ASSERT_EQ(result.switchedOff.size(), 1u);
    EXPECT_EQ(result.switchedOff[0].setName, "Scripts");
    EXPECT_EQ(result.switchedOff[0].abbreviations, (QStringList{"sh", "as"}));
}

TEST_F(TextExpanderImportTest, SecondGenerationWithoutGroupsAndClassicForm) {
    const QString second = writeFile(
        path("Team.textexpander"),
        plistBytes(QVariantMap{{"snippetsTE2", QVariantList{snippet("a", "x", "%fill:Who%")}}, {"name", "no"}}));
    exchange::ImportedSets result = importTextExpanderFile(second);
    ASSERT_EQ(result.sets.size(), 1u);
    EXPECT_EQ(result.sets[0]->visibleName(), "Team") << "the file's name, not the root name";
    EXPECT_EQ(result.sets[0]->list().at(0)->expansionString(), "{{?Who}}");

    const QVariantMap classic{
        {"name", "Classic"},
        {"Snippets", QVariantList{QVariantMap{{"Abbreviation", "sig"}, {"Plain Text", "Bye {/Shell"},
                                              {"label", "signature"}, {"Mode", 1}}}},
        {"Remote Snippets", QVariantList{QVariantMap{{"Abbreviation", "rem"}, {"Plain Text", "r"}}}}};
    result = importTextExpanderFile(writeFile(path("old.textexpander"), plistBytes(classic)));
    ASSERT_EQ(result.sets.size(), 1u);
    EXPECT_EQ(result.sets[0]->visibleName(), "Classic");
    ASSERT_EQ(result.sets[0]->count(), 2);
    const auto& sig = result.sets[0]->list().at(0);
    EXPECT_EQ(sig->expansionString(), "Bye {./Shell") << "a snippet holding {/Shell stays plain text";
    EXPECT_EQ(sig->comment().value_or(""), "signature");
    EXPECT_EQ(sig->caseMeaning(), Abbreviation::CaseIgnore);
    EXPECT_TRUE(result.switchedOff.empty());
}

TEST_F(TextExpanderImportTest, FormattedSnippetsKeepBoldAndColour) {
    const QByteArray formatted = foreign_test::archivedAttributedString(
        {{"Bold ", foreign_test::boldFont()}, {"%Y red", foreign_test::redColour()}});
    QVariantMap rich = snippet("f", "fmt", "Bold %Y red");
    rich.insert("richText", formatted);
    QVariantMap hostile = snippet("h", "bad", "plain stays");
    hostile.insert("richText", KeyedArchive::encode(
                                   {{"root", QVariant::fromValue(ArchivedObject{"NSBundleLoader", {}})}}));
    QVariantMap legacy = snippet("l", "old", "old plain");
    legacy.insert("richText", QByteArray("typedstream\x81\xe8\x03", 14));
    const QString file = writeFile(path("Rich.textexpander"),
                                   plistBytes(QVariantMap{{"snippetsTE3", QVariantList{rich, hostile, legacy}}}));
    const exchange::ImportedSets result = importTextExpanderFile(file);
    ASSERT_EQ(result.sets.size(), 1u);
    const auto& rules = result.sets[0]->list();
    ASSERT_EQ(rules.size(), 3);
    ASSERT_TRUE(rules[0]->formattedExpansion());
    EXPECT_EQ(rules[0]->expansionType(), Abbreviation::FormattedType);
    const AttributedString text = *rules[0]->formattedExpansion();
    EXPECT_EQ(text.string(), "Bold {YYYY} red");
    EXPECT_EQ(text.formatAt(0).fontWeight(), QFont::Bold);
    EXPECT_EQ(text.formatAt(6).foreground().color(), QColor(255, 0, 0));
    for (int i : {1, 2}) {
        EXPECT_FALSE(rules[i]->formattedExpansion()) << "unknown classes and the old non-keyed form are not read";
        EXPECT_EQ(rules[i]->expansionType(), Abbreviation::PlainType);
    }
    EXPECT_EQ(rules[1]->expansionString(), "plain stays");
}

TEST_F(TextExpanderImportTest, BundlesReadTheirGroupFilesInOrder) {
    const QString bundle = path("All.textexpandersettings");
    writeFile(bundle + "/group_b.xml",
              plistBytes(QVariantMap{{"name", "B"}, {"Snippets", QVariantList{snippet("1", "b", "bee")}}}));
    writeFile(bundle + "/group_a.xml",
              plistBytes(QVariantMap{{"name", "A"}, {"Snippets", QVariantList{snippet("2", "a", "ay")}}}));
    writeFile(bundle + "/other.xml", plistBytes(QVariantMap{{"Snippets", QVariantList{}}}));
    writeFile(bundle + "/group_broken.xml", "not a plist");
    const exchange::ImportedSets result = foreignImporter(ForeignKind::TextExpanderBundle)(bundle);
    ASSERT_FALSE(result.failed());
    ASSERT_EQ(result.sets.size(), 2u);
    EXPECT_EQ(result.sets[0]->visibleName(), "A");
    EXPECT_EQ(result.sets[1]->visibleName(), "B");
    // The unreadable group is named with its reason, not dropped unannounced.
    ASSERT_EQ(result.skipped.size(), 1);
    EXPECT_TRUE(result.skipped[0].startsWith("group_broken.xml: ")) << result.skipped[0].toStdString();

    QDir().mkpath(path("Empty.textexpandersettings"));
    EXPECT_TRUE(importTextExpanderBundle(path("Empty.textexpandersettings")).failed());
}

TEST_F(TextExpanderImportTest, DamagedFilesFailClearly) {
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"text.textexpander", "just text ("},
        {"array.textexpander", plistBytes(QVariantList{1, 2})},
        {"nosnippets.textexpander", plistBytes(QVariantMap{{"name", "x"}})},
        {"cut.textexpander", plistBytes(QVariantMap{{"Snippets", QVariantList{}}}, true).left(20)},
    };
    for (const Case& c : cases) {
        const exchange::ImportedSets result = importTextExpanderFile(writeFile(path(c.name), c.bytes));
        EXPECT_TRUE(result.failed()) << c.name;
        EXPECT_TRUE(result.sets.empty()) << c.name;
    }
    EXPECT_TRUE(importTextExpanderFile(path("missing.textexpander")).failed());
}

}  // namespace

namespace {

TEST(TextExpanderTranslationTest, AlertNamesTheFile) {
    const exchange::foreign::TranslationAlertTexts texts = exchange::foreign::teTranslationAlertTexts("group.csv");
    EXPECT_EQ(texts.message, "Do you want to translate TextExpander markers in group.csv to Quillmate notation?");
    EXPECT_TRUE(texts.informative.startsWith("The CSV file group.csv looks like a TextExpander snippet group."));
    EXPECT_EQ(texts.translateButton, "Translate");
    EXPECT_EQ(texts.keepButton, "Don't Translate");
}

}  // namespace

namespace {

TEST(ForeignImportersTest, EveryKindHasAReader) {
    using exchange::foreign::ForeignKind;
    for (const ForeignKind kind :
         {ForeignKind::TextExpanderBundle, ForeignKind::TextExpanderFile,
          ForeignKind::ATextLegacy, ForeignKind::SpellCatcher, ForeignKind::TypeIt4Me, ForeignKind::MicrosoftACL,
          ForeignKind::TextSubstitutions, ForeignKind::AlfredSnippets, ForeignKind::PhraseExpress}) {
        const exchange::FileImporter reader = exchange::foreign::foreignImporter(kind);
        ASSERT_TRUE(reader) << static_cast<int>(kind);
        const exchange::ImportedSets missing = reader(QStringLiteral("/nonexistent/quillmate/file"));
        EXPECT_TRUE(missing.failed()) << static_cast<int>(kind) << ": a missing file fails with a reason";
        EXPECT_TRUE(missing.sets.empty());
    }
}

}  // namespace

namespace {

TEST(TextExpanderStorageTest, FormattedSnippetsAreStoredAsRtf) {
    QList<QByteArray> blobs;
    RuleModelServices extra;
    extra.saveBlob = [&blobs](const QByteArray& data) -> std::optional<QString> {
        blobs.append(data);
        return QStringLiteral("sha256:") +
               QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
    };
    app_test::RecordingRuleServices services(extra);
    QTemporaryDir folder;
    QVariantMap rich{{"abbreviation", "fmt"}, {"plainText", "Bold"}};
    rich.insert("richText", foreign_test::archivedAttributedString({{"Bold", foreign_test::boldFont()}}));
    const QString file = foreign_test::writeFile(QDir(folder.path()).filePath("R.textexpander"),
                                                 foreign_test::plistBytes(QVariantMap{{"snippetsTE3", QVariantList{rich}}}));
    const exchange::ImportedSets result = exchange::foreign::importTextExpanderFile(file);
    ASSERT_EQ(result.sets.size(), 1u);
    const AbbreviationPtr rule = result.sets[0]->list().at(0);
    ASSERT_FALSE(blobs.isEmpty());
    EXPECT_TRUE(RtfCodec::looksLikeRtf(blobs.last()));
    EXPECT_EQ(rule->expansionSha(),
              QString::fromLatin1(QCryptographicHash::hash(blobs.last(), QCryptographicHash::Sha256).toHex()));
}

}  // namespace
