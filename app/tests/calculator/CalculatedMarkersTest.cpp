// Calculated markers and assignments through the expansion processor: the
// decimals after ":", the decimal comma and its memory, the variables the
// calculator sees, and values that are calculations.
#include <gtest/gtest.h>

#include <cmath>

#include "expansion/ExpansionCalculatorService.h"
#include "expansion/ExpansionTestSupport.h"
#include "expansion/LWExpression.h"

namespace expansion_test {
namespace {

class CalculatedMarkers : public ExpansionFixture {
  protected:
    bool decimalComma() { return store->boolForKey(LWExpressionCalculator::decimalCommaKey); }
    void setDecimalComma(bool on) { store->setBoolForKey(on, LWExpressionCalculator::decimalCommaKey); }
};

TEST_F(CalculatedMarkers, DecimalsAndSeparators) {
    const struct {
        const char16_t* marker;
        bool commaBefore;
        const char16_t* result;
        bool commaAfter;
    } cases[] = {
        {u"{{#1/3:2}}", false, u"0.33", false},
        {u"{{#1/3:2}}", true, u"0,33", true},
        {u"{{#1/3:25}}", false, u"0.33333333333333331483", false},  // 20 decimals at most
        {u"{{#2/3:0}}", false, u"1", false},
        {u"{{#2/3:-4}}", false, u"1", false},
        {u"{{#1,5+1}}", false, u"2,5", true},    // the comma read as a separator
        {u"{{#1.5+1}}", true, u"2.5", false},    // the point read as a separator
        {u"{{#1+1,}}", false, u"2", true},       // a final comma asks for commas
        {u"{{#10/4,}}", false, u"2,5", true},
        {u"{{#10/4. }}", true, u"2.5", false},  // ".}" would be the escape
        {u"{{#10/4}}", true, u"2,5", true},      // no separator: the setting
        {u"{{#foo+1}}", false, u"1", false},     // a missing variable is 0
        {u"{{#170!}}", false, u"7.257415615308e+306", false},
    };
    for (const auto& c : cases) {
        setDecimalComma(c.commaBefore);
        EXPECT_EQ(evaluate(QString::fromUtf16(c.marker)), QString::fromUtf16(c.result))
            << QString::fromUtf16(c.marker).toStdString();
        EXPECT_EQ(decimalComma(), c.commaAfter) << QString::fromUtf16(c.marker).toStdString();
    }
}

TEST_F(CalculatedMarkers, ErrorsAreShownBetweenHashes) {
    const struct {
        const char16_t* marker;
        const char16_t* result;
    } cases[] = {
        {u"{{#2 * $}}", u"## unknown character \"$\" ##"},
        {u"{{#sqrt 4:2}}", u"## missing \"(\" after function name sqrt ##"},
        {u"{{#(1 x}}", u"## missing \")\" ##"},
        {u"{{#*3}}", u"## unknown term ##"},
        {u"{{#}}", u"## unknown term ##"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(evaluate(QString::fromUtf16(c.marker)), QString::fromUtf16(c.result))
            << QString::fromUtf16(c.marker).toStdString();
    }
}

TEST_F(CalculatedMarkers, VariablesTheCalculatorSees) {
    ExpansionContext::setContextObjectForKey(QStringLiteral("4"), QStringLiteral("total"));
    ExpansionContext::setContextObjectForKey(QStringLiteral("7"), QStringLiteral("TOTAL"));
    ExpansionContext::setContextObjectForKey(QStringLiteral("2,5"), QStringLiteral("rate"));
    EXPECT_EQ(evaluate(QStringLiteral("{{#total*2}}")), QStringLiteral("8"));
    EXPECT_EQ(evaluate(QStringLiteral("{{#TOTAL+1}}")), QStringLiteral("1"));  // no lower-case letter
    EXPECT_EQ(evaluate(QStringLiteral("{{#rate*2}}")), QStringLiteral("5"));
    // Markers inside the calculation are replaced first.
    EXPECT_EQ(evaluate(QStringLiteral("{{#{{total}}0+1}}")), QStringLiteral("41"));

    const QVariantMap numbers = LWExpressionCalculator::expressionVariablesFromDict(
        {{"total", "3"}, {"TOTAL", "5"}, {"zero", "0"}, {"word", "abc"}, {"comma", "1,25"}});
    EXPECT_EQ(numbers, (QVariantMap{{"total", 3.0}, {"comma", 1.25}}));
}

TEST_F(CalculatedMarkers, AssignmentsStoreTextsAndCalculations) {
    const struct {
        const char16_t* marker;
        std::vector<std::pair<const char*, const char16_t*>> stored;
    } cases[] = {
        {u"{{a=1;b=2}}", {{"a", u"1"}, {"b", u"2"}}},
        {u"{{a=1; b=2}}", {{"a", u"1; b=2"}}},
        {u"{{x=#3*4}}", {{"x", u"12"}}},
        {u"{{x=##3}}", {{"x", u"#3"}}},
        {u"{{a=2;b={{a}}x}}", {{"a", u"2"}, {"b", u"2x"}}},
        {u"{{a=5;c=#a*(1;2)}}", {{"a", u"5"}}},
        {u"{{n=#1/3:3}}", {{"n", u"0.333"}}},
    };
    for (const auto& c : cases) {
        ExpansionContext::resetForTesting();
        ExpansionContext::setStore(store.get());
        EXPECT_EQ(evaluate(QString::fromUtf16(c.marker)), QString());
        for (const auto& [key, value] : c.stored) {
            EXPECT_EQ(ExpansionContext::contextObjectForKey(QString::fromLatin1(key)),
                      QString::fromUtf16(value))
                << QString::fromUtf16(c.marker).toStdString() << " " << key;
        }
    }
}

TEST_F(CalculatedMarkers, ThroughTheWholePipeline) {
    EXPECT_EQ(process(QStringLiteral("{{total=#2*3}}Sum: {{#total*1.5:2}} {/Uppercase done}")),
              QStringLiteral("Sum: 9.00 DONE"));
    EXPECT_EQ(ExpansionContext::contextObjectForKey(QStringLiteral("total")), QStringLiteral("6"));
    // The next expansion sees the stored value.
    EXPECT_EQ(process(QStringLiteral("{{#total+1}}")), QStringLiteral("7"));
}

TEST(CalculatorNumbers, LeadingDecimalValues) {
    const struct {
        const char* text;
        double value;
    } cases[] = {
        {"12", 12},      {" -2.5x", -2.5}, {"+.5", 0.5},   {"1e3", 1000}, {"1e", 1},
        {"abc", 0},      {"", 0},          {".", 0},       {"3.", 3},     {"1e999", HUGE_VAL},
        {"1e-999", 0},   {"-1e999", -HUGE_VAL},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LWExpressionCalculator::leadingDecimalValue(QString::fromLatin1(c.text)), c.value) << c.text;
    }
    EXPECT_TRUE(LWExpressionCalculator::isValidVariableName(QStringLiteral("Total")));
    EXPECT_FALSE(LWExpressionCalculator::isValidVariableName(QStringLiteral("TOTAL_2")));
}

TEST_F(CalculatedMarkers, QuickSearchVariablesTravelAsCalculatorKeys) {
    LWExpressionCalculator calculator;
    int saves = 0;
    calculator.setVariablesChangedHandler([&](const QMap<QString, double>&) { ++saves; });
    calculator.setCalculatorVariable(QStringLiteral("rate"), 1.5);
    EXPECT_EQ(calculator.variablesAsStringsDictionary(),
              (ExpansionVariables{{"calculator_rate", "1.5"}}));
    const QStringList keys = calculator.setVariablesFromStringDictionary(
        {{"calculator_rate", "1.5"}, {"calculator_new", "2,5"}, {"other", "1"}});
    EXPECT_EQ(keys, (QStringList{"calculator_new", "calculator_rate"}));
    EXPECT_EQ(calculator.calculatorVariables().value("new"), 2.5);
    EXPECT_EQ(saves, 2);
    calculator.setVariablesFromStringDictionary({{"calculator_rate", ""}});
    EXPECT_FALSE(calculator.calculatorVariables().contains("rate"));
    calculator.setVariablesFromStringDictionary({{"calculator_new", "2.5"}});  // unchanged
    EXPECT_EQ(saves, 3);
}

}  // namespace
}  // namespace expansion_test
