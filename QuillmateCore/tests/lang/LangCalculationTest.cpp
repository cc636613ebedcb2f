#include "lang/QuillmateLangCalculation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "lang/QuillmateLangEvaluate.h"
#include "lang/QuillmateLangEvaluationContext.h"
#include "lang/QuillmateLangParser.h"
#include "lang/QuillmateLangVariables.h"
#include "search/QuillmateSearchContext.h"

namespace quillmate {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

struct Rewrite {
    std::string written;
    std::string rewritten;
};

TEST(LangCalculation, RewritesWhatPeopleWriteIntoTheExpressionLanguage) {
    const Rewrite cases[] = {
        {"2 \u2264 3", "2 <= 3"},
        {"a \u2260 b \u2265 c", "a != b >= c"},
        {"\u03c0 * \u221e", "pi * inf"},
        {"max(1; 2)", "max(1, 2)"},
        {"ln(e)", "log(e)"},
        {"log(1000)", "log10(1000)"},
        {"ld (8)", "log2 (8)"},
        {"2ln(e)", "2log(e)"},
        {"xlog(2)", "xlog(2)"},
        {"_ln(2)", "_ln(2)"},
        {"log10(5) + log", "log10(5) + log"},
        {"arcsinh(1)+arcsin(1)+arccos(1)+arctan(1)", "asinh(1)+asin(1)+acos(1)+atan(1)"},
        {"arccosh(2)+arctanh(0)+arccoth(2)+arccot(1)", "acosh(2)+atanh(0)+acoth(2)+acot(1)"},
        {"round(2.345; 2)", "roundn(2.345, 2)"},
        {"round(1.5)+round(2,3)", "round(1.5)+roundn(2,3)"},
        {"round(max(1,2), 1)", "roundn(max(1,2), 1)"},
        {"round(round(1.25,1),0)", "roundn(roundn(1.25,1),0)"},
        {"round(1,2,3)", "round(1,2,3)"},
        {"xround(1,2) + roundn(1,2)", "xround(1,2) + roundn(1,2)"},
        {"0xFF + $10", "255.000000 + 16.000000"},
        {"0X1f*2", "31.000000*2"},
        {"(0xa)", "(10.000000)"},
        {"10x5", "10x5"},
        {"a0x1 + b$1", "a0x1 + b$1"},
        {"1.0x2", "1.0x2"},
        {"2 0x10", "2 16.000000"},
        {"0x + $", "0x + $"},
    };
    for (const Rewrite& c : cases) {
        std::string text = c.written;
        ASSERT_TRUE(internal::prepare_expression_str(text)) << c.written;
        EXPECT_EQ(text, c.rewritten) << c.written;
    }
}

TEST(LangCalculation, HexadecimalNumberTooLargeForADoubleIsAnError) {
    std::string text = "1 + 0x" + std::string(300, 'F');
    const auto prepared = internal::prepare_expression_str(text);
    ASSERT_FALSE(prepared);
    EXPECT_EQ(prepared.error().message, "hexadecimal number at position 5 is too large");
}

TEST(LangCalculation, CollectsUnknownNamesOnly) {
    const auto table = internal::make_expression_symbol_table();
    const auto variables =
        internal::collect_variables(" x + y*2e5 + sin(z) + pi + yes + fact(x) + _a1", table);
    std::vector<std::string> names;
    for (const auto& [name, value] : variables) {
        names.push_back(name);
        EXPECT_EQ(value, 0);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"_a1", "e5", "x", "y", "z"}));
}

TEST(LangCalculation, PrecisionSuffix) {
    struct Suffix {
        std::string written;
        std::string remaining;
        std::string format;
    };
    const Suffix cases[] = {
        {"10/3:2", "10/3", "{:.2f}"},
        {"10/3", "10/3", ""},
        {"10/3:0", "10/3", "{:.0f}"},
        {"10/3:-1", "10/3", "{:.0f}"},
        {"10/3:+2", "10/3", ""},
        {"10/3:99999999999", "10/3", ""},
        {"1 ? 2 : 3", "1 ? 2 : 3", ""},
        {"a:b:3", "a", "{:.3f}"},
        {"10/3:2000000000", "10/3", "{:.766f}"},
    };
    for (const Suffix& c : cases) {
        std::string text = c.written;
        EXPECT_EQ(internal::extract_format_string(text), c.format) << c.written;
        EXPECT_EQ(text, c.remaining) << c.written;
    }
}

class LangCalculationEvaluation : public ::testing::Test {
  protected:
    std::string evaluate(const std::string& expression) {
        return evaluate_expression(expression, context, QuillmateNumberFormat::none);
    }

    QuillmateLangEvaluationContext context;
};

TEST_F(LangCalculationEvaluation, ValuesAsText) {
    upsert_variable_value(context, "x", "21");
    upsert_variable_value(context, "word", "abc");
    upsert_variable_value(context, "big", "1e3");
    const Rewrite cases[] = {
        {"2 \u2264 3", "1"},
        {"\u03c0", "3.14159265359"},
        {"ln(e)", "1"},
        {"log(1000)", "3"},
        {"ld (8)", "3"},
        {"round(2.345; 2)", "2.35"},
        {"round(1.5)+round(2,3)", "4"},
        {"0xFF + $10", "271"},
        {"x * 2", "42"},
        {"unset * 2 + 1", "1"},
        {"word * 2 + 1", "1"},
        {"big / 10", "100"},
        {"10x5", "0"},
        {"2e5", "200000"},
        {"10/3", "3.333333333333"},
        {"10/3:2", "3.33"},
        {"1/3:2", "0.33"},
        {"10/3:0", "3"},
        {"10/3:-1", "3"},
        {"10/3:+2", "3.333333333333"},
        {"1/0", "inf"},
        {"0/0", "nan"},
        {"-1e13", "-1e+13"},
        {"yes + no + true", "2"},
        {"fact(5)", "120"},
        {"fact(0)", "1"},
        {"gamma(5)", "24"},
        {"gamma(0.5)^2", "3.14159265359"},
        {"gamma(-0.5)", "-3.544907701811"},
        {"sign(-3) + sign(0) * 10 + sign(0/0)", "-1"},
        {"int(-2.7)", "-2"},
        {"acot(1)", "0.785398163397"},
        {"acoth(2)", "0.549306144334"},
        {"fact(-1)", "nan"},
        {"gamma(0)", "nan"},
        {"fact(171)", "inf"},
        {"fact(-1) + 1", "nan"},
    };
    for (const Rewrite& c : cases)
        EXPECT_EQ(evaluate(c.written), c.rewritten) << c.written;
}

// The rewriting leaves the language itself alone: precedence, joined signs,
// implied multiplication, literals and conditionals read as they always do.
TEST_F(LangCalculationEvaluation, LanguageSurvivesTheRewrite) {
    upsert_variable_value(context, "x", "3");
    const Rewrite cases[] = {
        {"1+2*3", "7"},
        {"2^3^2", "512"},
        {"-2^2", "-4"},
        {"10-4-3", "3"},
        {"7%3", "1"},
        {"3--2", "5"},
        {"3+-2", "1"},
        {"2x", "6"},
        {"(1+1)(2+1)", "6"},
        {"2\u03c0 / \u03c0", "2"},
        {"5. + .5", "5.5"},
        {"1e3", "1000"},
        {"2.5E-3", "0.0025"},
        {"e", "2.718281828459"},
        {"inf - 1", "inf"},
        {"-\u221e", "-inf"},
        {"1 \u2264 2 and 2 \u2265 3", "0"},
        {"2 \u2260 3", "1"},
        {"1 ? 2 : 3", "2"},
        {"if(x > 2; 10; 20)", "10"},
        {"max(1; 5; 3) + min(4; 2)", "7"},
        {"log(100) + ln(1) + ld(4)", "4"},
        {"arctan(1) * 4", "3.14159265359"},
        {"sin(\u03c0/2) + abs(-1) + sqrt(16)", "6"},
        {"roundn(2.345, 2) + round(2.5)", "5.35"},
    };
    for (const Rewrite& c : cases)
        EXPECT_EQ(evaluate(c.written), c.rewritten) << c.written;
    for (const char* refused : {"1 2", "(1", "x += 1", "while(1)", "'abc'", "!1", "2 # 3", "1,2"}) {
        EXPECT_EQ(evaluate(refused).rfind("unable to compile math expression '", 0), 0u) << refused;
    }
}

TEST_F(LangCalculationEvaluation, FailuresGiveMessages) {
    EXPECT_EQ(evaluate(""), "unable to evaluate empty expression");
    EXPECT_EQ(evaluate("x := 3"),
              "unable to compile math expression 'x := 3', assignment is not supported (':=' at "
              "position 3)");
    EXPECT_EQ(evaluate("2 0x10"),
              "unable to compile math expression '2 16.000000', missing operator before "
              "'16.000000' at position 3");
    EXPECT_EQ(
        evaluate("1 + 0x" + std::string(400, 'f')).rfind("unable to compile math expression", 0),
        0u);
    EXPECT_EQ(evaluate("sin(1, 2)").rfind("unable to compile math expression 'sin(1, 2)', ", 0),
              0u);
}

// However many decimals a suffix asks for, the text stays bounded.
TEST_F(LangCalculationEvaluation, PrecisionIsBounded) {
    const std::string text = evaluate("10/3:2000000000");
    EXPECT_EQ(text.size(), 2u + internal::kMaxPrecisionDigits);
    EXPECT_EQ(text.substr(0, 6), "3.3333");
}

TEST(LangCalculationQuickSearch, ReadsOnlyNumericQuickSearchVariables) {
    QuillmateSearchContext search;
    search.variables[{"quicksearch", "x"}] = "21";
    search.variables[{"quicksearch", "word"}] = "abc";
    search.variables[{"expansion", "y"}] = "5";
    EXPECT_EQ(evaluate_expression(search.variables, "x * 2"), 42);
    EXPECT_EQ(evaluate_expression(search.variables, "0xFF + $10"), 271);
    EXPECT_EQ(evaluate_expression(search.variables, "1/0"), kInf);
    EXPECT_EQ(internal::effective_variable_value(search.variables, "x"), "21");
    EXPECT_EQ(internal::effective_variable_value(search.variables, "y"), "");
    for (const char* failing :
         {"", "word * 2", "y * 2", "unset", "10/3:2", "x := 1", "fact(-1)", "2 0x10"}) {
        EXPECT_TRUE(std::isnan(evaluate_expression(search.variables, failing))) << failing;
    }
}

// ---- The calculation marker ------------------------------------------------------

std::string run(const std::string& text, QuillmateLangEvaluationContext& context) {
    const QuillmateLangNodePtr root = compile_quillmate_lang(text);
    return evaluate_quillmate_lang(*root, context).text;
}

TEST(LangCalculationNode, OutputsOrStoresTheResult) {
    QuillmateLangEvaluationContext context;
    upsert_variable_value(context, "x", "4");
    EXPECT_EQ(run("a{{#2+3}}b", context), "a5b");
    EXPECT_EQ(run("{{#{{x}}*2}}", context), "8");
    EXPECT_EQ(run("{{#1/3:2}}", context), "0.33");
    EXPECT_EQ(run("[{{#}}]", context), "[unable to evaluate empty expression]");

    EXPECT_EQ(run("{{total=#2+3}}", context), "");
    EXPECT_EQ(effective_variable_value(context, "total"), "5");
    EXPECT_EQ(run("{{total}}", context), "5");
    EXPECT_EQ(run("{{empty=#}}", context), "");
    EXPECT_EQ(effective_variable_value(context, "empty"), "unable to evaluate empty expression");
}

// A mathematical error in one marker gives its NaN text; the text around it
// is evaluated all the same.
TEST(LangCalculationNode, ErrorsStayInsideTheMarker) {
    QuillmateLangEvaluationContext context;
    EXPECT_EQ(run("a {{#fact(-1)}} b {{#gamma(0)}} c {{#fact(171)}} d {{#1+2}}", context),
              "a nan b nan c inf d 3");
    context.output_offset = 0;
    EXPECT_EQ(run("x{{#0x" + std::string(400, 'F') + "}}y", context).substr(0, 35),
              "xunable to compile math expression ");
}

TEST(LangCalculationNode, KeepsTheOutputCounter) {
    QuillmateLangEvaluationContext context;
    context.output_offset = 10;
    const QuillmateLangNodePtr stored = compile_quillmate_lang("{{v=#1+1}}");
    EXPECT_EQ(stored->evaluate(context).text, "");
    EXPECT_EQ(context.output_offset, 10u);
    const QuillmateLangNodePtr shown = compile_quillmate_lang("{{#100*3}}");
    EXPECT_EQ(shown->evaluate(context).text, "300");
    EXPECT_EQ(context.output_offset, 13u);
}

TEST(LangCalculationNode, InitializationPassWritesTheMarkerBackNormalised) {
    QuillmateLangEvaluationContext context;
    const QuillmateLangNodePtr named = compile_quillmate_lang("{{ total =#1+{{x}}}}");
    const auto result = named->evaluate_initializations(context);
    EXPECT_EQ(result.text, named->unevaluated());
    EXPECT_EQ(context.output_offset, result.text.size());
    EXPECT_TRUE(context.updated_variables.empty());

    QuillmateLangEvaluationContext other;
    const QuillmateLangNodePtr plain = compile_quillmate_lang("{{#1+2}}");
    EXPECT_EQ(plain->evaluate_initializations(other).text, "{{#1+2}}");
    EXPECT_EQ(other.output_offset, 8u);
}

}  // namespace
}  // namespace quillmate
