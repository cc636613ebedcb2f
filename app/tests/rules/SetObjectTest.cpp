#include <gtest/gtest.h>

#include "RulesTestSupport.h"

namespace {

using namespace rules_test;

TEST(SetObjectTest, SuggestedFileNames) {
    RecordingRuleServices services;
    auto set = makeSet("Mail");
    const struct {
        QString name;
        QString file;
    } cases[] = {
        {" .My/Set:with~odd\\chars. ", "My-Set-with-odd-chars"},
        {"...", "Set"},
        {"", "Set"},
        {QString(60, QLatin1Char('n')), QString(50, QLatin1Char('n'))},
        {"a. b", "a. b"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(set->suggestedFileName(c.name), c.file) << qPrintable(c.name);
    }
    EXPECT_EQ(set->suggestedFileName(), QStringLiteral("Mail"));
}

TEST(SetObjectTest, CorrectionPurposeIsGuessedOnceFromTheName) {
    RecordingRuleServices services;
    auto corrections = makeSet("Meine kORREKTUREN");
    EXPECT_FALSE(corrections->optionForKey(AbbreviationSet::correctionsKey).isValid());
    EXPECT_TRUE(corrections->containsCorrections());
    EXPECT_EQ(corrections->optionForKey(AbbreviationSet::correctionsKey), QVariant(true));
    EXPECT_EQ(services.takeSaves(), QStringList({"Meine kORREKTUREN:setOption"}));
    EXPECT_EQ(corrections->defaultCaseOptionTag(), 2);
    EXPECT_EQ(corrections->defaultWholeWordOption(), 0);
    EXPECT_EQ(corrections->quickSearchMask(), 0);
    corrections->setQuickSearchMask(2);
    EXPECT_EQ(corrections->quickSearchMask(), 2);

    auto other = makeSet("Mail");
    EXPECT_FALSE(other->containsCorrections());
    EXPECT_EQ(other->optionForKey(AbbreviationSet::correctionsKey), QVariant(false));
    EXPECT_EQ(other->defaultCaseOptionTag(), 1);
    EXPECT_EQ(other->defaultWholeWordOption(), 1);
    EXPECT_EQ(other->quickSearchMask(), 3);
    EXPECT_TRUE(makeSet("Auto-Correction")->containsCorrections());
}

TEST(SetObjectTest, OptionValuesAndTheirDefaults) {
    RecordingRuleServices services;
    auto set = makeSet("Options");
    const struct {
        QVariant stored;
        int tag;
    } cases[] = {{7, 1}, {-1, 1}, {0, 0}, {2, 2}, {QStringLiteral("2"), 2}, {QStringLiteral("x"), 1}};
    for (const auto& c : cases) {
        set->setOptionForKey(c.stored, AbbreviationSet::defaultCaseKey);
        EXPECT_EQ(set->defaultCaseOptionTag(), c.tag) << qPrintable(c.stored.toString());
    }
    EXPECT_TRUE(set->setIsEnabled());
    set->setOptionForKey(QStringLiteral("maybe"), AbbreviationSet::enabledKey);
    EXPECT_TRUE(set->setIsEnabled());
    set->setOptionForKey(false, AbbreviationSet::enabledKey);
    EXPECT_FALSE(set->setIsEnabled());
    EXPECT_FALSE(set->isRegExSet());
    set->setOptionForKey(1, AbbreviationSet::regexKey);
    EXPECT_TRUE(set->isRegExSet());

    EXPECT_TRUE(set->matchesQuickSearchKeywords({}));
    EXPECT_FALSE(set->matchesQuickSearchKeywords({"mail"}));
    set->setQuickSearchKeyword(QStringLiteral("Mail Work"));
    EXPECT_TRUE(set->matchesQuickSearchKeywords({"x", "work"}));
    EXPECT_FALSE(set->matchesQuickSearchKeywords({}));

    // A subscribed set refuses changes of its purpose and defaults.
    set->setOptionForKey(QStringLiteral("https://example.org/set.qmpubset"),
                         AbbreviationSet::subscribeKey);
    EXPECT_TRUE(set->restrictedEditing());
    set->setDefaultCaseOptionTag(0);
    EXPECT_EQ(set->defaultCaseOptionTag(), 1);
}

TEST(SetObjectTest, CleanOptionsDropTheLocalOnes) {
    RecordingRuleServices services;
    auto plain = std::make_shared<AbbreviationSet>();
    plain->setOptionForKeyWithSaving(true, AbbreviationSet::enabledKey, false);
    EXPECT_FALSE(plain->cleanOptions().has_value());

    auto subscribed = makeSet("Shared");
    subscribed->setOptionForKey(QStringLiteral("https://example.org/a"), AbbreviationSet::subscribeKey);
    subscribed->setOptionForKey(QStringLiteral("https://example.org/b"),
                                AbbreviationSet::redirectSubscriptionKey);
    subscribed->setOptionForKey(QStringLiteral("3"), AbbreviationSet::failedSubscriptionChecksKey);
    const std::optional<QVariantMap> cleaned = subscribed->cleanOptions();
    ASSERT_TRUE(cleaned);
    EXPECT_FALSE(cleaned->contains(AbbreviationSet::subscribeKey));
    EXPECT_FALSE(cleaned->contains(AbbreviationSet::failedSubscriptionChecksKey));
    EXPECT_TRUE(cleaned->contains(AbbreviationSet::redirectSubscriptionKey));
    EXPECT_TRUE(cleaned->contains(AbbreviationSet::prefixKey));
    EXPECT_FALSE(subscribed->icon().isNull());
}

TEST(SetObjectTest, PatternTemplatesFromTheNotes) {
    RecordingRuleServices services;
    auto set = makeSet("Patterns");
    set->setNotesData(QByteArray("name=value;\n=starts with equals;\n  spaced name = spaced value ; \n"
                                 "no equals here;\n"));
    EXPECT_EQ(set->patternTemplates(),
              QStringList({"name", "value", "spaced name ", " spaced value "}));
    set->setNotesData(QByteArray("<html><body><p>d=\\d+;</p></body></html>"));
    EXPECT_EQ(set->patternTemplates(), QStringList({"d", "\\d+"}));
    set->setNotesData(std::nullopt);
    EXPECT_TRUE(set->patternTemplates().isEmpty());
}

TEST(SetObjectTest, NamesIdentityAndHeaders) {
    int announcements = 0;
    RuleModelServices extra;
    extra.willChange = [&announcements](const QString&) { ++announcements; };
    RecordingRuleServices services(extra);
    auto set = std::make_shared<AbbreviationSet>();
    EXPECT_EQ(set->visibleName(), QStringLiteral("New Set"));
    EXPECT_EQ(set->rank(), 1.0);
    set->setVisibleName("Work");
    set->setVisibleName("Work");
    EXPECT_EQ(announcements, 1);
    EXPECT_EQ(set->uniqueID(), QStringLiteral("test-1"));
    EXPECT_EQ(set->uniqueID(), QStringLiteral("test-1"));
    auto same = std::make_shared<AbbreviationSet>();
    same->setUniqueID("test-1");
    EXPECT_TRUE(set->isEqual(*same));
    EXPECT_EQ(set->hash(), same->hash());

    AbbreviationHeaderSet& header = AbbreviationHeaderSet::regularExpressionHeaderSet();
    EXPECT_TRUE(header.isHeader());
    EXPECT_FALSE(header.setIsEnabled());
    EXPECT_TRUE(header.isRegExSet());
    EXPECT_EQ(header.visibleName(), QStringLiteral("REGULAR EXPRESSIONS"));
    EXPECT_TRUE(header.icon().isNull());
    EXPECT_TRUE(AbbreviationHeaderSet::abbreviationHeaderSet().visibleName().isEmpty());
}

TEST(SetObjectTest, PrefixChangeRewritesTheRules) {
    RecordingRuleServices services;
    auto set = makeSet("Drafts", ";", ".");
    addRule(*set, ";a.");
    addRule(*set, "b");
    set->setPrefixString(",");
    set->setSuffixString("!");
    EXPECT_EQ(abbreviations(*set), QStringList({",a!", "b"}));  // "b" had neither
    EXPECT_EQ(set->prefixString(), QStringLiteral(","));
    auto bare = std::make_shared<AbbreviationSet>();
    bare->setupPrefixesAndSuffixes();
    EXPECT_EQ(bare->optionForKey(AbbreviationSet::suffixKey), QVariant(QString("")));
}

}  // namespace
