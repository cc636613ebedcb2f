#include "support/Base64.h"

#include <gtest/gtest.h>

#include <string>

namespace quillmate::internal {
namespace {

TEST(Base64, KnownEncodingsBothWays) {
    struct Case {
        std::string bytes;
        std::string text;
    };
    const Case cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"\xFB\xFF\xBF", "+/+/"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base64_encode(c.bytes), c.text);
        EXPECT_EQ(base64_encoded_length(c.bytes.size()), c.text.size());
        EXPECT_EQ(base64_decode(c.text), c.bytes);
    }
}

TEST(Base64, RoundTripsEveryByteValue) {
    std::string bytes;
    for (int i = 0; i < 256; ++i)
        bytes.push_back(static_cast<char>(i));
    for (std::size_t size = 0; size <= 4; ++size) {
        const std::string part = bytes.substr(0, bytes.size() - size);
        EXPECT_EQ(base64_decode(base64_encode(part)), part);
    }
}

TEST(Base64, DecodingIsForgivingOnlyAboutWhiteSpaceAndPadding) {
    struct Case {
        std::string text;
        std::optional<std::string> bytes;
    };
    const Case cases[] = {
        {"aGVsbG8=", "hello"},
        {"aGVsbG8", "hello"},          // padding left out
        {" aGVs\r\nbG8=\n", "hello"},  // white space anywhere
        {"aGVsbG8\t=\f", "hello"},
        {"Zh==", "f"},                // leftover bits are ignored
        {"aGVs*bG8=", std::nullopt},  // outside the alphabet
        {"aGVsbG8-", std::nullopt},   // URL-safe alphabet is not standard
        {"aGVs_bG8", std::nullopt},
        {"Zg=a", std::nullopt},  // data after padding
        {"Zm9v=Zm9v", std::nullopt},
        {"Zg=", std::nullopt},       // padding that does not complete a group
        {"Zm9vY===", std::nullopt},  // too much padding
        {"Zm9vY", std::nullopt},     // one character cannot make a byte
        {"=", std::nullopt},
        {"\v", std::nullopt},  // VT is not skipped
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        EXPECT_EQ(base64_decode(c.text), c.bytes);
        EXPECT_EQ(is_valid_base64(c.text), c.bytes.has_value());
    }
}

TEST(Base64, LenientShapeTest) {
    struct Case {
        std::string text;
        bool plausible;
    };
    const Case cases[] = {
        {"", true},         {"Zm9v\nYmFy\n", true},  // line breaks inside
        {"Zg==\n", true},                            // padding then a line break
        {"Zg= \v\f", true},                          // trailing white space may include VT and FF
        {"A", true},                                 // group sizes are not checked
        {"Zm8=", true},     {"Zg=a", false},         // "=" followed by more letters
        {"Zg===", false},                            // at most two pad characters
        {"a-b", false},     {"a_b", false},         {"Zm9v*", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(has_base64_shape(c.text), c.plausible) << testing::PrintToString(c.text);
    }
}

}  // namespace
}  // namespace quillmate::internal
