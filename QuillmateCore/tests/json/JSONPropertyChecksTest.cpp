#include "json/QuillmateJSONPropertyChecks.h"

#include <gtest/gtest.h>
#include <boost/json/parse.hpp>

#include <functional>
#include <string>

#include "model/QuillmateUUIDs.h"

namespace quillmate {
namespace {

namespace json = boost::json;
using namespace internal;

using Check = std::string (*)(const json::object&, std::string_view, PropertyKeys);

struct CheckCase {
    const char* name;
    Check check;
    const char* object;  // JSON text of the object under test, at path "/p"
    const char* expected;
};

// One key "k" per case; the line shows what the check reports for it.
TEST(PropertyChecks, EachMemberReportsItsLine) {
    const CheckCase cases[] = {
        {"presence missing", expect_properties, "{}", "/p/k expected\n"},
        {"presence of null", expect_properties, "{\"k\": null}", ""},
        {"string missing", expect_string_properties, "{}", "/p/k string expected\n"},
        {"string wrong kind", expect_string_properties, "{\"k\": 1}",
         "/p/k string expected but is: int64\n"},
        {"optional string missing", expect_optional_string_properties, "{}", ""},
        {"optional string wrong kind", expect_optional_string_properties, "{\"k\": []}",
         "/p/k string expected but is: array\n"},
        {"non-empty missing", expect_non_empty_string_properties, "{}", "/p/k string expected\n"},
        {"non-empty empty", expect_non_empty_string_properties, "{\"k\": \"\"}",
         "/p/k non-empty string required\n"},
        {"non-empty wrong kind", expect_non_empty_string_properties, "{\"k\": true}",
         "/p/k string expected but is: bool\n"},
        {"number int", expect_number_properties, "{\"k\": 3}", ""},
        {"number double", expect_number_properties, "{\"k\": 3.0}", ""},
        {"number uint64", expect_number_properties, "{\"k\": 18446744073709551615}", ""},
        {"number string", expect_number_properties, "{\"k\": \"3\"}",
         "/p/k number expected but is: string\n"},
        {"integer missing", expect_integer_properties, "{}", "/p/k integer expected\n"},
        {"integer double", expect_integer_properties, "{\"k\": 3.0}",
         "/p/k integer expected but is: double\n"},
        {"optional integer uint64", expect_optional_integer_properties,
         "{\"k\": 18446744073709551615}", ""},
        {"boolean missing", expect_boolean_properties, "{}", "/p/k boolean expected\n"},
        {"boolean number", expect_optional_boolean_properties, "{\"k\": 0}",
         "/p/k boolean expected but is: int64\n"},
        {"timestamp missing", expect_timestamp_properties, "{}",
         "/p/k ISO UTC timestamp string expected\n"},
        {"timestamp empty", expect_timestamp_properties, "{\"k\": \"\"}",
         "/p/k ISO UTC timestamp string expected but is: \n"},
        {"timestamp bad text", expect_timestamp_properties, "{\"k\": \"yesterday\"}",
         "/p/k ISO UTC timestamp string expected but is: yesterday\n"},
        {"timestamp valid", expect_timestamp_properties, "{\"k\": \"2024-03-05T14:07:09.042Z\"}",
         ""},
        {"optional timestamp empty", expect_optional_timestamp_properties, "{\"k\": \"\"}", ""},
        {"uuid upper case", expect_uuid_properties,
         "{\"k\": \"4DF837FA-F05E-11F0-BC7E-479A1374DA8E\"}", ""},
        {"uuid braces", expect_uuid_properties,
         "{\"k\": \"{4df837fa-f05e-11f0-bc7e-479a1374da8e}\"}",
         "/p/k UUID string expected but is: {4df837fa-f05e-11f0-bc7e-479a1374da8e}\n"},
        {"optional uuid empty", expect_optional_uuid_properties, "{\"k\": \"\"}",
         "/p/k UUID string expected but is: \n"},
        {"sha missing", expect_sha_properties, "{}", "/p/k SHA string expected\n"},
        {"sha prefix upper case", expect_optional_sha_properties,
         "{\"k\": \"SHA256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\"}",
         "/p/k SHA string expected but is: "
         "SHA256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\n"},
        {"url empty", expect_url_properties, "{\"k\": \"\"}", ""},
        {"optional url empty", expect_optional_url_properties, "{\"k\": \"\"}", ""},
        {"url relative", expect_url_properties, "{\"k\": \"a/b\"}",
         "/p/k URL string expected but is: a/b\n"},
        {"url fragment", expect_optional_url_properties, "{\"k\": \"https://x.org/a#f\"}",
         "/p/k URL string expected but is: https://x.org/a#f\n"},
        {"base64 missing", expect_base64_properties, "{}", "/p/k base64 string expected\n"},
        {"base64 with line breaks", expect_base64_properties, "{\"k\": \"aGVs\\nbG8=\\n\"}", ""},
        {"base64 outside alphabet", expect_base64_properties, "{\"k\": \"a-b\"}",
         "/p/k base64 string expected but is: a-b\n"},
        // Passes the shape test but cannot be decoded: refused, so that it
        // is never read as an empty expansion.
        {"base64 malformed final group", expect_base64_properties, "{\"k\": \"aGVsbG8hA\"}",
         "/p/k base64 string expected but is: aGVsbG8hA\n"},
        {"quoted-printable", expect_quoted_printable_properties, "{\"k\": \"a=3Db\"}", ""},
        {"quoted-printable non-ASCII", expect_quoted_printable_properties,
         "{\"k\": \"caf\\u00e9\"}", "/p/k quoted-printable string expected but is: café\n"},
        {"object on null", expect_object_properties, "{\"k\": null}",
         "/p/k object expected but is: null\n"},
        {"optional object on null", expect_optional_object_properties, "{\"k\": null}", ""},
        {"optional object on array", expect_optional_object_properties, "{\"k\": []}",
         "/p/k object expected but is: array\n"},
    };
    for (const auto& c : cases) {
        const json::object object = json::parse(c.object).as_object();
        EXPECT_EQ(c.check(object, "/p", {"k"}), c.expected) << c.name;
    }
}

TEST(PropertyChecks, ReportOnlyTheFirstFailingKey) {
    const json::object object = json::parse("{\"a\": 1}").as_object();
    EXPECT_EQ(expect_string_properties(object, "", {"a", "b"}),
              "/a string expected but is: int64\n");
    EXPECT_EQ(expect_string_properties(object, "", {}), "");
}

TEST(PropertyChecks, UniqueUUIDsAcrossForms) {
    QuillmateUUIDMap<std::string> seen;
    const auto check = [&](const char* text, const char* path) {
        const json::object object = json::parse(text).as_object();
        return expect_optional_unique_uuid_properties(seen, object, path, {"uuid"});
    };
    EXPECT_EQ(check("{\"uuid\": \"00000000-0000-0000-0000-000000000000\"}", "/a"),
              "/a/uuid UUID string expected but is: 00000000-0000-0000-0000-000000000000\n");
    EXPECT_EQ(check("{\"uuid\": \"not a uuid\"}", "/a"),
              "/a/uuid UUID string expected but is: not a uuid\n");
    EXPECT_EQ(check("{\"uuid\": 7}", "/a"), "/a/uuid UUID string expected but is: int64\n");
    EXPECT_EQ(check("{\"uuid\": \"{4df837fa-f05e-11f0-bc7e-479a1374da8e}\"}", "/hosts/0"), "");
    EXPECT_EQ(check("{\"uuid\": \"4DF837FAF05E11F0BC7E479A1374DA8E\"}", "/sets/1"),
              "/sets/1/uuid unique UUID string expected but 4DF837FAF05E11F0BC7E479A1374DA8E is "
              "duplicate of /hosts/0/uuid\n");
    EXPECT_EQ(check("{}", "/b"), "");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen.at(uuid_from_string("4df837fa-f05e-11f0-bc7e-479a1374da8e")), "/hosts/0/uuid");
}

TEST(PropertyChecks, ValueListsAndArrays) {
    const json::object object =
        json::parse(
            "{\"e\": \"Binary\", \"n\": 3, \"o\": [\"local\", 1], \"p\": [\"x\"], "
            "\"s\": \"4df837fa-f05e-11f0-bc7e-479a1374da8e\", \"w\": \"word\", \"i\": [1, "
            "\"2\"], \"j\": [1]}")
            .as_object();
    EXPECT_EQ(expect_string_property_with_values(object, "", "e", {"binary", "base64"}, false),
              "/e one of [\"binary\",\"base64\"] expected, but is: Binary\n");
    EXPECT_EQ(expect_string_property_with_values(object, "", "e", {}, true), "");
    EXPECT_EQ(expect_string_property_with_values(object, "", "n", {"a"}, false),
              "/n string expected but is: int64\n");
    EXPECT_EQ(expect_string_property_with_values(object, "", "missing", {"a"}, true),
              "/missing string expected\n");
    EXPECT_EQ(expect_string_property_with_values(object, "", "missing", {"a"}, false), "");

    EXPECT_EQ(expect_scope_property(object, "", "s", {"expansion"}), "");
    EXPECT_EQ(expect_scope_property(object, "", "w", {"expansion"}),
              "/w one of [\"expansion\"] expected, but is: word\n");
    EXPECT_EQ(expect_scope_property(object, "", "n", {"expansion"}), "/n string expected\n");
    EXPECT_EQ(expect_scope_property(object, "", "missing", {"expansion"}),
              "/missing string expected\n");

    EXPECT_EQ(expect_string_array_property_with_values(object, "/v", "o", {"local"}),
              "/v/o/1 string expected but is: int64\n");
    EXPECT_EQ(expect_string_array_property_with_values(object, "/v", "p", {"local", "synced"}),
              "/v/p/0 one of [\"local\",\"synced\"] expected, but is: x\n");
    EXPECT_EQ(expect_string_array_property_with_values(object, "/v", "p", {}), "");
    EXPECT_EQ(expect_string_array_property_with_values(object, "/v", "n", {}),
              "/v/n array expected but is: int64\n");
    EXPECT_EQ(expect_string_array_property_with_values(object, "/v", "missing", {}),
              "/v/missing array expected\n");

    EXPECT_EQ(expect_integer_array_of_size(object.at("i").as_array(), "/i", 2),
              "/i/1 integer expected but is: string\n");
    EXPECT_EQ(expect_integer_array_of_size(object.at("j").as_array(), "/j", 2),
              "/j is not an integer array of size 2\n");
}

}  // namespace
}  // namespace quillmate
