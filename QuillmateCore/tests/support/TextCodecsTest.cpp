#include "support/TextCodecs.h"

#include "support/Base64.h"

#include <gtest/gtest.h>

#include <string>

namespace quillmate {
namespace {

TEST(TextCodecs, Hexadecimal) {
    EXPECT_EQ(hex_encode_string(std::string("\x00\xAB\x7F", 3)), "00ab7f");
    EXPECT_EQ(hex_decode_string("00AB7f"), std::string("\x00\xAB\x7F", 3));
    EXPECT_EQ(hex_encode_string(""), "");
    EXPECT_EQ(hex_decode_string(""), "");
    for (const char* bad : {"abc", "0g", "0 ", "-1"}) {
        EXPECT_EQ(hex_decode_string(bad), "") << bad;
    }
}

TEST(TextCodecs, Base64) {
    EXPECT_EQ(internal::base64_encode("hello"), "aGVsbG8=");
    EXPECT_EQ("data:," + internal::base64_encode("hi") + "!", "data:,aGk=!");
    EXPECT_EQ(internal::base64_decode("aGVsbG8").value_or(std::string{}), "hello");
    EXPECT_EQ(internal::base64_decode("aGVs*bG8=").value_or(std::string{}), "");

    EXPECT_TRUE(internal::has_base64_shape(""));
    EXPECT_TRUE(internal::has_base64_shape("aGVs\nbG8="));
    EXPECT_TRUE(internal::has_base64_shape("aGk=\n"));
    EXPECT_FALSE(internal::has_base64_shape("aG=k"));
    EXPECT_FALSE(internal::has_base64_shape("aG-k"));
    EXPECT_FALSE(internal::has_base64_shape("aG_k"));
}

TEST(TextCodecs, QuotedPrintableEncoding) {
    struct Case {
        std::string bytes;
        std::string text;
    };
    const Case cases[] = {
        {"=", "=3D"},
        {"\xC3\xA9", "=C3=A9"},
        {"a b\tc\r\n", "a b=09c=0D=0A"},
        {std::string(80, 'x'), std::string(75, 'x') + "=\r\n" + std::string(5, 'x')},
        // An escape that would pass column 75 moves to the next line.
        {std::string(73, 'x') + "=", std::string(73, 'x') + "=\r\n=3D"},
        {std::string(72, 'x') + "=", std::string(72, 'x') + "=3D"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(quoted_printable_encode_string(c.bytes), c.text);
        EXPECT_EQ(quoted_printable_decode_string(c.text), c.bytes);
    }
}

TEST(TextCodecs, QuotedPrintableDecoding) {
    struct Case {
        std::string text;
        std::string bytes;
    };
    const Case cases[] = {
        {"=3d", "="},      {"=3D=c3=A9", "=\xC3\xA9"},
        {"a=\r\nb", "ab"}, {"a=\nb", "ab"},
        {"a=\rb", "ab"},   {"=G1", "=G1"},
        {"a=", "a="},      {"a=\n", "a"},
        {"a=\r", "a"},     {"a=x", "a=x"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(quoted_printable_decode_string(c.text), c.bytes)
            << testing::PrintToString(c.text);
    }
    EXPECT_TRUE(string_is_quoted_printable(""));
    EXPECT_TRUE(string_is_quoted_printable("a=3D\r\n\t~"));
    EXPECT_FALSE(string_is_quoted_printable("\x7F"));
    EXPECT_FALSE(string_is_quoted_printable("caf\xC3\xA9"));
}

TEST(TextCodecs, DecodesHtmlCharacterReferences) {
    struct Case {
        std::string text;
        std::string decoded;
    };
    const Case cases[] = {
        {"&lt;b&gt;", "<b>"},
        {"&#65;&#x41;&#X41;", "AAA"},
        {"&#x1F600;", "\U0001F600"},
        {"&#0;", "\uFFFD"},
        {"&#xD800;", "\uFFFD"},
        {"&#x110000;", "\uFFFD"},
        {"&#4294967295;", "\uFFFD"},
        {"&#4294967296;", "\uFFFD"},  // beyond 32 bits
        {"&#x123456789ABCDEF;", "\uFFFD"},
        {"&#-1;", "&#-1;"},
        {"&#+1;", "&#+1;"},
        {"&#;", "&#;"},
        {"&#x;", "&#x;"},
        {"&#12a;", "&#12a;"},
        {"&#0065;", "A"},
        {"&bogus;", "&bogus;"},
        {"&Amp;", "&Amp;"},  // names are case-sensitive
        {"&AMP;&amp;", "&&"},
        {"&amp;amp;", "&amp;"},  // a replacement is not decoded again
        {"&amp;lt;", "&lt;"},
        {"AT&T;", "AT&T;"},
        {"&amp", "&amp"},               // no ";": never decoded
        {"a & b &lt; c", "a & b < c"},  // the first "&" reaches "; " and fails
        {"&& &amp;", "&& &"},
        {"&NotEqualTilde;", "\u2242\u0338"},
        {"&fjlig;", "fj"},
        {"caf\xC3\xA9 &eacute;", "caf\xC3\xA9 \xC3\xA9"},
        {"no references", "no references"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode_html_entities(c.text), c.decoded) << c.text;
    }
    // Text that is not valid UTF-8 gives empty text.
    EXPECT_EQ(decode_html_entities("&lt;\xC3("), "");
}

TEST(TextCodecs, HtmlDecodingScansEveryAmpersandToOneDistantSemicolon) {
    // Each "&" before the ";" is a failed reference that ends at the same
    // ";"; the last one is a real reference.
    const std::string text = std::string(100000, '&') + "lt;";
    EXPECT_EQ(decode_html_entities(text), std::string(99999, '&') + "<");
    const std::string long_name = "&" + std::string(100000, 'a') + ";&gt;";
    EXPECT_EQ(decode_html_entities(long_name), long_name.substr(0, 100002) + ">");
}

TEST(TextCodecs, CQuotedString) {
    EXPECT_EQ(c_quoted_string("\xC3\xA9"), R"("\XC3\XA9")");
    EXPECT_EQ(c_quoted_string(std::string("\0\a\b\t\n\v\f\r", 8)), R"("\0\a\b\t\n\v\f\r")");
    EXPECT_EQ(c_quoted_string(R"(say "hi"? it's \ok)"), R"("say \"hi\"\? it\'s \\ok")");
    EXPECT_EQ(c_quoted_string("\x01\x7F~ "), R"("\X01\X7F~ ")");
    EXPECT_EQ(c_quoted_string(""), R"("")");
}

TEST(TextCodecs, TemplateAndUriEscaping) {
    EXPECT_EQ(escape_for_quillmate_lang(R"(a:b|c\d)"), R"(a\:b\|c\\d)");
    EXPECT_EQ(escape_for_quillmate_lang("plain"), "plain");
    EXPECT_EQ(uri_escape("/home/a b/caf\xC3\xA9.qmdb"), "/home/a%20b/caf%C3%A9.qmdb");
    EXPECT_EQ(uri_escape("\t\n%?#-._~"), "%09%0A%25%3F%23-._~");
}

}  // namespace
}  // namespace quillmate
