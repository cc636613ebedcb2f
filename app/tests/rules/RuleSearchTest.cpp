#include <gtest/gtest.h>

#include <QtAlgorithms>

#include "RulesTestSupport.h"
#include "foundation/LWDefaults.h"
#include "foundation/text/TextCase.h"
#include "model/QuickSearchMatch.h"

namespace {

using namespace rules_test;

constexpr int caseInsensitive = 3;            // case-insensitive, literal
constexpr int caseAndDiacritics = 131;        // and diacritic-insensitive

TEST(RuleSearchTest, WordRelevance) {
    const struct {
        const char* word;
        const char* text;
        int options;
        double relevance;
    } cases[] = {
        {"mail", "mail", caseInsensitive, 6.7},
        {"ma", "my mail", caseInsensitive, 2.0 / 7.0 + 1.0 / 1.6 + 2.0 + 0.3},
        {"MAIL", "e-mail", caseInsensitive, 4.0 / 6.0 + 1.0 / 1.4 + 4.0 + 0.3 + 0.2},
        {"cafe", "Caf\u00E9", caseInsensitive, 0.0},
        {"cafe", "Caf\u00E9", caseAndDiacritics, 1.0 + 1.0 + 4.0 + 0.5 + 0.2},
        {"x", "", caseInsensitive, 0.0},
        {"", "text", caseInsensitive, 0.0},
        {"mail", "my mail", caseInsensitive | 8, 0.0},  // anchored
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(Abbreviation::relevanceOfWordInStringSearchOptions(
                        QString::fromUtf8(c.word), QString::fromUtf8(c.text), c.options),
                    c.relevance, 1e-9)
            << c.word << " in " << c.text;
    }
    EXPECT_NEAR(Abbreviation::relevanceOfWordInStringSearchOptions("ma", "my mail", 3), 3.2107, 1e-4);
}

TEST(RuleSearchTest, CharacterSequenceRelevance) {
    const auto entry = RelevanceQuery::entryForWord;
    EXPECT_NEAR(Abbreviation::relevanceOfCharacterSequenceInString(entry("sg"), "sig"), 0.95, 1e-9);
    EXPECT_EQ(Abbreviation::relevanceOfCharacterSequenceInString(entry("tz"), "sig"), 0.0);
    EXPECT_EQ(Abbreviation::relevanceOfCharacterSequenceInString({"s"}, "sig"), 0.0);
    EXPECT_EQ(Abbreviation::relevanceOfCharacterSequenceInString(entry("gs"), "sig"), 0.0);
    // Word starts count: "ms" in "my sig" gives m at 0 and s at a word start.
    EXPECT_NEAR(Abbreviation::relevanceOfCharacterSequenceInString(entry("ms"), "my sig"),
                0.25 + 0.5 + 1.0 / (3 - 1 + 4) + 0.3, 1e-9);
    EXPECT_NEAR(Abbreviation::relevanceOfCharacterSequenceInString(entry("CE"), "caf\u00E9"),
                0.25 + 0.5 + 1.0 / (3 - 1 + 4), 1e-9);
}

TEST(RuleSearchTest, MatchRelevanceOfRules) {
    RecordingRuleServices services;
    AbbreviationPtr mail = rule("mail", "my mail address");
    AbbreviationPtr noAbbreviation = rule("", "hello world");
    AbbreviationPtr other = rule("xyz", "hello world");
    const QList<QStringList> hel = {RelevanceQuery::entryForWord("hel")};

    // Option 1 alone does not look at the expansion.
    EXPECT_EQ(mail->matchRelevancePhrasesOptions({RelevanceQuery::entryForWord("address")}, {}, 1), 0.0);
    EXPECT_GT(mail->matchRelevancePhrasesOptions({RelevanceQuery::entryForWord("address")}, {}, 3), 0.0);
    // A rule without abbreviation is not put behind.
    EXPECT_NEAR(noAbbreviation->matchRelevancePhrasesOptions(hel, {}, 3) -
                    other->matchRelevancePhrasesOptions(hel, {}, 3),
                1.0, 1e-9);
    // Every word must be found somewhere; every phrase must occur.
    EXPECT_EQ(mail->matchRelevancePhrasesOptions(
                  {RelevanceQuery::entryForWord("mail"), RelevanceQuery::entryForWord("zzz")}, {}, 3),
              0.0);
    EXPECT_GT(mail->matchRelevancePhrasesOptions({}, {"mail address"}, 3), 0.0);
    EXPECT_EQ(mail->matchRelevancePhrasesOptions({}, {"mail adress"}, 3), 0.0);
    // Sequences instead of words.
    EXPECT_GT(mail->matchRelevancePhrasesOptions({RelevanceQuery::entryForWord("ml")}, {}, 1 | 4), 0.0);
    EXPECT_EQ(mail->matchRelevancePhrasesOptions({RelevanceQuery::entryForWord("ml")}, {}, 1), 0.0);
    // The comment counts with the expansion.
    mail->setComment("work inbox");
    EXPECT_GT(mail->matchRelevancePhrasesOptions({RelevanceQuery::entryForWord("inbox")}, {}, 2), 0.0);
    // The prepared query gives the same figure.
    const RelevanceQuery query = RelevanceQuery::fromWordsAndPhrases({"ma", "addr"}, {});
    EXPECT_EQ(mail->matchRelevance(query, 3),
              mail->matchRelevancePhrasesOptions(
                  {RelevanceQuery::entryForWord("ma"), RelevanceQuery::entryForWord("addr")}, {}, 3));
}

TEST(RuleSearchTest, FilterPrefixKeyAndOrder) {
    RecordingRuleServices services;
    AbbreviationPtr cafe = rule("Caf\u00E9", "a place");
    EXPECT_TRUE(cafe->matchesSearchStringExact("cafe", false));
    EXPECT_FALSE(cafe->matchesSearchStringExact("cafe", true));
    EXPECT_TRUE(cafe->matchesSearchStringExact("CAF\u00C9", true));
    EXPECT_TRUE(cafe->matchesSearchStringExact("PLACE", true));
    EXPECT_FALSE(cafe->matchesSearchStringExact("comment", false));
    cafe->setComment("my comment");
    EXPECT_TRUE(cafe->matchesSearchStringExact("comment", false));
    EXPECT_TRUE(cafe->matchesAllSearchWords({"cafe", "place"}));
    EXPECT_FALSE(cafe->matchesAllSearchWords({"cafe", "nowhere"}));
    EXPECT_TRUE(cafe->matchesAllSearchWords({}));
    // Words folded once by the caller match as the words themselves do.
    const QList<QStringList> searches = {{"cafe", "place"}, {"CAF\u00C9"}, {"cafe", "nowhere"}, {"Comment"},
                                         {"pla", "my"},     {"x"},          {}};
    for (const QStringList& words : searches) {
        QStringList folded;
        for (const QString& word : words) {
            folded.append(TextCase::folded(word, true));
        }
        EXPECT_EQ(cafe->matchesAllFoldedSearchWords(folded), cafe->matchesAllSearchWords(words))
            << words.join(' ').toStdString();
    }
    EXPECT_TRUE(cafe->matchesPrefix("cAf"));
    EXPECT_FALSE(cafe->matchesPrefix("af"));

    EXPECT_EQ(cafe->quickSearchKey(), QStringLiteral("Caf\u00E9"));
    const QString key = rule("", "hello")->quickSearchKey();
    EXPECT_TRUE(key.startsWith(QStringLiteral("#-")));
    EXPECT_EQ(key, rule("", "hello")->quickSearchKey());  // stable
    EXPECT_EQ(rule("a b")->quickSearchLeftColumn(), QStringLiteral("a\u02FDb"));

    EXPECT_LT(rule("a9")->compare(*rule("a10")), 0);
    AbbreviationPtr upper = rule("Abc");
    AbbreviationPtr lower = rule("abc");
    upper->setStatus(200);
    lower->setStatus(0);
    EXPECT_GT(upper->compare(*lower), 0);
    EXPECT_LT(lower->compare(*upper), 0);
}

TEST(QuickSearchMatchTest, PictureSizesAndOrder) {
    const struct {
        double w, h, limit, sw, sh;
    } cases[] = {
        {200, 50, 80, 200, 50}, {768, 100, 80, 384, 50}, {100, 400, 80, 20, 80},
        {100, 400, 120, 30, 120}, {384, 80, 80, 384, 80},
    };
    for (const auto& c : cases) {
        const QSizeF size = QuickSearchMatch::scaledPictureSizeWithLimit(QSizeF(c.w, c.h), c.limit);
        EXPECT_DOUBLE_EQ(size.width(), c.sw) << c.w << "x" << c.h;
        EXPECT_DOUBLE_EQ(size.height(), c.sh) << c.w << "x" << c.h;
    }
    EXPECT_TRUE(QuickSearchMatch::scaledPictureSize(std::nullopt).isEmpty());

    RecordingRuleServices services;
    LWDefaults::userDefaults().setDoubleForKey(120.0, QStringLiteral("qsMaxPictureHeight"));
    AbbreviationPtr picture = rule("pic");
    picture->changeExpansionTypeHtml(Abbreviation::PictureType, false);
    QImage image(100, 400, QImage::Format_ARGB32);
    image.fill(Qt::red);
    picture->setPictureWithSavingBlob(image, false);
    QuickSearchMatch pictureMatch(picture, 5.0);
    EXPECT_DOUBLE_EQ(pictureMatch.pictureHeight(), 120.0);
    const std::optional<AttributedString> shown = pictureMatch.attributedStringForPicture();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->length(), 1);
    LWDefaults::userDefaults().setObjectForKey(QVariant(), QStringLiteral("qsMaxPictureHeight"));

    picture->setComment("a red bar");
    QuickSearchMatch commented(picture, 7.0);
    EXPECT_EQ(commented.pictureHeight(), 0.0);
    EXPECT_FALSE(commented.attributedStringForPicture());
    QuickSearchMatch plain(rule("x", "text"), 7.0);
    EXPECT_EQ(plain.pictureHeight(), 0.0);

    QList<QuickSearchMatch> matches{pictureMatch, commented};
    std::sort(matches.begin(), matches.end());
    EXPECT_EQ(matches.first().relevance(), 7.0);
}

}  // namespace
