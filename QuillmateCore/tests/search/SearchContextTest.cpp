// Kept searches: creation and its refusals, the ring of four, reading hits,
// the regular search's restricted model and its refresh after a save, and
// the expansion cache filled from the databases.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "SearchTestSupport.h"
#include "db/QuillmateDBSchema.h"

namespace quillmate::test {
namespace {

class SearchContextTest : public DatabaseTest {
  protected:
    void SetUp() override {
        DatabaseTest::SetUp();
        clear_search_contexts();
    }
    void TearDown() override {
        clear_search_contexts();
        DatabaseTest::TearDown();
    }
};

std::vector<std::string> rule_abbreviations(const QuillmateModel& model) {
    std::vector<std::string> result;
    for (const auto& [uuid, rule] : model.rules) {
        result.push_back(rule.abbreviation);
    }
    std::sort(result.begin(), result.end());
    return result;
}

std::shared_ptr<const QuillmateModel> regular(const QuillmateModel& model, std::string_view text,
                                              std::string_view options = "") {
    const auto uuid = create_search_context(model, text, options);
    EXPECT_TRUE(uuid.has_value());
    return uuid ? regular_search_result_model(*uuid) : nullptr;
}

TEST_F(SearchContextTest, RefusedCreationsKeepNothing) {
    const QuillmateModel model = new_model();
    struct Case {
        std::string text, options, logged;
    };
    const Case cases[] = {
        {"\xFF", "", "invalid search text input: invalid UTF8 input encoding"},
        {"a", "\xC3", "invalid search options input JSON: invalid UTF8 input encoding"},
        {"a", "\xEF\xBB\xBF{\"kind\":\"quick\"}",
         "invalid search options input JSON: UTF8 begins with BOM"},
        {"a", "{}", "search options JSON verification failed:\n"},
        {"a", R"({"kind":"quick","options":["fast"]})", "search options JSON verification failed"},
    };
    for (const auto& c : cases) {
        LogCapture log;
        const auto uuid = create_search_context(model, c.text, c.options);
        ASSERT_FALSE(uuid.has_value()) << c.options;
        EXPECT_EQ(uuid.error().message.substr(0, c.logged.size()), c.logged);
        EXPECT_EQ(log.count("error " + c.logged), 1u) << ::testing::PrintToString(log.lines());
    }
}

TEST_F(SearchContextTest, ReadingHitsOfUnknownMalformedAndRegularSearches) {
    QuillmateModel model = new_model();
    add_rule(model, add_set(model, "S"), "abc", "text");
    const auto regular_uuid = create_search_context(model, "abc", "");
    ASSERT_TRUE(regular_uuid);

    LogCapture log;
    EXPECT_EQ(get_search_result("abc", ""), "search context UUID abc is malformed");
    EXPECT_EQ(log.count("error search context UUID abc is malformed"), 1u);
    const std::string unknown = uuid_text(generate_uuid());
    EXPECT_EQ(get_search_result(unknown, ""), "[]");
    EXPECT_EQ(log.count("warning QuillmateSearchContext " + unknown + " not found"), 1u);
    const std::string regular_text = uuid_text(*regular_uuid);
    EXPECT_EQ(get_search_result(regular_text, ""), "[]");
    EXPECT_EQ(log.count("warning QuillmateSearchContext context " + regular_text +
                        " is not a quicksearch"),
              1u);
    // Upper-case UUID text finds the same search.
    std::string upper = regular_text;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    EXPECT_NE(regular_search_result_model(uuid_from_string(upper)), nullptr);
}

TEST_F(SearchContextTest, KeepsTheFourNewestSearches) {
    QuillmateModel model = new_model();
    add_rule(model, add_set(model, "S"), "abc", "text");
    std::vector<QuillmateUUID> uuids;
    for (int i = 0; i < 5; ++i) {
        const auto uuid = create_search_context(model, "abc", quick_options());
        ASSERT_TRUE(uuid);
        uuids.push_back(*uuid);
    }
    EXPECT_EQ(get_search_result(uuid_text(uuids[0]), ""), "[]");
    for (int i = 1; i < 5; ++i) {
        EXPECT_NE(get_search_result(uuid_text(uuids[i]), ""), "[]");
    }
    clear_search_contexts();
    EXPECT_EQ(get_search_result(uuid_text(uuids[4]), ""), "[]");
}

TEST_F(SearchContextTest, RegularSearchRestrictsTheModelToItsHits) {
    QuillmateModel model = new_model();
    QuillmateSet& set = add_set(model, "S");
    set.common_prefix = pooled(model, "#");
    add_rule(model, set, "hello", "greeting text");
    add_rule(model, set, "bye", "farewell HELLO");
    add_rule(model, set, "old", "hello").deleted = true;
    const QuillmateSet& other = add_set(model, "Other");
    add_rule(model, other, "unrelated", "nothing");
    QuillmateSet& gone = add_set(model, "Gone");
    gone.deleted = true;
    add_rule(model, gone, "gonehello", "x");

    struct Case {
        std::string text, options;
        std::vector<std::string> rules;
        std::size_t sets;
    };
    const Case cases[] = {
        {"hello", "", {"bye", "hello"}, 1},
        {"#hel", "", {"hello"}, 1},  // the set's prefix is part of the abbreviation
        {"HELLO", R"({"kind":"regular","options":["case_sensitive"]})", {"bye"}, 1},
        {"farewell", R"({"kind":"regular","options":["ignore_expansion"]})", {}, 0},
        {"hello",
         R"({"kind":"regular","options":["include_deleted"]})",
         {"bye", "gonehello", "hello", "old"},
         2},
        {"", "", {"bye", "hello", "unrelated"}, 2},
        {"nowhere", "", {}, 0},
    };
    for (const auto& c : cases) {
        const auto result = regular(model, c.text, c.options);
        ASSERT_NE(result, nullptr) << c.text;
        EXPECT_EQ(rule_abbreviations(*result), c.rules) << c.text << " " << c.options;
        EXPECT_EQ(result->sets.size(), c.sets) << c.text << " " << c.options;
        EXPECT_EQ(result->host_uuid, model.host_uuid);
    }
}

TEST_F(SearchContextTest, SavesRefreshKeptRegularSearchesWithoutSearchingAgain) {
    QuillmateModel model = new_model();
    const QuillmateSet& set = add_set(model, "S");
    QuillmateRule& hit = add_rule(model, set, "hello", "x");
    add_rule(model, set, "other", "y");
    const auto uuid = create_search_context(model, "hello", "");
    ASSERT_TRUE(uuid);
    const auto quick_uuid = create_search_context(model, "hello", quick_options());
    ASSERT_TRUE(quick_uuid);
    const auto before = regular_search_result_model(*uuid);

    hit.abbreviation = "renamed";
    model.rules.at(hit.uuid).timestamp = test_time(1000);
    add_rule(model, set, "hello again", "z");  // would match now, but is not added
    update_search_context_model(model);

    const auto after = regular_search_result_model(*uuid);
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(rule_abbreviations(*after), std::vector<std::string>{"renamed"});
    // Whoever still holds the old model reads it unchanged.
    EXPECT_EQ(rule_abbreviations(*before), std::vector<std::string>{"hello"});
    EXPECT_EQ(regular_search_result_model(*quick_uuid), nullptr);
}

// Text that does not compress, so its stored size is about its length.
std::string noise(std::size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::string text(size, '\0');
    for (char& c : text) {
        c = static_cast<char>('a' + generator() % 26);
    }
    return text;
}

TEST_F(SearchContextTest, ExpansionsComeFromTheDatabasesAndStayCached) {
    QuillmateModel source = new_model();
    const QuillmateSet& set = add_set(source, "Stored");
    add_rule(source, set, "one", "needle " + noise(2000, 1));
    add_rule(source, set, "two", noise(2000, 2));
    const fs::path dir = folder("stored");
    ASSERT_TRUE(save_model_to_database(source, new_database(dir)));
    // Loaded with only tiny expansions in memory: the search must read them.
    const QuillmateModel model = load_whole(dir, expansion_preload_option::preload_256_bytes);
    ASSERT_TRUE(model.expansions.empty());

    EXPECT_EQ(titles(quick_search(model, "needle", {"ignore_expansion"})),
              std::vector<std::string>{});
    EXPECT_EQ(internal::search_expansion_cache_size().first, 0u);

    const auto hits = quick_search(model, "needle");
    ASSERT_EQ(titles(hits), std::vector<std::string>{"one"});
    EXPECT_EQ(std::string(hits[0].at("expansion").as_string().c_str()).substr(0, 7), "needle ");
    EXPECT_EQ(internal::search_expansion_cache_size().first, 2u);

    // The regular search reads the same cache, also once the file is gone.
    fs::remove_all(dir);
    EXPECT_EQ(rule_abbreviations(*regular(model, "needle")), std::vector<std::string>{"one"});
    clear_search_contexts();
    EXPECT_EQ(internal::search_expansion_cache_size().first, 0u);
    EXPECT_TRUE(rule_abbreviations(*regular(model, "needle")).empty());
}

TEST(SearchExpansionCache, TrimKeepsWhatTheSearchUsesUnderTheLimit) {
    const auto entry = [](unsigned char tag, std::size_t size) {
        Digest sha{};
        sha.bytes[0] = tag;
        return std::pair{sha, QuillmateExpansion{std::string(size, 'x')}};
    };
    QuillmateSHAMap<QuillmateExpansion> cache;
    QuillmateSHASet used;
    for (unsigned char tag = 0; tag < 10; ++tag) {
        cache.insert(entry(tag, 100));
        if (tag % 2 == 0) {
            used.insert(entry(tag, 0).first);
        }
    }
    const auto used_digests = [&] { return used; };

    auto copy = cache;
    internal::trim_search_expansion_cache(copy, 10, 500, used_digests);
    EXPECT_EQ(copy.size(), 10u) << "nothing added: nothing trimmed";
    internal::trim_search_expansion_cache(copy, 3, 1000, used_digests);
    EXPECT_EQ(copy.size(), 10u) << "within the limit";

    internal::trim_search_expansion_cache(copy, 3, 500, used_digests);
    ASSERT_EQ(copy.size(), 5u);
    for (const auto& [sha, expansion] : copy) {
        EXPECT_TRUE(used.contains(sha));
    }
    // When what the search used alone is too much, the cache still ends
    // under the limit, keeping as much of it as fits.
    copy = cache;
    internal::trim_search_expansion_cache(copy, 3, 350, used_digests);
    EXPECT_EQ(copy.size(), 3u);
}

}  // namespace
}  // namespace quillmate::test
