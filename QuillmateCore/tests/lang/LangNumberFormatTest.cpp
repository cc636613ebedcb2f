#include "lang/QuillmateLangNumberFormat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>

namespace quillmate {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct FormatCase {
    double value;
    QuillmateNumberFormat format;
    std::string expected;
};

void expect_formats(std::initializer_list<FormatCase> cases) {
    for (const FormatCase& c : cases) {
        EXPECT_EQ(format_expression_result(c.value, c.format, {}), c.expected)
            << c.value << " in " << to_string(c.format);
    }
}

TEST(LangNumberFormat, GeneralTrimsAndSwitchesToExponentByMagnitude) {
    using enum QuillmateNumberFormat;
    expect_formats({
        {2.5, general, "2.5"},
        {3, general, "3"},
        {0.1 + 0.2, general, "0.3"},
        {1.0 / 3, general, "0.333333333333"},
        {0, general, "0"},
        {-0.0, general, "0"},
        {-1e-20, general, "0"},
        {-2.5, general, "-2.5"},
        {1e12, general, "1000000000000"},
        {1.234567890123456e15, general, "1.234567890123e+15"},
        {1e13, general, "1e+13"},
        {-1e13, general, "-1e+13"},
        {-1e300, general, "-1e+300"},
        {kInfinity, general, "inf"},
        {-kInfinity, general, "-inf"},
        {kNaN, general, "nan"},
        {-kNaN, general, "nan"},
        {2.5, none, "2.5"},
        {-1e13, none, "-1e+13"},
    });
}

TEST(LangNumberFormat, FixedAndScientific) {
    using enum QuillmateNumberFormat;
    expect_formats({
        {2.005, fixed2, "2.00"},
        {-1.5, fixed2, "-1.50"},
        {1.0 / 3, fixed3, "0.333"},
        {2, fixed6, "2.000000"},
        {12345.678, scientific3, "1.235e+04"},
        {0.000123, scientific6, "1.230000e-04"},
        {-kNaN, fixed2, "nan"},
        {-kNaN, scientific3, "nan"},
        {-kInfinity, fixed3, "-inf"},
    });
}

TEST(LangNumberFormat, IntegerFormatsRoundHalfAwayFromZero) {
    using enum QuillmateNumberFormat;
    expect_formats({
        {2.5, integer, "3"},
        {-2.5, integer, "-3"},
        {0.49999999999999994, integer, "0"},
        {2147483647, integer, "2147483647"},
        {-2147483648.0, integer, "-2147483648"},
        {5, binary, "101"},
        {-5, binary, "-101"},
        {0, binary, "0"},
        {255, hexadecimal, "FF"},
        {-2147483648.0, hexadecimal, "-80000000"},
        {254.6, hexadecimal, "FF"},
    });
}

// A value without a 32-bit integer has no text in these formats, so that a
// caller showing every format gets the others.
TEST(LangNumberFormat, IntegerFormatsOutsideTheirRangeGiveEmptyText) {
    using enum QuillmateNumberFormat;
    for (const QuillmateNumberFormat format : {integer, binary, hexadecimal, roman}) {
        for (const double value : {3e9, -3e9, 2147483647.5, kInfinity, -kInfinity, kNaN}) {
            EXPECT_EQ(format_expression_result(value, format, {}), "")
                << value << " in " << to_string(format);
        }
    }
}

TEST(LangNumberFormat, RomanNumerals) {
    struct Roman {
        int number;
        const char* text;
    };
    for (const Roman r : std::initializer_list<Roman>{{1, "I"},
                                                      {4, "IV"},
                                                      {9, "IX"},
                                                      {14, "XIV"},
                                                      {40, "XL"},
                                                      {90, "XC"},
                                                      {400, "CD"},
                                                      {444, "CDXLIV"},
                                                      {1994, "MCMXCIV"},
                                                      {2024, "MMXXIV"},
                                                      {3999, "MMMCMXCIX"},
                                                      {0, ""},
                                                      {-1, ""},
                                                      {4000, ""}}) {
        EXPECT_EQ(number_to_roman_numeral(r.number), r.text) << r.number;
    }
    EXPECT_EQ(format_expression_result(0.5, QuillmateNumberFormat::roman, {}), "I");
    EXPECT_EQ(format_expression_result(1994.4, QuillmateNumberFormat::roman, {}), "MCMXCIV");
}

// Every numeral from 1 to 3999 is well formed: no letter more than three
// times in a row, and distinct numbers give distinct texts.
TEST(LangNumberFormat, RomanNumeralsAreDistinctAndWellFormed) {
    std::set<std::string> seen;
    for (int n = 1; n <= 3999; ++n) {
        const std::string text = number_to_roman_numeral(n);
        ASSERT_FALSE(text.empty()) << n;
        EXPECT_EQ(text.find_first_not_of("MDCLXVI"), std::string::npos) << n;
        for (const char* run : {"IIII", "XXXX", "CCCC", "MMMM", "VV", "LL", "DD"})
            EXPECT_EQ(text.find(run), std::string::npos) << n << " " << text;
        EXPECT_TRUE(seen.insert(text).second) << n;
    }
}

TEST(LangNumberFormat, CustomFormat) {
    using enum QuillmateNumberFormat;
    EXPECT_EQ(format_expression_result(10.0 / 3, custom, "{:.2f}"), "3.33");
    EXPECT_EQ(format_expression_result(10.0 / 3, custom, "{:.0f}"), "3");
    EXPECT_EQ(format_expression_result(-kNaN, custom, "{:.2f}"), "nan");
    EXPECT_EQ(format_expression_result(1, custom, "{:d}"), "");
    EXPECT_EQ(format_expression_result(1, custom, "{"), "");
    // A custom format belongs to the custom format only.
    EXPECT_EQ(format_expression_result(2.5, none, "{:.2f}"), "");
    EXPECT_EQ(format_expression_result(2.5, static_cast<QuillmateNumberFormat>(12), {}), "");
}

TEST(LangNumberFormat, NamesRoundTrip) {
    for (int value = 1; value <= 11; ++value) {
        const auto format = static_cast<QuillmateNumberFormat>(value);
        EXPECT_EQ(calculation_result_format_from_string(to_string(format)), format) << value;
    }
    EXPECT_EQ(to_string(QuillmateNumberFormat::fixed6), "Fixed(6)");
    EXPECT_EQ(to_string(QuillmateNumberFormat::none), "");
    EXPECT_EQ(to_string(static_cast<QuillmateNumberFormat>(12)), "");
    EXPECT_EQ(calculation_result_format_from_string("Fixed(6)"), QuillmateNumberFormat::fixed6);
    EXPECT_EQ(calculation_result_format_from_string("general"), QuillmateNumberFormat::none);
    EXPECT_EQ(calculation_result_format_from_string(""), QuillmateNumberFormat::none);
}

}  // namespace
}  // namespace quillmate
