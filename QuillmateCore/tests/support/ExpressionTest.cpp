#include "support/Expression.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <string>

namespace quillmate::internal {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct Case {
    std::string text;
    double expected;
};

// A table with the names the cases below use: pi and e as constants, x = 3
// and y = 4 as variables.
class ExpressionTest : public ::testing::Test {
  protected:
    ExpressionTest() {
        table.add_constant("pi", std::numbers::pi);
        table.add_constant("e", std::numbers::e);
        table.add_variable("x", x);
        table.add_variable("y", y);
    }

    double evaluate(const std::string& text) {
        auto compiled = compile_expression(text, table);
        EXPECT_TRUE(compiled.has_value()) << text << ": " << compiled.error().message;
        return compiled ? compiled->value() : kNaN;
    }

    void expect_values(std::initializer_list<Case> cases) {
        for (const Case& c : cases) {
            const double actual = evaluate(c.text);
            if (std::isnan(c.expected)) {
                EXPECT_TRUE(std::isnan(actual)) << c.text << " gave " << actual;
            } else if (std::isinf(c.expected)) {
                EXPECT_EQ(actual, c.expected) << c.text;
            } else {
                EXPECT_NEAR(actual, c.expected, 1e-12 * std::max(1.0, std::fabs(c.expected)))
                    << c.text;
            }
        }
    }

    std::string diagnostic(const std::string& text) {
        auto compiled = compile_expression(text, table);
        EXPECT_FALSE(compiled.has_value()) << text << " compiled";
        return compiled ? std::string() : compiled.error().message;
    }

    double x = 3;
    double y = 4;
    ExpressionSymbolTable table;
};

TEST_F(ExpressionTest, PrecedenceAndAssociativity) {
    expect_values({
        {"1+2*3", 7},
        {"(1+2)*3", 9},
        {"10-4-3", 3},
        {"100/10/5", 2},
        {"7%3", 1},
        {"-7%3", -1},
        {"5.5 % 2", 1.5},
        {"2^3^2", 512},
        {"-2^2", -4},
        {"(-2)^2", 4},
        {"2^-1", 0.5},
        {"2*3^2", 18},
        {"-3^2+1", -8},
        {"1<2<3", 1},
        {"3>2>1", 0},
        {"1+1=2", 1},
        {"2==2", 1},
        {"1!=2", 1},
        {"1<>1", 0},
        {"1<=1", 1},
        {"2>=3", 0},
        {"1 < 2 and 3 < 4", 1},
        {"1 or 0 and 0", 1},
        {"(1 or 0) and 0", 0},
        {"1 xor 1", 0},
        {"1 xor 0", 1},
        {"0 nor 0", 1},
        {"1 xnor 1", 1},
        {"1 nand 1", 0},
        {"1 & 0", 0},
        {"0 | 2", 1},
        {"1 AND 2 Or 0", 1},
        {"1 ? 2 : 3", 2},
        {"0 ? 2 : 3", 3},
        {"0 ? 1 : 0 ? 2 : 3", 3},
        {"1 ? 0 ? 5 : 6 : 7", 6},
        {"2 + 3 > 4 ? 10 : 20", 10},
        {"if(1 > 2, 10, 20)", 20},
        {"if(x, 1/0, 5)", kInf},
        {"1/0", kInf},
        {"-1/0", -kInf},
        {"0/0", kNaN},
    });
}

TEST_F(ExpressionTest, JoinedSignsAndImpliedMultiplication) {
    expect_values({
        {"3--2", 5},       {"3 - - 2", 5},
        {"3+-2", 1},       {"3-+2", 1},
        {"--2", 2},        {"---2", -2},
        {"+5", 5},         {"2*-3", -6},
        {"-(-(2))", 2},    {"2x", 6},
        {"2 x", 6},        {"3(4)", 12},
        {"(1+1)(2+1)", 6}, {"x(2)", 6},
        {"(2)x", 6},       {"2x^2", 18},
        {"1/2x", 1.5},     {"2pi", 2 * std::numbers::pi},
        {"2abs(-3)", 6},   {"abs(-2)abs(-3)", 6},
        {"2[3]", 6},       {"{1+1}[2]", 4},
        {"1e3x", 3000},
    });
}

TEST_F(ExpressionTest, Literals) {
    expect_values({
        {"5.", 5},
        {".5", 0.5},
        {"1e3", 1000},
        {"1E3", 1000},
        {"2.5e-3", 0.0025},
        {"1e+2", 100},
        {"0007", 7},
        {"1e400", kInf},
        {"1e-400", 0},
        {"true", 1},
        {"FALSE", 0},
        {"True + 1", 2},
    });
}

TEST_F(ExpressionTest, BuiltInFunctions) {
    const double pi = std::numbers::pi;
    expect_values({
        {"abs(-2.5)", 2.5},
        {"avg(1, 2, 3, 4)", 2.5},
        {"ceil(1.2)", 2},
        {"ceil(-1.2)", -1},
        {"clamp(0, 5, 3)", 3},
        {"clamp(0, -1, 3)", 0},
        {"clamp(0, 2, 3)", 2},
        {"equal(0.1 + 0.2, 0.3)", 1},
        {"0.1 + 0.2 == 0.3", 0},
        {"equal(1, 1.001)", 0},
        {"erf(1)", 0.8427007929497149},
        {"erfc(0)", 1},
        {"exp(1)", std::numbers::e},
        {"expm1(0)", 0},
        {"floor(-1.5)", -2},
        {"frac(-2.75)", -0.75},
        {"hypot(3, 4)", 5},
        {"iclamp(0, 1, 10)", 0},
        {"iclamp(0, 9, 10)", 10},
        {"iclamp(0, 11, 10)", 11},
        {"inrange(0, 5, 10)", 1},
        {"inrange(0, 11, 10)", 0},
        {"log(e^2)", 2},
        {"log10(1000)", 3},
        {"log1p(0)", 0},
        {"log2(8)", 3},
        {"logn(81, 3)", 4},
        {"max(1, 5, 3)", 5},
        {"max(1, 0/0)", kNaN},
        {"min(4, 2, 8)", 2},
        {"mod(7, 3)", 1},
        {"mul(2, 3, 4)", 24},
        {"ncdf(0)", 0.5},
        {"not_equal(1, 2)", 1},
        {"not(0)", 1},
        {"not(5)", 0},
        {"root(27, 3)", 3},
        {"root(-8, 3)", -2},
        {"root(16, 4)", 2},
        {"root(-16, 4)", kNaN},
        {"round(2.5)", 3},
        {"round(-2.5)", -3},
        {"round(0.49999999999999994)", 0},
        {"sgn(-3)", -1},
        {"sgn(0)", 0},
        {"sgn(7)", 1},
        {"sqrt(16)", 4},
        {"sqrt(-1)", kNaN},
        {"sum(1, 2, 3)", 6},
        {"sum(5)", 5},
        {"trunc(-2.7)", -2},
        {"sin(pi/2)", 1},
        {"cos(0)", 1},
        {"tan(pi/4)", 1},
        {"cot(pi/4)", 1},
        {"sec(0)", 1},
        {"csc(pi/2)", 1},
        {"sinc(0)", 1},
        {"sinc(pi/2)", 2 / pi},
        {"asin(1)", pi / 2},
        {"acos(1)", 0},
        {"atan(1)", pi / 4},
        {"atan2(1, 1)", pi / 4},
        {"atan2(1, -1)", 3 * pi / 4},
        {"sinh(0)", 0},
        {"cosh(0)", 1},
        {"tanh(0)", 0},
        {"asinh(0)", 0},
        {"acosh(1)", 0},
        {"atanh(0)", 0},
        {"deg2rad(180)", pi},
        {"rad2deg(pi)", 180},
        {"deg2grad(90)", 100},
        {"grad2deg(100)", 90},
    });
}

TEST_F(ExpressionTest, RoundsToDecimalPlacesAsWritten) {
    expect_values({
        {"roundn(2.345, 2)", 2.35},
        {"roundn(-2.345, 2)", -2.35},
        {"roundn(1.005, 2)", 1.01},
        {"roundn(9.995, 2)", 10},
        {"roundn(1234.5, -2)", 1200},
        {"roundn(0.005, 2)", 0.01},
        {"roundn(0.004, 2)", 0},
        {"roundn(123, -5)", 0},
        {"roundn(1.5, 0)", 2},
        {"roundn(1.25, 20)", 1.25},
        {"roundn(1/3, 3.9)", 0.333},
        {"roundn(1/0, 2)", kInf},
        {"roundn(1, 0/0)", kNaN},
    });
}

TEST_F(ExpressionTest, NamesIgnoreCase) {
    table.add_constant("MyConst", 7);
    expect_values({
        {"SIN(0) + Cos(0)", 1},
        {"X * Y", 12},
        {"PI", std::numbers::pi},
        {"myconst + MYCONST", 14},
        {"IF(0, 1, 2)", 2},
        {"NOT(1)", 0},
    });
}

TEST_F(ExpressionTest, VariablesAreReadAtEachEvaluation) {
    auto compiled = compile_expression("x * 2 + y", table);
    ASSERT_TRUE(compiled) << compiled.error().message;
    EXPECT_EQ(compiled->value(), 10);
    x = 21;
    y = 0;
    EXPECT_EQ(compiled->value(), 42);
}

TEST_F(ExpressionTest, CompiledExpressionOutlivesItsTable) {
    std::optional<CompiledExpression> kept;
    {
        ExpressionSymbolTable local;
        local.add_constant("k", 5);
        local.add_function("twice", [](double v) { return 2 * v; });
        auto compiled = compile_expression("twice(k) + 1", local);
        ASSERT_TRUE(compiled) << compiled.error().message;
        kept.emplace(std::move(*compiled));
    }
    EXPECT_EQ(kept->value(), 11);
}

TEST_F(ExpressionTest, AddedFunctions) {
    table.add_function("twice", [](double v) { return 2 * v; });
    table.add_function("fails", [](double) -> double { throw std::domain_error("pole"); });
    expect_values({
        {"twice(4)", 8},
        {"TWICE(x) + 1", 7},
        {"2twice(1)", 4},
        {"fails(1)", kNaN},
        {"fails(1) * 0 + 1", kNaN},
    });
    EXPECT_EQ(diagnostic("twice(1, 2)").substr(0, 6), "ERR010");
    EXPECT_EQ(diagnostic("twice").substr(0, 6), "ERR010");
}

TEST(ExpressionSymbolTable, RefusesReservedInvalidAndRepeatedNames) {
    ExpressionSymbolTable table;
    double value = 0;
    EXPECT_TRUE(table.add_constant("pi", 3.14));
    EXPECT_TRUE(table.add_variable("_x1", value));
    EXPECT_TRUE(table.add_function("fact", [](double v) { return v; }));
    for (const char* name : {"and", "TRUE", "false", "if", "sin", "Max", "for", "var", "else", "1x",
                             "", "a-b", "x y", "PI", "_X1", "Fact"}) {
        EXPECT_FALSE(table.add_constant(name, 1)) << name;
    }
    EXPECT_FALSE(table.add_function("g", ExpressionFunction()));
}

TEST(ExpressionSymbolTable, KnowsLanguageAndTableNames) {
    ExpressionSymbolTable table;
    table.add_constant("e", 2.718);
    struct Known {
        const char* name;
        bool known;
    };
    for (const Known& k : std::initializer_list<Known>{{"sin", true},
                                                       {"SIN", true},
                                                       {"roundn", true},
                                                       {"and", true},
                                                       {"if", true},
                                                       {"true", true},
                                                       {"while", true},
                                                       {"E", true},
                                                       {"x", false},
                                                       {"e5", false},
                                                       {"sign", false}}) {
        EXPECT_EQ(table.is_known_symbol(k.name), k.known) << k.name;
    }
}

TEST_F(ExpressionTest, MalformedAndRefusedInputGivesDiagnostics) {
    struct Bad {
        std::string text;
        const char* code;
    };
    const Bad cases[] = {
        {"", "ERR001"},
        {"  \t ", "ERR001"},
        {"1 2", "ERR007"},
        {"x y", "ERR007"},
        {"(1)2", "ERR007"},
        {"1.2.3", "ERR007"},
        {"2e", "ERR005"},
        {"2e+", "ERR005"},
        {"2ex", "ERR005"},
        {"1+", "ERR006"},
        {"*2", "ERR006"},
        {"()", "ERR006"},
        {"1 and", "ERR006"},
        {"or 1", "ERR006"},
        {"(1+2", "ERR008"},
        {"1+2)", "ERR008"},
        {"(1]", "ERR008"},
        {"foo", "ERR009"},
        {"2 * foo(1)", "ERR009"},
        {"sin", "ERR010"},
        {"sin(1, 2)", "ERR010"},
        {"atan2(1)", "ERR010"},
        {"max()", "ERR010"},
        {"if(1, 2)", "ERR010"},
        {"if(1, 2, 3, 4)", "ERR010"},
        {"if 1", "ERR010"},
        {"x := 3", "ERR011"},
        {"x += 1", "ERR011"},
        {"x ^= 2", "ERR011"},
        {"for (x) 1", "ERR011"},
        {"while(1)", "ERR011"},
        {"repeat 1 until 0", "ERR011"},
        {"var z", "ERR011"},
        {"switch", "ERR011"},
        {"'abc'", "ERR011"},
        {"\"abc\"", "ERR011"},
        {"x in y", "ERR011"},
        {"!1", "ERR011"},
        {"1; 2", "ERR011"},
        {"if (1) 2 else 3", "ERR010"},
        {"1 else 2", "ERR011"},
        {"swap(x, y)", "ERR011"},
        {"1 ? 2", "ERR012"},
        {"1 : 2", "ERR012"},
        {"1, 2", "ERR012"},
        {"2 # 3", "ERR004"},
        {"3 \u00d7 4", "ERR004"},
        {"$1", "ERR004"},
        {".", "ERR004"},
        {std::string("1+\x80"), "ERR004"},
        {std::string("1+\0", 3), "ERR004"},
    };
    for (const Bad& bad : cases) {
        const std::string text = diagnostic(bad.text);
        ASSERT_GE(text.size(), 10u) << bad.text;
        EXPECT_EQ(text.substr(0, 6), bad.code) << bad.text << " -> " << text;
        EXPECT_EQ(text.substr(6, 3), " - ") << text;
    }
}

TEST_F(ExpressionTest, DiagnosticsNameTheFaultAndItsPosition) {
    EXPECT_EQ(diagnostic("1 2"), "ERR007 - missing operator before '2' at position 3");
    EXPECT_EQ(diagnostic("2 * foo"), "ERR009 - undefined symbol 'foo' at position 5");
    EXPECT_EQ(diagnostic("\u03c0 + 1"), "ERR004 - unexpected character '\u03c0' at position 1");
    EXPECT_EQ(diagnostic("\u2264 + foo"), "ERR004 - unexpected character '\u2264' at position 1");
    EXPECT_EQ(diagnostic("x := 3"), "ERR011 - assignment is not supported (':=' at position 3)");
    EXPECT_EQ(diagnostic("(1"), "ERR008 - missing ')' to close '(' at position 1");
    EXPECT_EQ(diagnostic("max()"),
              "ERR010 - function 'max' at position 1 takes at least 1 argument, not 0");
}

// Every construct that nests compiles at the deepest level allowed, and one
// level more is refused. The parser does a fixed amount of work per level, so
// this stays fast (compile time grows linearly with the depth).
TEST_F(ExpressionTest, EveryKindOfNestingCompilesAtTheCap) {
    struct Shape {
        std::string open, inner, close;
        double value;
    };
    const Shape shapes[] = {
        {"(", "1", ")", 1},         {"[", "2", "]", 2},       {"{", "3", "}", 3},
        {"-(", "1", ")", 1},        {"abs(", "-1", ")", 1},   {"max(1,", "2", ")", 2},
        {"0 ? 1 : ", "2", "", 2},   {"1 ? ", "4", " : 0", 4}, {"if(0, 1, ", "2", ")", 2},
        {"if(1, ", "5", ", 0)", 5}, {"1^", "7", "", 1},       {"x*(", "1", ")", 0},
    };
    for (const Shape& shape : shapes) {
        for (const int levels : {kMaxExpressionNesting, kMaxExpressionNesting + 1}) {
            std::string text;
            for (int i = 0; i < levels; ++i)
                text += shape.open;
            text += shape.inner;
            for (int i = 0; i < levels; ++i)
                text += shape.close;
            const auto compiled = compile_expression(text, table);
            if (levels > kMaxExpressionNesting) {
                ASSERT_FALSE(compiled) << shape.open;
                EXPECT_EQ(compiled.error().message.substr(0, 6), "ERR003") << shape.open;
                continue;
            }
            ASSERT_TRUE(compiled) << shape.open << ": " << compiled.error().message;
            if (shape.open == "x*(") {
                EXPECT_TRUE(std::isinf(compiled->value()) || compiled->value() > 1e100)
                    << shape.open;
            } else {
                EXPECT_EQ(compiled->value(), shape.value) << shape.open;
            }
        }
    }
}

TEST_F(ExpressionTest, NestingIsBounded) {
    const auto nested = [](const std::string& open, const std::string& inner,
                           const std::string& close, int levels) {
        std::string text;
        for (int i = 0; i < levels; ++i) {
            text += open;
        }
        text += inner;
        for (int i = 0; i < levels; ++i) {
            text += close;
        }
        return text;
    };
    EXPECT_EQ(evaluate(nested("(", "1", ")", kMaxExpressionNesting)), 1);
    EXPECT_EQ(evaluate(nested("abs(", "-1", ")", kMaxExpressionNesting)), 1);

    for (const std::string& deep : {
             nested("(", "1", ")", kMaxExpressionNesting + 1),
             nested("[", "1", "]", 40'000),
             std::string(kMaxExpressionLength, '('),
             nested("sin(", "1", ")", 1000),
             nested("2^", "2", "", 1000),
             nested("0 ? 1 : ", "2", "", 1000),
             nested("if(0, 1, ", "2", ")", 1000),
         }) {
        EXPECT_EQ(diagnostic(deep).substr(0, 6), "ERR003") << deep.substr(0, 20);
    }
    EXPECT_EQ(diagnostic(std::string(kMaxExpressionLength + 1, '1')).substr(0, 6), "ERR002");

    // Long flat chains are loops, not nesting.
    std::string sum = "1";
    std::string signs;
    for (int i = 1; i < 20'000; ++i) {
        sum += "+1";
        signs += "-";
    }
    EXPECT_EQ(evaluate(sum), 20'000);
    EXPECT_EQ(evaluate(signs + "1"), -1);
}

}  // namespace
}  // namespace quillmate::internal
