#include "model/QuillmateInterning.h"
#include "model/QuillmateUUIDs.h"
#include "support/Digest.h"
#include "support/NumberText.h"
#include "support/StringHash.h"
#include "support/Urls.h"

#include <array>
#include <cctype>
#include <cstdint>
#include <set>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>
#include <boost/uuid/uuid_io.hpp>

#include "context/QuillmateContext.h"
#include "model/QuillmateUUIDs.h"

namespace quillmate {
namespace {

using namespace std::string_literals;

const QuillmateUUID nil_uuid{boost::uuids::uuid{}};

TEST(StringIsNumber, AcceptsOnlyOneWholeNumber) {
    struct Case {
        std::string_view text;
        bool is_number;
    };
    const Case cases[] = {
        {"1e3", true},   {"-2.5", true},      {".5", true},       {"5.", true},
        {"inf", true},   {"-Infinity", true}, {"NaN", true},      {"1E-7", true},
        {"+1", false},   {"1,000", false},    {" 1", false},      {"1 ", false},
        {"", false},     {"-", false},        {"e3", false},      {"1e", false},
        {"0x10", false}, {"1.2.3", false},    {"infinit", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(string_is_number(c.text), c.is_number) << c.text;
    }
}

TEST(UuidText, PatternAndLenientParserAgreeOnTheValue) {
    const std::string_view plain = "4DF837FA-F05E-11F0-BC7E-479A1374DA8E";
    const std::string_view braced = "{4DF837FA-F05E-11F0-BC7E-479A1374DA8E}";
    const std::string_view compact = "4DF837FAF05E11F0BC7E479A1374DA8E";
    EXPECT_TRUE(string_is_uuid(plain));
    EXPECT_TRUE(string_is_uuid("4df837fa-f05e-11f0-bc7e-479a1374da8e"));
    EXPECT_FALSE(string_is_uuid(braced));
    EXPECT_FALSE(string_is_uuid(compact));
    EXPECT_FALSE(string_is_uuid("4df837fa-f05e-11f0-bc7e-479a1374da8e\n"));
    EXPECT_FALSE(string_is_uuid(" 4df837fa-f05e-11f0-bc7e-479a1374da8e"));

    const QuillmateUUID value = uuid_from_string(plain);
    EXPECT_EQ(uuid_to_string(value), "4df837fa-f05e-11f0-bc7e-479a1374da8e");
    EXPECT_EQ(uuid_from_string(braced), value);
    EXPECT_EQ(uuid_from_string(compact), value);
}

TEST(UuidText, MalformedTextGivesNil) {
    const std::string_view cases[] = {
        "",
        "4df837fa-f05e11f0-bc7e-479a1374da8e",    // one hyphen missing
        "4df837faf05e-11f0-bc7e-479a1374da8e",    // hyphens only after the first group
        "{4df837fa-f05e-11f0-bc7e-479a1374da8e",  // brace not closed
        "4df837fa-f05e-11f0-bc7e-479a1374da8e}",  // brace not opened
        "4df837fa-f05e-11f0-bc7e-479a1374da8",    // short
        "4df837fa-f05e-11f0-bc7e-479a1374da8e0",  // trailing text
        "4df837fa-f05e-11f0-bc7e-479a1374da8g",
    };
    for (const auto text : cases) {
        EXPECT_EQ(uuid_from_string(text), nil_uuid) << text;
    }
}

TEST(UuidText, RecordUuidIsStrictAndNamesTheKindWhenMalformed) {
    const auto parsed = parse_record_uuid("rule", "4DF837FA-F05E-11F0-BC7E-479A1374DA8E");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(uuid_to_string(*parsed), "4df837fa-f05e-11f0-bc7e-479a1374da8e");

    struct Case {
        std::string_view kind;
        std::string_view text;
        std::string_view message;
    };
    const Case cases[] = {
        // The lenient parser would take these; a record query must not.
        {"rule", "4df837faf05e11f0bc7e479a1374da8e",
         "rule UUID 4df837faf05e11f0bc7e479a1374da8e is malformed"},
        {"search context", "{4df837fa-f05e-11f0-bc7e-479a1374da8e}",
         "search context UUID {4df837fa-f05e-11f0-bc7e-479a1374da8e} is malformed"},
        {"", "x", "UUID x is malformed"},
        {"set", "", "set UUID  is malformed"},
    };
    for (const Case& c : cases) {
        const auto failed = parse_record_uuid(c.kind, c.text);
        ASSERT_FALSE(failed) << c.text;
        EXPECT_EQ(failed.error().code, QuillmateErrorCode::invalid_argument);
        EXPECT_EQ(failed.error().message, c.message);
    }
}

TEST(GenerateUuid, RandomVersion4) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string text = uuid_to_string(generate_uuid());
        ASSERT_TRUE(string_is_uuid(text)) << text;
        EXPECT_EQ(text[14], '4') << text;
        EXPECT_NE(std::string_view("89ab").find(text[19]), std::string_view::npos) << text;
        seen.insert(text);
    }
    EXPECT_EQ(seen.size(), 200u);
}

TEST(GenerateUuid, NameBasedVersion5MatchesIndependentValues) {
    // Expected values computed once with another implementation of RFC 4122
    // name-based UUIDs over the namespace 4df837fa-f05e-11f0-bc7e-479a1374da8e.
    struct Case {
        std::string key;
        std::string_view uuid;
    };
    const Case cases[] = {
        {"quillmate", "9ad8962e-e071-5a7a-89f9-aea40864e75f"},
        {"Quillmate", "8b8c8e24-0a35-5b7e-b48d-3d1075c4b75f"},
        {"", "896084fc-db19-598e-afa9-7bca5478f1e9"},
        {"\xC3\xA9", "78806e76-0b85-5378-8f3b-2f122c74f5af"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(uuid_to_string(generate_deterministic_uuid(c.key)), c.uuid) << c.key;
        EXPECT_EQ(generate_deterministic_uuid(c.key), generate_deterministic_uuid(c.key));
    }
}

TEST(GenerateUuid, FromBytesNeedsExactlySixteen) {
    std::array<std::byte, 17> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::byte>(0xA0 + i);
    }
    EXPECT_EQ(uuid_to_string(generate_uuid_from_bytes(std::span(bytes).first(16))),
              "a0a1a2a3-a4a5-a6a7-a8a9-aaabacadaeaf");
    EXPECT_EQ(generate_uuid_from_bytes(std::span(bytes).first(15)), nil_uuid);
    EXPECT_EQ(generate_uuid_from_bytes(bytes), nil_uuid);
    EXPECT_EQ(generate_uuid_from_bytes({}), nil_uuid);
}

TEST(Urls, OnlyAbsoluteUrisWithoutFragment) {
    struct Case {
        std::string_view text;
        bool is_url;
    };
    const Case cases[] = {
        {"https://example.com/sets/a.qmpubset", true},
        {"https://example.com/feed?id=1&x=a+b", true},
        {"mailto:someone@example.com", true},
        {"file:///home/user/set.json", true},
        {"https://example.com/page#part", false},
        {"relative/path", false},
        {"/absolute/path", false},
        {"example.com", false},
        {"https://exa mple.com/", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(string_is_url(c.text), c.is_url) << c.text;
        if (c.is_url) {
            // Kept exactly as given, no normalisation.
            EXPECT_EQ(url_to_string(url_from_string(c.text)), c.text);
        } else {
            EXPECT_THROW(url_from_string(c.text), std::invalid_argument) << c.text;
        }
    }
    try {
        url_from_string("no scheme");
        FAIL();
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "invalid URL no scheme");
    }
    EXPECT_EQ(url_to_string(url_from_string("HTTP://Example.COM/%7euser")),
              "HTTP://Example.COM/%7euser");
}

TEST(Fingerprint, MatchesIndependentValuesForEveryTail) {
    // Expected values computed once with a separate implementation of the
    // hash's steps, over prefixes of "abcdefghijklmnopq" and over high bytes
    // (which must be read unsigned).
    struct Case {
        std::string text;
        std::uint64_t hash;
    };
    const std::string letters = "abcdefghijklmnopq";
    const Case cases[] = {
        {letters.substr(0, 0), 0x1c97da6f7f24eba6ULL},
        {letters.substr(0, 1), 0x5dc94fb3ff4ecd1cULL},
        {letters.substr(0, 2), 0xe367ca6307ed7876ULL},
        {letters.substr(0, 3), 0x233d0900c00abcfdULL},
        {letters.substr(0, 4), 0x6e7b505f8eb39b62ULL},
        {letters.substr(0, 5), 0x1e00d3c094fe9b85ULL},
        {letters.substr(0, 6), 0xf6e848df5f982f18ULL},
        {letters.substr(0, 7), 0x1c3509df555ca766ULL},
        {letters.substr(0, 8), 0xd7506556db73884eULL},
        {letters.substr(0, 9), 0xae750500b2dbc6eeULL},
        {letters.substr(0, 15), 0x398a80718f7d7d6eULL},
        {letters.substr(0, 16), 0x74057be5546cb47aULL},
        {letters.substr(0, 17), 0xe45cf1ffd208e079ULL},
        {"\xF0\xF1\xF2", 0x00eb841697d07999ULL},
        {"\xF0\xF1\xF2\xF3\xF4\xF5\xF6", 0x15798298f7c67bb8ULL},
        {"\xF0\xF1\xF2\xF3\xF4\xF5\xF6\xF7\xF8", 0xfdedfadb99c8ea22ULL},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fingerprint_from_string(c.text), c.hash) << c.text.size() << " bytes";
    }
}

TEST(Digests, Sha256OfKnownInputs) {
    EXPECT_EQ(sha_to_string(internal::sha256(std::string_view())),
              "sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha_to_string(internal::sha256("abc")),
              "sha256:ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    const std::string with_nul = "a\0b"s;
    EXPECT_EQ(internal::sha256(with_nul), internal::sha256(std::as_bytes(std::span(with_nul))));
    EXPECT_NE(internal::sha256(with_nul), internal::sha256("a"));
}

TEST(Digests, TextForms) {
    const std::string digits = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
    std::string upper = digits;
    for (char& c : upper) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    const Digest empty = internal::sha256(std::string_view());

    struct Case {
        std::string text;
        bool readable;
    };
    const Case cases[] = {
        {"sha256:" + digits, true},
        {digits, true},
        {upper, true},
        {"sha256:" + upper, true},
        {"SHA256:" + digits, false},
        {"sha256:" + digits.substr(1), false},
        {digits + "0", false},
        {"sha256:" + digits + "\n", false},
        {"sha256:", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(string_is_sha(c.text), c.readable) << c.text;
        const auto read = sha_from_string(c.text);
        ASSERT_EQ(read.has_value(), c.readable) << c.text;
        if (read) {
            EXPECT_EQ(*read, empty) << c.text;
        }
    }
}

}  // namespace
}  // namespace quillmate
