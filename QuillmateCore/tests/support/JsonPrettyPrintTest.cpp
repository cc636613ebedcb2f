#include "support/JsonPrettyPrint.h"
#include "support/RandomNumbers.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <limits>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

namespace quillmate {
namespace {

TEST(JsonPrettyPrint, PrettySerializeTable) {
    const std::pair<const char*, const char*> cases[] = {
        {"null", "null\n"},
        {"{}", "{}\n"},
        {"[]", "[]\n"},
        {"[[]]", "[\n\t[]\n]\n"},
        {R"({"a":[1,2],"b":{}})", "{\n\t\"a\": [\n\t\t1,\n\t\t2\n\t],\n\t\"b\": {}\n}\n"},
        {R"([{"k":[true,false,null]},"x"])",
         "[\n\t{\n\t\t\"k\": [\n\t\t\ttrue,\n\t\t\tfalse,\n\t\t\tnull\n\t\t]\n\t},\n\t\"x\"\n]\n"},
        {"[0.30000000000000004, 1234567.0, 1e20, 0.1, 3.14159265]",
         "[\n\t0.3,\n\t1.23457e+06,\n\t1e+20,\n\t0.1,\n\t3.14159\n]\n"},
        {"[18446744073709551615, -9223372036854775808]",
         "[\n\t18446744073709551615,\n\t-9223372036854775808\n]\n"},
        {R"(["tab\there \"quoted\" back\\slash", {"k\ney": "\u0001"}])",
         "[\n\t\"tab\\there \\\"quoted\\\" back\\\\slash\",\n\t{\n\t\t\"k\\ney\": "
         "\"\\u0001\"\n\t}\n]\n"},
    };
    for (const auto& [json, expected] : cases) {
        EXPECT_EQ(pretty_serialize_json(boost::json::parse(json)), expected) << json;
    }
}

TEST(JsonPrettyPrint, PrettyPrintWritesNoFinalLineBreak) {
    std::ostringstream out;
    pretty_print_json(out, boost::json::parse(R"({"a":1})")) << "|";
    EXPECT_EQ(out.str(), "{\n\t\"a\": 1\n}|");
}

TEST(RandomNumbers, StayInTheirRange) {
    EXPECT_EQ(get_random_number(5, 5), 5u);
    std::set<std::uint64_t> seen;
    for (int i = 0; i < 300; ++i) {
        const auto number = get_random_number(0, 2);
        ASSERT_LE(number, 2u);
        seen.insert(number);
    }
    EXPECT_EQ(seen.size(), 3u);

    // Bounds given the wrong way round are the same range.
    for (int i = 0; i < 100; ++i) {
        const auto number = get_random_number(20, 10);
        ASSERT_GE(number, 10u);
        ASSERT_LE(number, 20u);
    }
    get_random_number(0, std::numeric_limits<std::uint64_t>::max());
}

TEST(RandomNumbers, FromSeveralThreads) {
    std::vector<std::thread> threads;
    std::vector<int> out_of_range(4, 0);
    for (std::size_t t = 0; t < out_of_range.size(); ++t) {
        threads.emplace_back([&out_of_range, t] {
            for (int i = 0; i < 2000; ++i) {
                const auto number = get_random_number(100, 199);
                out_of_range[t] += number < 100 || number > 199;
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(out_of_range, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace quillmate
