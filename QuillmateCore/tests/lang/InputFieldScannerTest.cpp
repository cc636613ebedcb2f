// The input-field scanner reads value-field markers exactly as the regular
// expression it replaces reads them (compared on many generated markers),
// and reads long markers whatever their content.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>

#include <boost/regex.hpp>

#include "lang/QuillmateLangInputFields.h"

namespace quillmate {
namespace {

using internal::scan_input_value_field;

// The reference: the expression the scanner stands for.
const boost::regex& reference() {
    static const boost::regex expression(
        R"(^{{\s*(?:([A-Za-z_][A-Za-z_0-9]*)\s*=)?\?\s*(.*?)\s*(//#\d+)?\s*(\(.*?\))?\s*(<.*?>)?\s*}}$)");
    return expression;
}

std::string_view group(const boost::cmatch& match, int index) {
    const auto& sub = match[index];
    if (!sub.matched)
        return {};
    return {sub.first, static_cast<std::size_t>(sub.second - sub.first)};
}

void expect_same_as_reference(const std::string& text) {
    boost::cmatch match;
    const bool expected =
        boost::regex_match(text.data(), text.data() + text.size(), match, reference());
    const auto scanned = scan_input_value_field(text);
    ASSERT_EQ(scanned.matched, expected) << text;
    if (!expected)
        return;
    EXPECT_EQ(scanned.variable_name, group(match, 1)) << text;
    EXPECT_EQ(scanned.label_name, group(match, 2)) << text;
    EXPECT_EQ(scanned.number_of_lines, group(match, 3)) << text;
    EXPECT_EQ(scanned.choices, group(match, 4)) << text;
    EXPECT_EQ(scanned.has_default, match[5].matched) << text;
    EXPECT_EQ(scanned.default_value, group(match, 5)) << text;
}

TEST(InputFieldScanner, ReadsMarkersAsTheExpressionDoes) {
    const char* const fixed[] = {
        "{{?Name}}",
        "{{ x = ?Name }}",
        "{{x=?N//#3(a|b)<d>}}",
        "{{?N //#3 (a) <d> }}",
        "{{?N(a)(b)}}",
        "{{?N<a><b>}}",
        "{{?N(a)x(b)}}",
        "{{?N//#}}",
        "{{?N//#3x}}",
        "{{?}}",
        "{{??}}",
        "{{x y=?N}}",
        "{{1x=?N}}",
        "{{?N<a>b>}}",
        "{{?N(a)b)<c>}}",
        "{{?N(a)\n}}",
        "{{\t?\n}}",
        "{{?N<>}}",
        "{{?N()}}",
        "{{=?N}}",
        "{?N}}",
        "{{?N}",
        "{{?N}} }}",
        "{{?N(a))}}",
        "{{?a}}b}}",
    };
    for (const char* text : fixed) {
        expect_same_as_reference(text);
    }
    const std::string_view pieces[] = {"?", "a", "_", "=", " ", "\n", "//#", "/",  "#",
                                       "1", "(", ")", "<", ">", "|",  "}}",  "{{", ":"};
    std::mt19937 generator(26);
    for (int round = 0; round < 20000; ++round) {
        std::string text = "{{";
        const int count = static_cast<int>(generator() % 9);
        for (int i = 0; i < count; ++i) {
            text += pieces[generator() % std::size(pieces)];
        }
        text += "}}";
        expect_same_as_reference(text);
        if (::testing::Test::HasFailure())
            break;
    }
}

// Long markers that make a backtracking reading give up are still fields.
TEST(InputFieldScanner, LongMarkersAreRead) {
    const std::string label(3000, 'a');
    std::string choices = "(";
    for (int i = 0; i < 500; ++i) {
        choices += "x) |";
    }
    choices += "y)";
    const std::string text =
        "{{v=?" + label + " //#2 " + choices + " <" + std::string(2000, ' ') + "d>  }}";
    const auto scanned = scan_input_value_field(text);
    ASSERT_TRUE(scanned.matched);
    EXPECT_EQ(scanned.label_name, label);
    EXPECT_EQ(scanned.number_of_lines, "//#2");
    EXPECT_EQ(scanned.choices, choices);
    EXPECT_EQ(scanned.default_value.size(), 2003u);
    // A label full of brackets is a label.
    const auto brackets = scan_input_value_field("{{?" + std::string(5000, '(') + "}}");
    ASSERT_TRUE(brackets.matched);
    EXPECT_EQ(brackets.label_name.size(), 5000u);
}

}  // namespace
}  // namespace quillmate
