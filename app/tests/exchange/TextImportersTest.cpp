// The readers of tab-separated text, the own CSV, ".auto" lists and picture
// folders, and the case and whole-word words they share.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include "exchange/TextImporters.h"
#include "exchange/foreign/TextExpanderTranslation.h"
#include "setlist/SetListTestSupport.h"

namespace {

using namespace exchange;

struct RuleView {
    QString abbreviation, expansion;
    int caseMode;
    bool wholeWord;
    QString comment;
};

RuleView view(const AbbreviationPtr& rule) {
    return {rule->abbreviation(), rule->expansionString(), rule->manualCaseMeaning(), rule->manualWholeWord(),
            rule->comment().value_or(QString())};
}

class TextImportersTest : public ::testing::Test {
  protected:
    void SetUp() override { RuleModelServices::install(setlist_test::testIdentities()); }
    void TearDown() override {
        setTextExpanderCSVSeam({});
        RuleModelServices::install({});
    }
    QString write(const QString& name, const QByteArray& bytes) {
        const QString path = dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }
    QTemporaryDir dir;
};

TEST_F(TextImportersTest, CaseAndWholeWordWords) {
    const std::pair<const char*, int> cases[] = {{"xAPPLYx", 2}, {"match ignore", 0}, {"Ignore", 1},
                                                 {"", 7},        {"other", 7}};
    for (const auto& [text, mode] : cases) {
        EXPECT_EQ(caseModeFromString(QString::fromUtf8(text), 7), mode) << text;
    }
    const std::tuple<const char*, bool, bool> words[] = {
        {"part word", true, false}, {"WHOLE", false, true}, {"word", false, true},
        {"1", false, true},         {" 1", false, false},   {"0", true, false},
        {"", true, true},
    };
    for (const auto& [text, fallback, expected] : words) {
        EXPECT_EQ(wholeWordFromString(QString::fromUtf8(text), fallback), expected) << text;
    }
}

TEST_F(TextImportersTest, TextLinesDirectivesColumnsAndTokens) {
    const QString text = QStringLiteral(
        "a\tx\ty\r\n"              // no tab token: everything after the first tab
        "\t+first note\n"          // describes the rule above
        "newline=<n>\r"
        "b\tone<n>two\n"
        "tab=<t>\n"
        "c\tp<t>q\tignore\n"       // three columns: case and whole word from column 3
        "d\tz\tapply\twhole\tmore\n"
        "case=ignore\n"
        "word=whole\n"
        "e\tdefaults\n"
        "return=none\n"
        "newline=\n"
        "f\tkeep<n>\n"
        "\t\n"                     // nothing: skipped
        "\tonly expansion\n"
        "comment line\n");
    const QList<AbbreviationPtr> rules = rulesFromText(text);
    ASSERT_EQ(rules.size(), 7);
    const RuleView expected[] = {
        {"a", "x\ty", 0, false, "first note"},
        {"b", "one\ntwo", 0, false, ""},
        {"c", "p\tq", 1, false, ""},
        {"d", "z", 2, true, ""},
        {"e", "defaults", 1, true, ""},
        {"f", "keep<n>", 1, true, ""},
        {"", "only expansion", 1, true, ""},
    };
    for (int i = 0; i < 7; ++i) {
        const RuleView got = view(rules[i]);
        EXPECT_EQ(got.abbreviation, expected[i].abbreviation) << i;
        EXPECT_EQ(got.expansion, expected[i].expansion) << i;
        EXPECT_EQ(got.caseMode, expected[i].caseMode) << i;
        EXPECT_EQ(got.wholeWord, expected[i].wholeWord) << i;
        EXPECT_EQ(got.comment, expected[i].comment) << i;
    }
    // A continuation before any rule does nothing.
    EXPECT_TRUE(rulesFromText("\t+lonely\n").isEmpty());
}

TEST_F(TextImportersTest, CSVRecordsFieldsAndSeparators) {
    const QString text = QStringLiteral("a,\"line\nbreak \"\"quoted\"\"\",ignore\n"
                                        "b,plain,match,part,note,extra\n"
                                        "c,x\"y,whole\n"
                                        "single\n"
                                        "\n");
    const CSVRules read = rulesFromCSV(text, "f.csv");
    ASSERT_TRUE(read.error.isEmpty());
    ASSERT_EQ(read.rules.size(), 3);
    EXPECT_EQ(read.rules[0]->expansionString(), "line\nbreak \"quoted\"");
    EXPECT_EQ(read.rules[0]->manualCaseMeaning(), 1);
    EXPECT_EQ(read.rules[1]->manualCaseMeaning(), 0);
    EXPECT_FALSE(read.rules[1]->manualWholeWord());
    EXPECT_EQ(read.rules[1]->comment().value_or(QString()), "note");
    EXPECT_EQ(read.rules[2]->expansionString(), "x\"y");
    EXPECT_TRUE(read.rules[2]->manualWholeWord());

    EXPECT_EQ(csvSeparator("abbr;exp;case\na;b;c\nd;e;f\n"), QLatin1Char(';'));
    EXPECT_EQ(csvSeparator("a;b;c\n"), QLatin1Char(','));
    EXPECT_EQ(csvSeparator("h\na,b\n\nc;d;e\n"), QLatin1Char(','));

    // A trailing separator makes no empty field.
    CSVReader reader(QStringLiteral("a,b,\nc"), QLatin1Char(','));
    EXPECT_EQ(reader.nextRecord(), (QStringList{"a", "b"}));
    EXPECT_EQ(reader.nextRecord(), (QStringList{"c"}));
    EXPECT_FALSE(reader.nextRecord().has_value());
}

TEST_F(TextImportersTest, AnUnterminatedQuoteFailsTheFileNamingItsLine) {
    const QString path = write("broken.csv-rep", "a,b\nc,d\ne,\"never closed\nf,g\n");
    const ImportedSets read = importCSVFile(path);
    EXPECT_TRUE(read.failed());
    EXPECT_TRUE(read.sets.empty());
    EXPECT_TRUE(read.error.contains("line 3")) << read.error.toStdString();
    EXPECT_TRUE(rulesFromCSV("a,\"", "x").error.contains("line 1"));
}

TEST_F(TextImportersTest, TextExpanderFormIsAskedOnlyWhenEveryRecordHasThreeFields) {
    int asked = 0;
    TextExpanderCSVSeam seam;
    seam.expansionContainsMarker = [](const QString& text) { return text.contains("%clipboard"); };
    seam.askToTranslate = [&asked](const QString&) { ++asked; return true; };
    seam.translate = [](const QString& text) { return QString(text).replace("%clipboard", "{clipboard}"); };
    setTextExpanderCSVSeam(seam);
    const CSVRules translated = rulesFromCSV("a,b,Label\nc,%clipboard,\"\"\n", "te.csv");
    EXPECT_EQ(asked, 1);
    ASSERT_EQ(translated.rules.size(), 2);
    EXPECT_EQ(translated.rules[0]->comment().value_or(QString()), "Label");
    EXPECT_EQ(translated.rules[1]->expansionString(), "{clipboard}");
    rulesFromCSV("a,b,Label\nc,d\n", "mixed.csv");
    EXPECT_EQ(asked, 1);
}

TEST_F(TextImportersTest, TextExpanderExportsTranslateTheirQuotedContent) {
    TextExpanderCSVSeam seam;
    seam.expansionContainsMarker = [](const QString& text) { return foreign::expansionContainsTEMarker(text); };
    seam.askToTranslate = [](const QString&) { return true; };
    seam.translate = [](const QString& text) { return foreign::translateTEText(text); };
    setTextExpanderCSVSeam(seam);
    const CSVRules read =
        rulesFromCSV("sig,\"Best, %Y\",label\n\"multi\",\"a\nb\"\"c\",\"\"\r\n", "Group.csv");
    ASSERT_TRUE(read.error.isEmpty()) << read.error.toStdString();
    ASSERT_EQ(read.rules.size(), 2);
    EXPECT_EQ(read.rules[0]->expansionString(), "Best, {YYYY}");
    EXPECT_EQ(read.rules[0]->comment().value_or(QString()), "label");
    EXPECT_EQ(read.rules[1]->abbreviation(), "multi");
    EXPECT_EQ(read.rules[1]->expansionString(), "a\nb\"c");
}

TEST_F(TextImportersTest, AutoListsByByteOrderAndLineEnds) {
    auto utf16 = [](const QString& text, bool little) {
        QByteArray bytes = little ? QByteArray("\xFF\xFE") : QByteArray("\xFE\xFF");
        for (const QChar c : text) {
            const char hi = static_cast<char>(c.unicode() >> 8), lo = static_cast<char>(c.unicode() & 0xFF);
            bytes.append(little ? lo : hi);
            bytes.append(little ? hi : lo);
        }
        return bytes;
    };
    for (const bool little : {true, false}) {
        for (const char* end : {"\r\n", "\r", "\n"}) {
            const QString text = QStringLiteral("teh\tthe%1adn\tand\tmatch\t0%1x\ty\tignore\t1%1\t%1lone")
                                     .arg(QString::fromLatin1(end));
            const std::optional<QList<AbbreviationPtr>> rules = rulesFromAutoData(utf16(text, little));
            ASSERT_TRUE(rules.has_value());
            ASSERT_EQ(rules->size(), 3) << end;
            EXPECT_EQ(view((*rules)[0]).caseMode, 2);
            EXPECT_TRUE(view((*rules)[0]).wholeWord);
            EXPECT_EQ(view((*rules)[1]).caseMode, 0);
            EXPECT_FALSE(view((*rules)[1]).wholeWord);
            EXPECT_EQ(view((*rules)[2]).caseMode, 1);
            EXPECT_TRUE(view((*rules)[2]).wholeWord);
        }
    }
    EXPECT_FALSE(rulesFromAutoData(QByteArray()).has_value());
}

TEST_F(TextImportersTest, APictureFolderTakesItsOwnPicturesOnly) {
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(QDir(dir.path()).mkpath("Pics/sub"));
    ASSERT_TRUE(image.save(dir.filePath("Pics/Logo.PNG"), "PNG"));
    ASSERT_TRUE(image.save(dir.filePath("Pics/sub/inner.png"), "PNG"));
    write("Pics/notes.txt", "text");
    write("Pics/broken.jpg", "not a picture");
    const ImportedSets read = importPictureFolder(dir.filePath("Pics"));
    ASSERT_EQ(read.sets.size(), 1u);
    const AbbreviationSet& set = *read.sets.front();
    EXPECT_EQ(set.visibleName(), "Pics");
    ASSERT_EQ(set.count(), 1);
    const AbbreviationPtr rule = set.list().first();
    EXPECT_EQ(rule->abbreviation(), "Logo");
    EXPECT_EQ(rule->expansionType(), Abbreviation::PictureType);
    EXPECT_EQ(rule->manualCaseMeaning(), 1);
    // An empty folder still makes its set.
    ASSERT_TRUE(QDir(dir.path()).mkpath("Empty"));
    EXPECT_EQ(importPictureFolder(dir.filePath("Empty")).sets.size(), 1u);
}

}  // namespace
