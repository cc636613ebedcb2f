// The quick search end to end: which records are scored, how they rank,
// calculation results, the listing threshold and cap, and the JSON of hits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../common/LogCapture.h"
#include "SearchTestSupport.h"
#include "lang/QuillmateLangNumberFormat.h"

namespace quillmate::test {
namespace {

std::string str(const boost::json::value& value) {
    return std::string(value.as_string().c_str(), value.as_string().size());
}

std::vector<std::string> keys(const boost::json::object& object) {
    std::vector<std::string> result;
    for (const auto& entry : object) {
        result.emplace_back(entry.key());
    }
    return result;
}

TEST(QuickSearch, BlankTextFindsNothingNotEvenACalculation) {
    QuillmateModel model = new_model();
    add_rule(model, add_set(model, "S"), "a", " ");
    EXPECT_TRUE(quick_search(model, "   ").empty());
    EXPECT_TRUE(quick_search(model, "").empty());
}

TEST(QuickSearch, TextThatIsNoCalculationStaysOutOfTheLog) {
    QuillmateModel model = new_model();
    add_rule(model, add_set(model, "S"), "pin", "my bank");
    for (const std::string text : {"my bank pin 4711", "pin ((", "secretword"}) {
        const LogCapture log;
        quick_search(model, text);
        EXPECT_EQ(log.lines_with("no math expression"), 1u) << log.text();
        EXPECT_FALSE(log.contains(text)) << log.text();
        EXPECT_FALSE(log.contains("4711")) << log.text();
        EXPECT_FALSE(log.contains("secretword")) << log.text();
    }
}

TEST(QuickSearch, CalculationResultsComeFirstInFormatOrder) {
    QuillmateModel model = new_model();
    add_rule(model, add_set(model, "S"), "sum", "2+3 is five");
    const auto hits = quick_search(model, "2+3");

    const QuillmateNumberFormat formats[] = {
        QuillmateNumberFormat::general,     QuillmateNumberFormat::integer,
        QuillmateNumberFormat::fixed2,      QuillmateNumberFormat::fixed3,
        QuillmateNumberFormat::fixed6,      QuillmateNumberFormat::scientific3,
        QuillmateNumberFormat::scientific6, QuillmateNumberFormat::binary,
        QuillmateNumberFormat::hexadecimal, QuillmateNumberFormat::roman,
    };
    ASSERT_EQ(hits.size(), 11u);
    for (std::size_t i = 0; i < 10; ++i) {
        const auto& hit = hits[i].as_object();
        EXPECT_EQ(keys(hit), (std::vector<std::string>{"kind", "title", "score", "text"}));
        EXPECT_EQ(str(hit.at("kind")), "CalculationResult");
        EXPECT_EQ(str(hit.at("title")), to_string(formats[i]));
        EXPECT_EQ(str(hit.at("text")), format_expression_result(5.0, formats[i], {}));
        EXPECT_EQ(hit.at("score").as_double(), 100.0);
    }
    EXPECT_EQ(str(hits[9].at("text")), "V");
    // The rule follows, also at 100: its expansion contains the text.
    EXPECT_EQ(str(hits[10].at("kind")), "QuillmateRule");
    EXPECT_EQ(hits[10].at("score").as_double(), 100.0);

    // Formats without a text add nothing: no Roman numeral for 0.
    EXPECT_EQ(quick_search(model, "2-2").size(), 9u);
}

TEST(QuickSearch, HitsOfEveryKindWithTheirJsonKeys) {
    QuillmateModel model = new_model();
    QuillmateSet& set = add_set(model, "Greetings");
    QuillmateRule& rule = add_rule(model, set, "zeta", "the zeta text");
    rule.extras.set_description(pooled(model, "a description"));
    add_host(model, "zeta host", "Zed", "zed");
    add_variable(model, "zeta", "42");

    const auto hits = quick_search(model, "zeta");
    ASSERT_EQ(hits.size(), 3u);
    // Equal scores keep the order hosts, rules, variables.
    EXPECT_EQ(str(hits[0].at("kind")), "QuillmateHost");
    EXPECT_EQ(str(hits[1].at("kind")), "QuillmateRule");
    EXPECT_EQ(str(hits[2].at("kind")), "QuillmateVariable");

    const auto& host = hits[0].as_object();
    EXPECT_EQ(keys(host),
              (std::vector<std::string>{"kind", "title", "score", "uuid", "timestamp", "text"}));
    EXPECT_EQ(str(host.at("title")), "zed");
    EXPECT_EQ(str(host.at("text")), "Zed");

    const auto& hit = hits[1].as_object();
    EXPECT_EQ(keys(hit),
              (std::vector<std::string>{"kind", "title", "score", "uuid", "timestamp", "set_uuid",
                                        "set_name", "description", "expansion", "expansion_type"}));
    EXPECT_EQ(str(hit.at("uuid")), uuid_text(rule.uuid));
    EXPECT_EQ(str(hit.at("timestamp")), "2024-03-05T14:07:09.042Z");
    EXPECT_EQ(str(hit.at("set_uuid")), uuid_text(set.uuid));
    EXPECT_EQ(str(hit.at("set_name")), "Greetings");
    EXPECT_EQ(str(hit.at("description")), "a description");
    EXPECT_EQ(str(hit.at("expansion")), "the zeta text");
    EXPECT_EQ(str(hit.at("expansion_type")), "text/plain");

    const auto& variable = hits[2].as_object();
    EXPECT_EQ(str(variable.at("title")), "zeta");
    EXPECT_EQ(str(variable.at("text")), "42");
}

TEST(QuickSearch, RanksByScoreAndListsOnlyScoresAboveTen) {
    QuillmateModel model = new_model();
    QuillmateSet& set = add_set(model, "S");
    set.keywords.push_back(pooled(model, "kkkkkkkkkkk"));
    // The query "kkkkkkkkkkk w" (13 bytes) shares only "w" with these texts.
    // In the middle of a long text the best window holds one common byte:
    // (1 - 24/26) * 100 = 7.7, not listed. At the start, the prefix "w"
    // scores (1 - 12/14) * 100 = 14.3.
    const std::string filler(20, 'z');
    add_rule(model, set, "a1", "zz").extras.set_description(pooled(model, filler + "w" + filler));
    add_rule(model, set, "a2", "zz").extras.set_description(pooled(model, "w" + filler + filler));
    // Contained whole: 100.
    add_rule(model, set, "a3", "zz").extras.set_description(pooled(model, "kkkkkkkkkkk w!"));

    const auto hits = quick_search(model, "kkkkkkkkkkk w");
    EXPECT_EQ(titles(hits), (std::vector<std::string>{"a3", "a2"}));
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[1].at("score").as_double(), (1.0 - 12.0 / 14.0) * 100);
}

TEST(QuickSearch, ReturnsTheHundredBest) {
    QuillmateModel model = new_model();
    const QuillmateSet& set = add_set(model, "Many");
    for (int i = 0; i < 150; ++i) {
        add_rule(model, set, "cap" + std::to_string(i), "a capital letter " + std::to_string(i));
    }
    EXPECT_EQ(quick_search(model, "capital").size(), 100u);
    EXPECT_EQ(quick_search(model, "letter 14").size(), 12u);  // 14, 114 and 140-149
}

TEST(QuickSearch, KeywordsChooseTheSets) {
    QuillmateModel model = new_model();
    QuillmateSet& mail = add_set(model, "Mail");
    mail.keywords.push_back(pooled(model, "mail"));
    add_rule(model, mail, "m1", "foo in mail");
    add_rule(model, mail, "m2", "nothing");
    const QuillmateSet& plain = add_set(model, "Plain");
    add_rule(model, plain, "p1", "foo mail");

    // A keyword searches only the sets that have it; the words must occur.
    EXPECT_EQ(titles(quick_search(model, "mail foo")), std::vector<std::string>{"m1"});
    // Without keywords, sets that have keywords are not searched.
    EXPECT_EQ(titles(quick_search(model, "foo")), std::vector<std::string>{"p1"});
    // Ignoring keywords, "mail" is a word and every set is searched.
    auto both = titles(quick_search(model, "mail foo", {"ignore_keywords"}));
    std::sort(both.begin(), both.end());
    EXPECT_EQ(both, (std::vector<std::string>{"m1", "p1"}));
}

TEST(QuickSearch, PhrasesMustOccurInOneTextWordsAnywhere) {
    QuillmateModel model = new_model();
    const QuillmateSet& set = add_set(model, "S");
    add_rule(model, set, "whole", "hello world");
    add_rule(model, set, "split", "world").extras.set_description(pooled(model, "hello"));

    EXPECT_EQ(titles(quick_search(model, R"("hello world")")), std::vector<std::string>{"whole"});
    auto both = titles(quick_search(model, "hello world"));
    std::sort(both.begin(), both.end());
    EXPECT_EQ(both, (std::vector<std::string>{"split", "whole"}));
}

TEST(QuickSearch, OptionsLeaveTextsOut) {
    QuillmateModel model = new_model();
    QuillmateSet& hidden = add_set(model, "Hidden");
    hidden.quicksearch_inclusion_option =
        QuillmateQuickSearchInclusionOption::quicksearch_include_none;
    add_rule(model, hidden, "findme", "findme too");
    add_rule(model, hidden, "other", "x").extras.set_description(pooled(model, "findme here"));
    QuillmateSet& abbreviations = add_set(model, "Abbreviations");
    abbreviations.quicksearch_inclusion_option =
        QuillmateQuickSearchInclusionOption::quicksearch_include_abbreviation;
    add_rule(model, abbreviations, "plain", "findme in the expansion only");

    // Only the description counts in a set that includes nothing.
    EXPECT_EQ(titles(quick_search(model, "findme")), std::vector<std::string>{"other"});

    QuillmateModel second = new_model();
    const QuillmateSet& set = add_set(second, "S");
    add_rule(second, set, "abc", "zzz");
    add_rule(second, set, "zzz", "abc");
    EXPECT_EQ(titles(quick_search(second, "abc", {"ignore_abbreviation"})),
              std::vector<std::string>{"zzz"});
    EXPECT_EQ(titles(quick_search(second, "abc", {"ignore_expansion"})),
              std::vector<std::string>{"abc"});
}

TEST(QuickSearch, DeletedRecordsOnlyWhenAsked) {
    QuillmateModel model = new_model();
    QuillmateSet& set = add_set(model, "S");
    add_rule(model, set, "gone", "x").deleted = true;
    QuillmateSet& deleted_set = add_set(model, "D");
    deleted_set.deleted = true;
    add_rule(model, deleted_set, "gone2", "x");
    add_variable(model, "gone3", "x").deleted = true;

    EXPECT_TRUE(quick_search(model, "gone").empty());
    auto all = titles(quick_search(model, "gone", {"include_deleted"}));
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, (std::vector<std::string>{"gone", "gone2", "gone3"}));
}

TEST(QuickSearch, CaseSensitiveSearchesRespectCase) {
    QuillmateModel model = new_model();
    const QuillmateSet& set = add_set(model, "S");
    add_rule(model, set, "r", "Hello");
    EXPECT_EQ(quick_search(model, "hello").size(), 1u);
    EXPECT_TRUE(quick_search(model, "hello", {"case_sensitive"}).empty());
}

TEST(QuickSearch, RuleWithoutLoadedExpansionIsScoredOnItsOtherTexts) {
    QuillmateModel model = new_model();
    const QuillmateSet& set = add_set(model, "S");
    QuillmateRule& rule = add_rule(model, set, "lost", "not in memory");
    model.expansions.clear();
    LogCapture log;
    const auto hits = quick_search(model, "lost");
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(str(hits[0].at("expansion")), "");
    EXPECT_EQ(log.count("no expansion data for rule " + uuid_text(rule.uuid) +
                        " 2024-03-05T14:07:09.042Z"),
              1u);
}

TEST(QuickSearch, WarmSearchOfALargeLibraryRanksAsTheColdOne) {
    // The cold search reads every expansion one rule after another; the
    // warm one finds them all in the text cache and scores the rules on
    // several threads. Many hits tie, so the order of the met records
    // decides among them.
    clear_search_contexts();
    QuillmateModel model = new_model();
    const QuillmateSet& set = add_set(model, "Many");
    for (int i = 0; i < 9000; ++i) {
        const std::string number = std::to_string(i);
        const std::string text = i % 1000 == 0 ? "order number " + number
                                               : "num" + std::string(i % 4, 'z') + " order " +
                                                     std::string(i % 3, 'y') + number;
        add_rule(model, set, "r" + number, text);
    }
    const auto cold = quick_search(model, "order num");
    const auto warm = quick_search(model, "order num");
    ASSERT_EQ(cold.size(), 100u);
    EXPECT_EQ(titles(warm), titles(cold));
    EXPECT_EQ(warm, cold);
    EXPECT_EQ(cold[0].at("score").as_double(), 100.0);
    EXPECT_LT(cold[99].at("score").as_double(), 100.0);
}

}  // namespace
}  // namespace quillmate::test
