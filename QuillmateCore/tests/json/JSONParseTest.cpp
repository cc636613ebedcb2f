#include "support/JsonParse.h"

#include <gtest/gtest.h>
#include <boost/json/monotonic_resource.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <string>

#include "JSONTestSupport.h"
#include "json/QuillmateJSONStringLists.h"

namespace quillmate {
namespace {

namespace json = boost::json;

std::string nested_arrays(int depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

TEST(ModelParse, AcceptsCommentsAndTrailingCommas) {
    const auto value = parse_model_json_string(
        "// leading comment\n{\"a\": [1, 2, ], /* block */ \"b\": true,}", {});
    ASSERT_TRUE(value.is_object());
    EXPECT_EQ(value.at("a").as_array().size(), 2u);
}

TEST(ModelParse, RefusesWhatNoReaderMayMeet) {
    struct Case {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        {"33 levels", nested_arrays(33)},
        {"invalid UTF-8", "[\"\xC3\x28\"]"},
        {"lone surrogate escape", "[\"\\ud800\"]"},
        {"Infinity literal", "[Infinity]"},
        {"NaN literal", "[NaN]"},
        {"truncated", "{\"a\": [1,"},
        {"empty text", ""},
        {"extra data", "{} {}"},
    };
    for (const auto& c : cases) {
        test::LogCapture log;
        const auto value = parse_model_json_string(c.text, {});
        ASSERT_TRUE(value.is_string()) << c.name;
        EXPECT_FALSE(value.get_string().empty()) << c.name;
        EXPECT_TRUE(log.contains("parsing QuillmateModel from JSON failed with error: " +
                                 std::string(value.get_string())))
            << c.name;
    }
    EXPECT_TRUE(parse_model_json_string(nested_arrays(32), {}).is_array());
}

// The library reads 1e400 as an infinite double and would write it back as
// the bare word Infinity, which no JSON reader takes back.
TEST(ModelParse, RefusesNumbersThatOverflowADouble) {
    for (const char* text : {"[1e400]", "{\"rank\": -1e400}",
                             "[1797693134862315700000000000000000000000000000000000000000000000000"
                             "0000000000000000000000000000000000000000000000000000000000000000000"
                             "0000000000000000000000000000000000000000000000000000000000000000000"
                             "0000000000000000000000000000000000000000000000000000000000000000000"
                             "000000000000000000000000000000000000000000000000000000.0]"}) {
        const auto value = parse_model_json_string(text, {});
        ASSERT_TRUE(value.is_string()) << text;
        EXPECT_EQ(value.get_string(), internal::number_out_of_range_message) << text;
    }
    const auto largest = parse_model_json_string("[1.7976931348623157e308, 5e-400]", {});
    ASSERT_TRUE(largest.is_array());
    EXPECT_EQ(json::serialize(largest), "[1.7976931348623157E308,0E0]");
}

TEST(ModelParse, ValuesLiveInTheCallersStorage) {
    json::monotonic_resource arena;
    const json::storage_ptr storage(&arena);
    const auto value = parse_model_json_string("{\"a\": \"text\"}", storage);
    EXPECT_EQ(value.storage().get(), storage.get());
    const auto failed = parse_model_json_string("{", storage);
    EXPECT_EQ(failed.storage().get(), storage.get());
}

TEST(ModelParse, NonFiniteNumbersBuiltInMemoryAreFound) {
    json::value value = json::parse("{\"a\": [1, {\"b\": 2.5}]}");
    EXPECT_FALSE(internal::contains_non_finite_number(value));
    value.at("a").as_array()[1].as_object()["b"] = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(internal::contains_non_finite_number(value));
}

TEST(StringLists, ReadSkipsOtherKindsWithAWarning) {
    string_pool pool;
    test::LogCapture log;
    const auto list = vector_from_json_string("[\"a\", 1, \"b\"]", pool);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0], "a");
    EXPECT_EQ(list[1], "b");
    EXPECT_TRUE(log.contains("skipping non-string element in string vector JSON: int64"));

    EXPECT_TRUE(vector_from_json_string("{}", pool).empty());
    EXPECT_TRUE(log.contains("string vector JSON is not of an array but a object"));
    EXPECT_TRUE(vector_from_json_string("no json", pool).empty());
    EXPECT_TRUE(log.contains("parsing string vector JSON failed with error: "));
}

TEST(StringLists, MapSkipsOtherKindsWithAWarning) {
    string_pool pool;
    test::LogCapture log;
    const auto map = map_from_json_string("{\"k\": \"v\", \"n\": null}", pool);
    ASSERT_EQ(map.size(), 1u);
    EXPECT_EQ(map.at("k"), "v");
    EXPECT_TRUE(log.contains("skipping non-string value for key 'n' in string map JSON: null"));
    EXPECT_TRUE(map_from_json_string("[]", pool).empty());
    EXPECT_TRUE(log.contains("string map JSON is not of an object but a array"));
}

TEST(StringLists, WriteCompactTextAndMapsInKeyOrder) {
    EXPECT_EQ(vector_to_json_string({}), "[]");
    EXPECT_EQ(vector_to_json_string({"say \"hi\"", "b"}), "[\"say \\\"hi\\\"\",\"b\"]");

    QuillmateStringMap<bool> flags{{"z", false}, {"*", true}, {"a", true}};
    EXPECT_EQ(json::serialize(map_to_json_object(flags, {})),
              "{\"*\":true,\"a\":true,\"z\":false}");
    QuillmateStringMap<std::string_view> texts{{"b", "2"}, {"a", "1"}};
    EXPECT_EQ(json::serialize(map_to_json_object(texts, {})), "{\"a\":\"1\",\"b\":\"2\"}");
}

}  // namespace
}  // namespace quillmate
