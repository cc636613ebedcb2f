#include "json/QuillmateJSONSearch.h"

#include <gtest/gtest.h>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "JSONTestSupport.h"
#include "QuillmateJSONPayloadCases.h"
#include "model/QuillmateInterning.h"
#include "model/QuillmateUUIDs.h"
#include "support/DateTime.h"

namespace quillmate {
namespace {

namespace json = boost::json;

using Kind = QuillmateSearchResultKind;

TEST(SearchTypes, KindTextsRoundTrip) {
    const std::pair<Kind, std::string_view> texts[] = {
        {Kind::none, ""},
        {Kind::host, "QuillmateHost"},
        {Kind::set, "QuillmateSet"},
        {Kind::rule, "QuillmateRule"},
        {Kind::variable, "QuillmateVariable"},
        {Kind::calculation_result, "CalculationResult"},
    };
    for (const auto& [kind, text] : texts) {
        EXPECT_EQ(to_string(kind), text);
        EXPECT_EQ(search_result_kind_from_string(text), kind) << text;
    }
    EXPECT_EQ(to_string(static_cast<Kind>(6)), "");
    EXPECT_EQ(search_result_kind_from_string("quillmaterule"), Kind::none);
    EXPECT_EQ(search_result_kind_from_string("QuillmateRule "), Kind::none);

    EXPECT_EQ(search_kind_from_string("quick"), QuillmateSearchKind::quick);
    for (const char* text : {"regular", "", "Quick", "quick "}) {
        EXPECT_EQ(search_kind_from_string(text), QuillmateSearchKind::regular) << text;
    }
}

TEST(SearchOptionsJSON, VerifierLines) {
    for (const auto& c : test::load_payload_cases("search_options_cases.json")) {
        EXPECT_EQ(verify_search_options_json_value(c.document), c.errors) << c.name;
    }
}

TEST(SearchOptionsJSON, TextVerifierReportsTheParser) {
    test::LogCapture log;
    const std::string deep = std::string(33, '[') + std::string(33, ']');
    for (const std::string& text : {std::string("{\"kind\":"), std::string(""), deep}) {
        const std::string errors = verify_search_options_json_string(text);
        EXPECT_FALSE(errors.empty()) << text;
        EXPECT_TRUE(
            log.contains("parsing QuillmateSearchOptions from JSON failed with error: " + errors))
            << text;
    }
    EXPECT_EQ(verify_search_options_json_string("\"x\""), "x");
    // An empty JSON string must not pass for a valid document.
    EXPECT_EQ(verify_search_options_json_string("\"\""), "/ is not an object\n");
    EXPECT_EQ(verify_search_options_json_string("// comment\n{\"kind\": \"quick\",}"), "");
    EXPECT_EQ(verify_search_options_json_string("{\"kind\": \"quick\", \"n\": 1e400}"),
              "number out of range");
}

TEST(SearchOptionsJSON, ReaderFillsDefaults) {
    QuillmateSearchOptions quick;
    quick.kind = QuillmateSearchKind::quick;
    QuillmateSearchOptions first_and_last;
    first_and_last.case_sensitive = true;
    first_and_last.include_deleted = true;
    QuillmateSearchOptions fuzzy;
    fuzzy.kind = QuillmateSearchKind::quick;
    fuzzy.fuzzy_abbreviation = true;
    fuzzy.fuzzy_expansion = true;
    fuzzy.ignore_keywords = true;
    fuzzy.ignore_abbreviation = true;
    fuzzy.ignore_expansion = true;

    struct Case {
        const char* document;
        std::optional<QuillmateSearchOptions> expected;
    };
    const Case cases[] = {
        {R"({"kind": "quick"})", quick},
        {R"({"kind": "quick", "options": []})", quick},
        {R"({})", QuillmateSearchOptions{}},
        {R"({"kind": "fast"})", QuillmateSearchOptions{}},
        {R"({"options": ["case_sensitive", "case_sensitive", "include_deleted"]})", first_and_last},
        {R"({"kind": "quick", "options": ["fuzzy_abbreviation", "fuzzy_expansion", "bogus",
            "ignore_keywords", "ignore_abbreviation", 7, "ignore_expansion"]})",
         fuzzy},
        {R"({"kind": "quick", "options": "case_sensitive"})", std::nullopt},
        {R"({"kind": 1})", std::nullopt},
        {R"([])", std::nullopt},
    };
    for (const Case& c : cases) {
        test::LogCapture log;
        string_pool pool;
        const auto options = search_options_from_json_value(json::parse(c.document), pool);
        EXPECT_EQ(options, c.expected) << c.document;
        EXPECT_EQ(log.contains("converting QuillmateSearchOptions from JSON failed with error: "),
                  !c.expected.has_value())
            << c.document;
    }
}

TEST(SearchResultJSON, VerifierLines) {
    json::array all;
    std::string all_errors;
    for (const auto& c : test::load_payload_cases("search_result_cases.json")) {
        EXPECT_EQ(verify_search_result_json_value(c.document), c.errors) << c.name;
        all.push_back(c.document);
        all_errors += c.errors;
    }
    // An array gives its elements' lines in order, without their indexes.
    EXPECT_EQ(verify_search_results_json_value(all), all_errors);
    EXPECT_EQ(verify_search_results_json_value(json::array()), "");
    EXPECT_EQ(verify_search_results_json_value(json::object()), "/ is not an array\n");
    EXPECT_EQ(verify_search_results_json_string("[]"), "");
}

QuillmateSearchResult make_result(Kind kind, string_pool& pool) {
    QuillmateSearchResult result;
    result.kind = kind;
    result.title = pool.insert("title \"quoted\"");
    result.score = 42.0;
    if (kind != Kind::calculation_result) {
        result.uuid = uuid_from_string("4DF837FA-F05E-11F0-BC7E-479A1374DA8E");
        result.timestamp = *from_utc_iso_time_stamp_str("2024-03-05T14:07:09.042Z");
    }
    if (kind == Kind::rule) {
        result.set_uuid = uuid_from_string("5df837fa-f05e-11f0-bc7e-479a1374da8e");
        result.set_name = pool.insert("Mail");
        result.description = pool.insert("sign-off");
        result.expansion = pool.insert("Best regards");
        result.expansion_type = pool.insert("text/plain");
    } else {
        result.text = pool.insert("second line");
    }
    return result;
}

std::vector<std::string> keys_of(const json::object& object) {
    std::vector<std::string> keys;
    for (const auto& member : object) {
        keys.emplace_back(member.key());
    }
    return keys;
}

TEST(SearchResultJSON, WriterKeysByKind) {
    using Keys = std::vector<std::string>;
    const std::pair<Kind, Keys> cases[] = {
        {Kind::calculation_result, {"kind", "title", "score", "text"}},
        {Kind::rule,
         {"kind", "title", "score", "uuid", "timestamp", "set_uuid", "set_name", "description",
          "expansion", "expansion_type"}},
        {Kind::variable, {"kind", "title", "score", "uuid", "timestamp", "text"}},
        {Kind::host, {"kind", "title", "score", "uuid", "timestamp", "text"}},
        {Kind::none, {"kind", "title", "score", "uuid", "timestamp", "text"}},
    };
    for (const auto& [kind, keys] : cases) {
        string_pool pool;
        const json::object object = search_result_to_json_value(make_result(kind, pool), {});
        EXPECT_EQ(keys_of(object), keys) << to_string(kind);
        EXPECT_TRUE(object.at("score").is_double()) << to_string(kind);
    }

    string_pool pool;
    EXPECT_EQ(json::serialize(search_result_to_json_value(make_result(Kind::rule, pool), {})),
              R"({"kind":"QuillmateRule","title":"title \"quoted\"","score":4.2E1,)"
              R"("uuid":"4df837fa-f05e-11f0-bc7e-479a1374da8e",)"
              R"("timestamp":"2024-03-05T14:07:09.042Z",)"
              R"("set_uuid":"5df837fa-f05e-11f0-bc7e-479a1374da8e","set_name":"Mail",)"
              R"("description":"sign-off","expansion":"Best regards",)"
              R"("expansion_type":"text/plain"})");
    QuillmateSearchResult odd = make_result(Kind::host, pool);
    odd.kind = static_cast<Kind>(9);
    EXPECT_EQ(search_result_to_json_value(odd, {}).at("kind").as_string(), "");
}

// Scores come from fuzzy measures and calculations; whatever they hold, the
// text written must read back.
TEST(SearchResultJSON, WriterNeverWritesNonFiniteScores) {
    const std::pair<double, double> cases[] = {
        {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::max()},
        {-std::numeric_limits<double>::infinity(), std::numeric_limits<double>::lowest()},
        {std::numeric_limits<double>::quiet_NaN(), 0.0},
    };
    for (const auto& [score, written] : cases) {
        string_pool pool;
        QuillmateSearchResult result = make_result(Kind::calculation_result, pool);
        result.score = score;
        json::array array;
        array.push_back(search_result_to_json_value(result, {}));
        const std::string text = json::serialize(array);
        EXPECT_EQ(text.find("Infinity"), std::string::npos) << text;
        EXPECT_EQ(text.find("NaN"), std::string::npos) << text;
        const auto read = search_results_from_json_string(text, pool);
        ASSERT_EQ(read.size(), 1u) << text;
        EXPECT_EQ(read[0].score, written);
    }
}

TEST(SearchResultJSON, ReaderRoundTripsTheWriter) {
    string_pool pool;
    json::array array;
    for (const Kind kind : {Kind::rule, Kind::calculation_result, Kind::variable, Kind::host}) {
        array.push_back(search_result_to_json_value(make_result(kind, pool), {}));
    }
    const std::string text = json::serialize(array);
    EXPECT_EQ(verify_search_results_json_string(text), "");

    string_pool reader_pool;
    const auto results = search_results_from_json_string(text, reader_pool);
    ASSERT_EQ(results.size(), 4u);
    const QuillmateSearchResult& rule = results[0];
    EXPECT_EQ(rule.kind, Kind::rule);
    EXPECT_EQ(rule.title, "title \"quoted\"");
    EXPECT_EQ(rule.score, 42.0);
    EXPECT_EQ(rule.uuid, uuid_from_string("4df837fa-f05e-11f0-bc7e-479a1374da8e"));
    EXPECT_EQ(to_utc_iso_time_stamp_str_millis(rule.timestamp), "2024-03-05T14:07:09.042Z");
    EXPECT_EQ(rule.set_uuid, uuid_from_string("5df837fa-f05e-11f0-bc7e-479a1374da8e"));
    EXPECT_EQ(rule.set_name, "Mail");
    EXPECT_EQ(rule.description, "sign-off");
    EXPECT_EQ(rule.expansion, "Best regards");
    EXPECT_EQ(rule.expansion_type, "text/plain");
    EXPECT_TRUE(rule.text.empty());

    const QuillmateSearchResult& calculation = results[1];
    EXPECT_EQ(calculation.kind, Kind::calculation_result);
    EXPECT_EQ(calculation.text, "second line");
    EXPECT_EQ(calculation.uuid, QuillmateUUID{});
    EXPECT_EQ(calculation.timestamp, TimeStamp{});

    EXPECT_EQ(results[2].kind, Kind::variable);
    EXPECT_EQ(results[2].text, "second line");
    EXPECT_TRUE(results[2].set_name.empty());
    EXPECT_EQ(results[3].kind, Kind::host);
}

TEST(SearchResultJSON, OneBadElementEmptiesTheList) {
    const std::string good = R"({"kind":"CalculationResult","title":"1+1","score":2.0,"text":"2"})";
    struct Case {
        const char* name;
        std::string text;
        const char* log;
    };
    const Case cases[] = {
        {"integer score",
         "[" + good + R"(,{"kind":"CalculationResult","title":"x","score":2,"text":"2"}])",
         "converting QuillmateSearchResult from JSON failed with error: "},
        {"missing text", "[" + good + R"(,{"kind":"CalculationResult","title":"x","score":2.0}])",
         "converting QuillmateSearchResult from JSON failed with error: "},
        {"bad time stamp",
         "[" + good +
             R"(,{"kind":"QuillmateHost","title":"x","score":2.0,"uuid":"",)"
             R"("timestamp":"now","text":""}])",
         "converting QuillmateSearchResult from JSON failed with error: "},
        {"element not an object", "[" + good + ",3]",
         "converting QuillmateSearchResult from JSON failed with error: "},
        {"not JSON", "[" + good, "parsing QuillmateSearchResult from JSON failed with error: "},
        {"score overflows", R"([{"kind":"CalculationResult","title":"x","score":1e400,"text":""}])",
         "parsing QuillmateSearchResult from JSON failed with error: number out of range"},
    };
    for (const Case& c : cases) {
        test::LogCapture log;
        string_pool pool;
        EXPECT_TRUE(search_results_from_json_string(c.text, pool).empty()) << c.name;
        EXPECT_TRUE(log.contains(c.log)) << c.name << ": " << log.text();
    }
    string_pool pool;
    EXPECT_TRUE(search_results_from_json_value(json::object(), pool).empty());
    EXPECT_TRUE(search_results_from_json_value(json::array(), pool).empty());
    EXPECT_EQ(search_results_from_json_string("[" + good + "]", pool).size(), 1u);
    // A malformed UUID is read leniently, as the nil UUID.
    const auto lenient = search_results_from_json_string(
        R"([{"kind":"QuillmateHost","title":"x","score":2.0,"uuid":"?",)"
        R"("timestamp":"2024-03-05T14:07:09Z","text":""}])",
        pool);
    ASSERT_EQ(lenient.size(), 1u);
    EXPECT_EQ(lenient[0].uuid, QuillmateUUID{});
}

TEST(SearchResultJSON, ParseLogsItsOwnLine) {
    test::LogCapture log;
    const json::value value = parse_search_results_json("[", {});
    ASSERT_TRUE(value.is_string());
    EXPECT_TRUE(log.contains("parsing QuillmateSearchResult JSON failed with error: " +
                             std::string(value.get_string())));
}

}  // namespace
}  // namespace quillmate
