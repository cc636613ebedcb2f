#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../common/LogCapture.h"
#include "LibraryFixture.h"
#include "quillmate/quillmate.h"
#include "context/QuillmateListings.h"
#include "context/QuillmateListingsSupport.h"
#include "context/QuillmateRecordQueries.h"
#include "search/QuillmateSearch.h"

namespace quillmate::test {
namespace {

using ::testing::ElementsAre;

const std::string local_set = fixture_uuid('0', 1);
const std::string personal_set = fixture_uuid('0', 2);
const std::string team_set = fixture_uuid('0', 3);
const std::string other_synced_set = fixture_uuid('0', 4);
const std::string deleted_set = fixture_uuid('0', 5);

std::vector<FixtureRule> numbered_rules(int count, int deleted = 0) {
    std::vector<FixtureRule> rules;
    for (int i = 0; i < count; ++i)
        rules.push_back({fmt::format("r{:02d}", i), "text", static_cast<double>(i), i < deleted});
    return rules;
}

class ListingsTest : public LibraryTest {};

TEST_F(ListingsTest, SetListGroupsLocalPersonalAndTeamSets) {
    save_library({{local_set, "Local", 1, true, false, numbered_rules(1)},
                  {personal_set, "Personal", 2, false, false, numbered_rules(2)},
                  {team_set, "Team", 3, false, false, numbered_rules(3)},
                  {other_synced_set, "Elsewhere", 4, false, false, {}}});
    add_synced_directory(QuillmateDirectoryKind::team_synced_directories, "B team", {team_set});
    add_synced_directory(QuillmateDirectoryKind::team_synced_directories, "A team",
                         {team_set, other_synced_set});
    add_synced_directory(QuillmateDirectoryKind::team_synced_directories, "C empty", {});
    add_synced_directory(QuillmateDirectoryKind::personal_synced_directories, "Mine",
                         {other_synced_set});

    const boost::json::value list = parse(get_all_quillmate_sets("", false));
    const auto& object = list.as_object();
    ASSERT_EQ(object.size(), 3u);
    EXPECT_EQ(object.begin()->key(), "local_sets");
    EXPECT_THAT(set_names(object.at("local_sets")), ElementsAre("Local"));
    EXPECT_THAT(set_names(object.at("personal_sets")), ElementsAre("Personal"));

    // One entry per team directory, ordered by label; a set named by two
    // team directories is in both, in full.
    const auto& teams = object.at("team_sets").as_array();
    ASSERT_EQ(teams.size(), 3u);
    EXPECT_EQ(teams[0].at("label"), "A team");
    EXPECT_THAT(set_names(teams[0].at("sets")), ElementsAre("Team", "Elsewhere"));
    EXPECT_EQ(teams[1].at("label"), "B team");
    EXPECT_THAT(set_names(teams[1].at("sets")), ElementsAre("Team"));
    EXPECT_EQ(teams[1].at("sets").at(0).at("rules_count"), 3);
    EXPECT_EQ(teams[2].at("label"), "C empty");
    EXPECT_TRUE(teams[2].at("sets").as_array().empty());
    std::vector<std::string> keys;
    for (const auto& member : teams[0].as_object())
        keys.emplace_back(member.key());
    EXPECT_THAT(keys,
                ElementsAre("uuid", "timestamp", "label", "synced_dir", "synced_dir_mode", "sets"));
    EXPECT_EQ(teams[0].at("synced_dir_mode"), "r");
    EXPECT_EQ(teams[0].at("synced_dir"), "/synced/A team");
}

TEST_F(ListingsTest, EmptyLibraryStillListsEveryTeamDirectory) {
    init();
    add_synced_directory(QuillmateDirectoryKind::team_synced_directories, "Only", {});
    EXPECT_EQ(get_all_quillmate_sets("", true).substr(0, 38),
              R"({"local_sets":[],"personal_sets":[],"t)");
    const boost::json::value list = parse(get_all_quillmate_sets("", true));
    EXPECT_EQ(list.at("team_sets").as_array().size(), 1u);
}

TEST_F(ListingsTest, ScratchCountsFollowIncludeDeleted) {
    save_library({{local_set, "Ten", 1, true, false, numbered_rules(10, 3)},
                  {deleted_set, "Gone", 2, true, true, numbered_rules(4)}});

    const boost::json::value live = parse(get_all_quillmate_sets("", false));
    const auto& live_sets = live.at("local_sets").as_array();
    ASSERT_EQ(live_sets.size(), 1u);
    EXPECT_EQ(live_sets[0].at("rules_count"), 7);
    EXPECT_EQ(live_sets[0].at("deleted_rules_count"), 3);

    const boost::json::value all = parse(get_all_quillmate_sets("", true));
    const auto& all_sets = all.at("local_sets").as_array();
    ASSERT_EQ(all_sets.size(), 2u);
    EXPECT_EQ(all_sets[0].at("rules_count"), 10);
    EXPECT_EQ(all_sets[0].at("deleted_rules_count"), 3);
    // Every rule of a deleted set counts as deleted.
    EXPECT_EQ(all_sets[1].at("name"), "Gone");
    EXPECT_EQ(all_sets[1].at("rules_count"), 4);
    EXPECT_EQ(all_sets[1].at("deleted_rules_count"), 4);

    EXPECT_EQ(count_quillmate_sets(false), 1);
    EXPECT_EQ(count_quillmate_sets(true), 2);
    EXPECT_EQ(count_quillmate_set_rules("", local_set, false), 7);
    EXPECT_EQ(count_quillmate_set_rules("", local_set, true), 10);
    EXPECT_EQ(count_quillmate_set_rules("", deleted_set, false), 0);
    EXPECT_EQ(count_quillmate_set_rules("", fixture_uuid('0', 99), true), 0);
    EXPECT_EQ(count_quillmate_set_rules("", "nope", true), 0);
}

TEST_F(ListingsTest, PageBoundsAreCutToTheList) {
    save_library({{local_set, "Twelve", 1, true, false, numbered_rules(12)}});
    struct Case {
        std::int32_t from;
        std::int32_t to;
        std::size_t count;
        std::string first;
    };
    const Case cases[] = {
        {0, 1000, 12, "r00"}, {0, 1, 1, "r00"}, {5, 2, 0, ""},   {3, 5, 2, "r03"},
        {11, 12, 1, "r11"},   {12, 20, 0, ""},  {40, 50, 0, ""}, {4, 4, 0, ""},
    };
    for (const Case& c : cases) {
        const auto page =
            abbreviations(get_all_quillmate_set_rules("", local_set, false, c.from, c.to));
        EXPECT_EQ(page.size(), c.count) << c.from << ".." << c.to;
        if (c.count > 0 && !page.empty()) {
            EXPECT_EQ(page.front(), c.first) << c.from << ".." << c.to;
        }
    }
}

// The compact page holds the same rules, in the same order, with every
// member of the full page but the set UUID, the effective abbreviation and
// the states; deleted rules count only when asked for.
TEST_F(ListingsTest, CompactPageIsTheFullPageWithoutWhatTheClientKnows) {
    save_library({{local_set, "Twelve", 1, true, false, numbered_rules(12, 4)}});
    struct Case {
        bool include_deleted;
        std::int32_t from;
        std::int32_t to;
    };
    const Case cases[] = {{false, 0, 1000}, {false, 3, 5}, {true, 0, 12},
                          {true, 2, 9},     {false, 7, 20}, {false, 6, 2}};
    for (const Case& c : cases) {
        boost::json::value full = parse(
            get_all_quillmate_set_rules("", local_set, c.include_deleted, c.from, c.to));
        for (boost::json::value& rule : full.as_array()) {
            rule.as_object().erase("set_uuid");
            rule.as_object().erase("effective_abbreviation");
            rule.as_object().erase("states");
        }
        EXPECT_EQ(parse(get_all_quillmate_set_rules_compact(local_set, c.include_deleted, c.from,
                                                            c.to)),
                  full)
            << c.include_deleted << " " << c.from << ".." << c.to;
    }
    EXPECT_EQ(get_all_quillmate_set_rules_compact(local_set, false, -1, 3),
              "rule index -1 is negative");
    EXPECT_EQ(get_all_quillmate_set_rules_compact("xyz", false, 0, 3), "set UUID xyz is malformed");
    EXPECT_EQ(get_all_quillmate_set_rules_compact(fixture_uuid('0', 77), false, 0, 3), "[]");
}

// Pages found from the grouping's counts of undeleted rules: every window
// of a set whose deleted rules lie between its live ones, of a set after
// other sets in the grouping and of a deleted set, page for page the same
// rules as the full listing.
TEST_F(ListingsTest, CompactPagesOfEveryWindowMatchTheFullListing) {
    std::vector<FixtureRule> scattered;
    for (int i = 0; i < 14; ++i)
        scattered.push_back({fmt::format("s{:02d}", i), "text", static_cast<double>(i),
                             i % 3 == 1 || i == 13});
    save_library({{local_set, "Twelve", 1, true, false, numbered_rules(12, 4)},
                  {personal_set, "Scattered", 2, true, false, scattered},
                  {deleted_set, "Gone", 3, true, true, numbered_rules(5)}});
    for (const std::string& set : {local_set, personal_set, deleted_set}) {
        for (const bool include_deleted : {false, true}) {
            for (std::int32_t from = 0; from <= 15; ++from) {
                for (std::int32_t to = from; to <= 16; ++to) {
                    const std::vector<std::string> full = abbreviations(
                        get_all_quillmate_set_rules("", set, include_deleted, from, to));
                    EXPECT_EQ(abbreviations(get_all_quillmate_set_rules_compact(
                                  set, include_deleted, from, to)),
                              full)
                        << set << " " << include_deleted << " " << from << ".." << to;
                }
            }
        }
    }
    EXPECT_EQ(count_quillmate_set_rules("", personal_set, false), 9);
    EXPECT_EQ(count_quillmate_set_rules("", personal_set, true), 14);
}

// The compact page's texts read back as the full page's.
TEST_F(ListingsTest, CompactPageWritesTextsAsTheFullPageDoes) {
    // Texts that need escapes (written here as the document gives them),
    // characters beyond ASCII, control characters, ranks that are no whole
    // numbers, and a content that is written in Base64.
    save_library({{local_set,
                   "Odd",
                   2,
                   true,
                   false,
                   {{R"(q\"uo\\te)",
                     R"(line\nnext\ttab \"x\" \u0001 \u007f caf)"
                     "\xc3\xa9",
                     -2.5},
                    {"\xc3\xa9t\xc3\xa9", "\xe2\x98\x83 snow", 1e-7},
                    {"pic", "AAECAw==", 3.0, false, "image/png", true}}}});
    boost::json::value odd_full = parse(get_all_quillmate_set_rules("", local_set, false, 0, 10));
    ASSERT_EQ(odd_full.as_array().size(), 3u);
    for (boost::json::value& rule : odd_full.as_array()) {
        rule.as_object().erase("set_uuid");
        rule.as_object().erase("effective_abbreviation");
        rule.as_object().erase("states");
    }
    EXPECT_EQ(parse(get_all_quillmate_set_rules_compact(local_set, false, 0, 10)), odd_full);
}

// A page carries the expansions a client holds its rules with; a longer one
// (a rule of 20 MB held every start for seconds) is named by its digest only
// and read when asked for, here through the rule's details.
TEST_F(ListingsTest, CompactPageNamesAnExpansionTooLongToListByItsDigestOnly) {
    constexpr std::size_t limit = 256 * 1024;
    save_library({{local_set,
                   "Long",
                   1,
                   true,
                   false,
                   {{"a-short", "short", 1.0},
                    {"b-at-limit", std::string(limit, 'a'), 2.0},
                    {"c-over-limit", std::string(limit + 1, 'b'), 3.0}}}});
    const boost::json::value full = parse(get_all_quillmate_set_rules("", local_set, false, 0, 10));
    const boost::json::value compact = parse(get_all_quillmate_set_rules_compact(local_set, false, 0, 10));
    ASSERT_EQ(compact.as_array().size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& rule = compact.at(i).as_object();
        EXPECT_EQ(rule.at("expansion_sha"), full.at(i).at("expansion_sha"));
        EXPECT_EQ(rule.contains("expansion"), i < 2) << rule.at("abbreviation");
        EXPECT_EQ(rule.contains("expansion_encoding"), i < 2) << rule.at("abbreviation");
    }
    EXPECT_EQ(compact.at(1).at("expansion").as_string().size(), limit);
    const std::string uuid(compact.at(2).at("uuid").as_string());
    const boost::json::value details = parse(get_quillmate_rule_details(uuid));
    EXPECT_EQ(details.at("expansion").as_string().size(), limit + 1);
}

// Texts long enough to be looked at a word at a time, with each byte that
// needs a closer look at every place within a word: read back as the full
// page's.
TEST_F(ListingsTest, CompactPageFindsEachEscapeAnywhereInALongText) {
    // As the document gives them.
    const std::string specials[] = {R"(\u0001)", R"(\u001f)", R"(\")", R"(\\)",
                                    R"(\u007f)", "\xc3\xa9",  ","};
    std::vector<FixtureRule> rules;
    for (const std::string& special : specials) {
        for (std::size_t at = 0; at < 9; ++at) {
            const std::string text = std::string(at, 'a') + special + std::string(16 - at, 'b');
            rules.push_back({fmt::format("k{}", rules.size()) + text, text + " 42"});
        }
    }
    save_library({{local_set, "Long", 1, true, false, rules}});
    boost::json::value full = parse(get_all_quillmate_set_rules("", local_set, false, 0, 100));
    ASSERT_EQ(full.as_array().size(), rules.size());
    for (boost::json::value& rule : full.as_array()) {
        rule.as_object().erase("set_uuid");
        rule.as_object().erase("effective_abbreviation");
        rule.as_object().erase("states");
    }
    EXPECT_EQ(parse(get_all_quillmate_set_rules_compact(local_set, false, 0, 100)), full);
}

// Through the C interface a thread's pages are written into the text it
// kept from its last page: each answer holds its own page only, after a
// page written on several threads, a short page, a refusal and a buffer
// too small for the page.
TEST_F(ListingsTest, EachCompactPageThroughTheInterfaceHoldsOnlyItsOwnText) {
    save_library({{local_set, "Many", 1, true, false, numbered_rules(1500, 3)}});
    struct Case {
        std::string set;
        std::int32_t from;
        std::int32_t to;
    };
    const Case cases[] = {{local_set, 0, 1500}, {local_set, 2, 5},    {local_set, 0, 1500},
                          {"malformed", 0, 3},  {local_set, 1496, 1500}, {local_set, 7, 7}};
    std::vector<char> buffer(1 << 20);
    for (const Case& c : cases) {
        const std::string expected = get_all_quillmate_set_rules_compact(c.set, false, c.from, c.to);
        const std::size_t needed = ::get_all_quillmate_set_rules_compact(
            c.set.c_str(), false, c.from, c.to, buffer.data(), 2);
        ASSERT_EQ(needed, expected.size() + 1) << c.set << " " << c.from << ".." << c.to;
        ASSERT_EQ(::get_all_quillmate_set_rules_compact(c.set.c_str(), false, c.from, c.to,
                                                        buffer.data(), buffer.size()),
                  needed);
        EXPECT_EQ(std::string(buffer.data()), expected) << c.set << " " << c.from << ".." << c.to;
    }
}

TEST_F(ListingsTest, NegativeIndexesAreRefused) {
    save_library({{local_set, "Twelve", 1, true, false, numbered_rules(12)}});
    EXPECT_EQ(get_all_quillmate_set_rules("", local_set, false, -4, 3),
              "rule index -4 is negative");
    EXPECT_EQ(get_all_quillmate_set_rules("", local_set, false, 0, -1),
              "rule index -1 is negative");
    const QuillmateUUID search = *create_search_context(context().model, "r0", "");
    EXPECT_EQ(get_all_quillmate_set_rules_flat(uuid_to_string(search), false, -1, 3),
              "rule index -1 is negative");
    EXPECT_EQ(internal::page_bounds(5, -3, 2).first, 0u);
}

TEST_F(ListingsTest, RulesOfEqualRankAreOrderedCaselessly) {
    save_library({{local_set,
                   "Fruit",
                   1,
                   true,
                   false,
                   {{"cherry", "c"}, {"Banana", "b"}, {"apple", "a"}, {"zero", "z", 0.0}}}});
    EXPECT_THAT(abbreviations(get_all_quillmate_set_rules("", local_set, false, 0, 10)),
                ElementsAre("zero", "apple", "Banana", "cherry"));
}

TEST_F(ListingsTest, SetUuidForms) {
    save_library({{local_set, "One", 1, true, false, numbered_rules(2)}});
    std::string upper = local_set;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(abbreviations(get_all_quillmate_set_rules("", upper, false, 0, 10)).size(), 2u);
    EXPECT_EQ(get_all_quillmate_set_rules("", "", false, 0, 10), "[]");
    EXPECT_EQ(get_all_quillmate_set_rules("", "xyz", false, 0, 10), "set UUID xyz is malformed");
    EXPECT_EQ(get_all_quillmate_set_rules(fixture_uuid('9', 1), "", false, 0, 10),
              "set UUID  is malformed");
    EXPECT_EQ(get_all_quillmate_set_rules("", fixture_uuid('0', 77), false, 0, 10), "[]");
}

TEST_F(ListingsTest, ListingsRestrictedToARegularSearch) {
    save_library({{local_set, "Fruit", 1, true, false, {{"apple", "red"}, {"pear", "green"}}},
                  {personal_set, "Tools", 2, false, false, {{"hammer", "nail"}}},
                  {team_set, "Pets", 3, false, false, {{"applecat", "meow"}}}});
    const QuillmateUUID search = *create_search_context(context().model, "apple", "");
    const std::string uuid = uuid_to_string(search);

    const boost::json::value list = parse(get_all_quillmate_sets(uuid, false));
    EXPECT_THAT(set_names(list.at("local_sets")), ElementsAre("Fruit"));
    EXPECT_THAT(set_names(list.at("personal_sets")), ElementsAre("Pets"));
    EXPECT_EQ(list.at("local_sets").at(0).at("rules_count"), 1);

    EXPECT_THAT(abbreviations(get_all_quillmate_set_rules(uuid, local_set, false, 0, 10)),
                ElementsAre("apple"));
    EXPECT_EQ(get_all_quillmate_set_rules(uuid, personal_set, false, 0, 10), "[]");
    EXPECT_EQ(count_quillmate_set_rules(uuid, local_set, true), 1);

    const boost::json::value flat = parse(get_all_quillmate_set_rules_flat(uuid, false, 0, 10));
    ASSERT_EQ(flat.as_array().size(), 2u);
    for (const auto& rule : flat.as_array()) {
        const std::string set_uuid(rule.at("set_uuid").as_string());
        EXPECT_EQ(rule.at("set_name"), set_uuid == local_set ? "Fruit" : "Pets");
    }
    EXPECT_EQ(get_all_quillmate_set_rules_flat("bad", false, 0, 10), "[]");
}

TEST_F(ListingsTest, UnknownSearchFallsBackToTheWholeModelWithAWarning) {
    save_library({{local_set, "Fruit", 1, true, false, {{"apple", "red"}, {"pear", "green"}}}});
    const std::string unknown = fixture_uuid('9', 9);
    LogCapture log;
    EXPECT_EQ(abbreviations(get_all_quillmate_set_rules(unknown, local_set, false, 0, 10)).size(),
              2u);
    EXPECT_EQ(log.count("QuillmateSearchContext " + unknown + " not found"), 1u);
    const boost::json::value flat = parse(get_all_quillmate_set_rules_flat(unknown, false, 0, 10));
    EXPECT_EQ(flat.as_array().size(), 2u);
}

TEST_F(ListingsTest, NotInitialised) {
    EXPECT_EQ(count_quillmate_sets(true), -1);
    EXPECT_EQ(count_quillmate_set_rules("", local_set, true), -1);
    EXPECT_EQ(get_all_quillmate_sets("", true), "QuillmateCore not initialized");
    EXPECT_EQ(get_all_quillmate_set_rules("", local_set, true, 0, 1),
              "QuillmateCore not initialized");
    EXPECT_EQ(get_all_quillmate_set_rules_flat("", true, 0, 1), "QuillmateCore not initialized");
}

}  // namespace
}  // namespace quillmate::test
