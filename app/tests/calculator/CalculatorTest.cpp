// The calculator: numbers in their notations, operators and their precedence,
// functions, variables and assignments, the result forms, the error texts,
// and nesting too deep for the stack.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "expansion/LWExpression.h"
#include "foundation/Logger.h"

namespace {

struct Outcome {
    QString resultString;
    QString remaining;
    QString error;  // empty for none
};

Outcome evaluate(const QString& text, double previousResult = 0.0) {
    LWExpression expression(text);
    expression.setPreviousResult(previousResult);
    expression.setMissingVariableValue(0.0);
    return {expression.resultString(), expression.remainingString(),
            expression.error().value_or(QString())};
}

TEST(Calculator, ValuesAndRemainingText) {
    const struct {
        const char16_t* text;
        const char* result;
        const char16_t* remaining;
    } cases[] = {
        // Operators and precedence.
        {u"1+2*3", "7", u""},
        {u"-2^2", "-4", u""},
        {u"2^-1", "0.5", u""},
        {u"2*-3^2", "-18", u""},
        {u"--3", "3", u""},
        {u"7 % 3", "1", u""},
        {u"-7 % 3", "-1", u""},
        {u"1/0", "inf", u""},
        {u"3*", "3", u""},
        {u"3 +", "3", u""},
        {u"2 < -", "2", u""},
        {u"2^3^2", "8", u"^2"},
        {u"1 < 2 < 3", "1", u"< 3"},
        {u"2*3; 4", "6", u"; 4"},
        {u"2 * (3 + 4", "14", u""},
        {u"|-3|", "3", u""},
        {u"|2-5", "3", u""},
        // Factorials and degrees.
        {u"3!", "6", u""},
        {u"0.5!", "0.8862269254528", u""},
        {u"170! < inf", "1", u""},
        {u"171!", "inf", u""},
        {u"sin(90°)", "1", u""},
        {u"90°", "1.570796326795", u""},
        {u"cos(90°)", "0", u""},
        {u"tan(90°)", "inf", u""},
        {u"180°", "3.14159265359", u""},
        // Logic and comparison.
        {u"!0", "1", u""},
        {u"!5", "0", u""},
        {u"!!!7", "0", u""},
        {u"3 != 4", "1", u""},
        {u"3 <> 4", "1", u""},
        {u"3 ≠ 3", "0", u""},
        {u"2 ≤ 2", "1", u""},
        {u"2 ≥ 3", "0", u""},
        {u"3 == 3", "1", u""},
        {u"1 & 0", "0", u""},
        {u"1 & 2 & 3", "1", u""},
        {u"0 | 0 | 4", "1", u""},
        {u"5 |", "5", u""},
        {u"5 &", "5", u""},
        // Number notations.
        {u"$FF", "255", u""},
        {u"0xff", "255", u""},
        {u"$FFFFFFFFFFFFFFFFFFFF", "1.844674407371e+19", u""},
        {u"1 000 000", "1000000", u""},
        {u"1'000·000", "1000000", u""},
        {u"1\u2009000\u202F000\u02D9000", "1000000000", u""},
        {u"2 3", "23", u""},
        {u"3.", "3", u""},
        {u"3 + 4.", "7", u""},
        {u"3.5.", "3.5", u""},
        {u".5", "0.5", u""},
        {u"1,5", "1.5", u""},
        {u"1,000", "1", u""},
        {u"1,000.5", "1000.5", u""},
        {u"1.000,5", "1000.5", u""},
        {u"1.5e3", "1500", u""},
        {u"1.5E+3", "1500", u""},
        {u"2d2", "200", u""},
        {u"25e-1", "2.5", u""},
        {u"4e", "4", u""},
        {u"1e99999999999999999999", "inf", u""},
        {u"1e-99999999999999999999", "0", u""},
        {u"0e400", "0", u""},
        {u"π", "3.14159265359", u""},
        {u"2*pi", "6.28318530718", u""},
        {u"E", "2.718281828459", u""},
        {u"-∞", "-inf", u""},
        {u"true + YES + no", "2", u""},
        // Functions.
        {u"round(2.5)", "3", u""},
        {u"round(-2.5)", "-3", u""},
        {u"round(0.49999999999999994)", "0", u""},
        {u"round(1234.5678; 2)", "1234.57", u""},
        {u"round(1234.5678; -2)", "1200", u""},
        {u"max(1,5)", "1.5", u""},
        {u"max(1, 5)", "5", u""},
        {u"max(1;5)", "5", u""},
        {u"MIN(4; -2; 7)", "-2", u""},
        {u"max(1;", "1", u""},
        {u"if(0, 1, 2)", "2", u""},
        {u"if(0, 1)", "0", u""},
        {u"if(0, 1, 0, 2, 3)", "3", u""},
        {u"if(1, 7, 8)", "7", u""},
        {u"if(-3)", "1", u""},
        {u"abs(-2) + int(-2.7) + sign(-9)", "-1", u""},
        {u"sqrt(16) + ld(8) + log(1000) + log10(100) + log2(4)", "14", u""},
        {u"ln(e) + exp(0)", "2", u""},
        {u"gamma(5)", "24", u""},
        {u"cot(45°) + acot(1)/(45°)", "2", u""},
        {u"arcsin(1)/(90°)", "1", u""},
        {u"tanh(0) + atanh(0) + asinh(0) + acosh(1)", "0", u""},
        {u"sin(π)", "0", u""},
    };
    for (const auto& c : cases) {
        const QString text = QString::fromUtf16(c.text);
        const Outcome outcome = evaluate(text);
        EXPECT_EQ(outcome.error, QString()) << text.toStdString();
        EXPECT_EQ(outcome.resultString, QString::fromLatin1(c.result)) << text.toStdString();
        EXPECT_EQ(outcome.remaining, QString::fromUtf16(c.remaining)) << text.toStdString();
    }
}

TEST(Calculator, EmptyParenthesesAndArgumentsTakeThePreviousResult) {
    const struct {
        const char* text;
        const char* result;
    } cases[] = {
        {"(", "9"},      {"()", "9"},    {"()*2", "18"},
        {"sqrt()", "3"}, {"sqrt(", "3"}, {"2*(sin())+1", "1.824236970484"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(evaluate(QString::fromLatin1(c.text), 9.0).resultString,
                  QString::fromLatin1(c.result))
            << c.text;
    }
}

TEST(Calculator, DecimalSeparatorOfTheLastNumberWithOne) {
    const struct {
        const char* text;
        char16_t separator;
    } cases[] = {
        {"1,000", u','},     {"1,000.5", u'.'}, {"1.000,5", u','}, {"3 + 4", 0},
        {"1.5 + 2,5", u','}, {"max(1, 5)", 0},  {"3.", u'.'},
    };
    for (const auto& c : cases) {
        LWExpression expression(QString::fromLatin1(c.text));
        EXPECT_EQ(expression.usedDecimalSeparator(), QChar(c.separator)) << c.text;
    }
}

TEST(Calculator, ErrorTexts) {
    const struct {
        const char16_t* text;
        const char16_t* error;
        const char16_t* remaining;
    } cases[] = {
        {u"#", u"unknown character \"#\"", u"#"},
        {u"2 + 3 # 4", u"unknown character \"#\"", u"# 4"},
        {u"2 * $", u"unknown character \"$\"", u"$"},
        {u"1 + \U0001F600", u"unknown character \"\U0001F600\"", u"\U0001F600"},
        {u"sqrt 4", u"missing \"(\" after function name sqrt", u"4"},
        {u"SQRT 4", u"missing \"(\" after function name sqrt", u"4"},
        {u"max(1 x)", u"missing \")\" after max(", u"x)"},
        {u"max(1 ; 2 (", u"missing \")\" after max(", u"("},
        {u"(1 x", u"missing \")\"", u"x"},
        {u"|1 x", u"missing \"|\"", u"x"},
        {u"", u"unknown term", u""},
        {u"*3", u"unknown term", u"*3"},
        {u"2 + )", u"unknown term", u")"},
    };
    for (const auto& c : cases) {
        const QString text = QString::fromUtf16(c.text);
        LWExpression expression(text);
        EXPECT_EQ(expression.error().value_or(QString()), QString::fromUtf16(c.error))
            << text.toStdString();
        EXPECT_TRUE(std::isnan(expression.result())) << text.toStdString();
        EXPECT_EQ(expression.remainingString(), QString::fromUtf16(c.remaining))
            << text.toStdString();
        EXPECT_EQ(expression.hexResultString(), QString());
        EXPECT_EQ(expression.binaryResultString(), QString());
        EXPECT_EQ(expression.romanResultString(), QString());
    }
}

TEST(Calculator, TheFirstErrorStays) {
    LWExpression expression(QStringLiteral("max(1 # (2"));
    EXPECT_EQ(expression.error(), QStringLiteral("unknown character \"#\""));
}

TEST(Calculator, DeepNestingIsRefusedWithoutExhaustingTheStack) {
    for (const QString& opening :
         {QStringLiteral("("), QStringLiteral("!"), QStringLiteral("sqrt("), QStringLiteral("|")}) {
        LWExpression deep(opening.repeated(200000) + QStringLiteral("1"));
        EXPECT_EQ(deep.error(), QStringLiteral("unknown term")) << opening.toStdString();
        EXPECT_TRUE(std::isnan(deep.result()));
    }
    // Nesting as deep as people write still evaluates.
    const int depth = LWExpression::maximumNestingDepth - 1;
    LWExpression nested(QStringLiteral("(").repeated(depth) + QStringLiteral("2") +
                        QStringLiteral(")").repeated(depth));
    EXPECT_EQ(nested.error(), std::nullopt);
    EXPECT_EQ(nested.resultString(), QStringLiteral("2"));
    // Long flat texts are no nesting.
    LWExpression flat(QStringLiteral("1+").repeated(100000) + QStringLiteral("1"));
    EXPECT_EQ(flat.resultString(), QStringLiteral("100001"));
}

TEST(Calculator, VariablesAndAssignments) {
    LWExpression sequence(QStringLiteral("a = 2; b = a*3; b+1"));
    EXPECT_EQ(sequence.resultString(), QStringLiteral("7"));
    const LWExpression::AssignedVariables expected{{QStringLiteral("a"), 2.0},
                                                   {QStringLiteral("b"), 6.0}};
    EXPECT_EQ(sequence.assignedVariables(), expected);
    EXPECT_EQ(sequence.remainingString(), QString());

    // Assigned values come before the given ones; names are exact.
    LWExpression reading(QStringLiteral("x = 4; x + y + Y + text + word"));
    reading.setVariables({{QStringLiteral("x"), 100}, {QStringLiteral("y"), 0.5}});
    reading.addVariables({{QStringLiteral("Y"), QStringLiteral(" 10 apples")},
                          {QStringLiteral("text"), QStringLiteral("-1.5e1")},
                          {QStringLiteral("word"), QStringLiteral("none")}});
    reading.setMissingVariableValue(1000.0);
    EXPECT_EQ(reading.resultString(),
              QStringLiteral("999.5"));  // 4 + 0.5 + 10 - 15 + 1000 (missing)
    EXPECT_EQ(reading.variables().size(), 5);

    // "=" assigns only where an assignment may begin; elsewhere it compares.
    LWExpression comparison(QStringLiteral("x = 4; y = x = 4"));
    comparison.setVariables({{QStringLiteral("x"), 3}});
    EXPECT_EQ(comparison.resultString(), QStringLiteral("1"));
    const LWExpression::AssignedVariables compared{{QStringLiteral("x"), 4.0},
                                                   {QStringLiteral("y"), 1.0}};
    EXPECT_EQ(comparison.assignedVariables(), compared);

    LWExpression equality(QStringLiteral("x == 4"));
    equality.setVariables({{QStringLiteral("x"), 4}});
    EXPECT_EQ(equality.resultString(), QStringLiteral("1"));
    EXPECT_TRUE(equality.assignedVariables().isEmpty());

    // A trailing ";" ends the sequence.
    LWExpression trailing(QStringLiteral("a = 5;"));
    EXPECT_EQ(trailing.resultString(), QStringLiteral("5"));

    // An unknown variable with the default missing value is NaN, no error.
    LWExpression unknown(QStringLiteral("foo + 1"));
    EXPECT_TRUE(std::isnan(unknown.result()));
    EXPECT_EQ(unknown.error(), std::nullopt);
}

TEST(Calculator, EvaluatesOnceWhateverIsReadFirst) {
    LWExpression expression(QStringLiteral("a = 1; a + 1"));
    EXPECT_EQ(expression.remainingString(), QString());
    expression.setVariables({{QStringLiteral("a"), 50}});
    EXPECT_EQ(expression.resultString(), QStringLiteral("2"));
    EXPECT_EQ(expression.source(), QStringLiteral("a = 1; a + 1"));
    EXPECT_EQ(LWExpression::expressionWithSource(QString()), nullptr);
    EXPECT_NE(LWExpression::expressionWithSource(QStringLiteral("")), nullptr);
}

TEST(Calculator, TraceLinesNeverHoldTheTypedText) {
    QStringList lines;
    const std::int64_t level = Logger::logLevel();
    Logger::setLogLevel(Logger::Trace);
    const Logger::Sink previous =
        Logger::setSink([&lines](const QString& line) { lines.append(line); });
    for (const QString& text : {QStringLiteral("secret*(2"), QStringLiteral("max(secret x)"),
                                QStringLiteral("secret + )")}) {
        LWExpression expression(text);
        expression.compile();
    }
    Logger::setSink(previous);
    Logger::setLogLevel(level);
    EXPECT_FALSE(lines.isEmpty());
    for (const QString& line : lines) {
        EXPECT_FALSE(line.contains(QStringLiteral("secret"))) << line.toStdString();
    }
}

TEST(Calculator, HexadecimalBinaryAndRomanForms) {
    const struct {
        const char* text;
        const char* hex;
        const char* binary;
        const char* roman;
    } cases[] = {
        {"-1", "FFFFFFFFFFFFFFFF", "1111111111111111", ""},
        {"5", "5", "101", "V"},
        {"0", "0", "0", ""},
        {"255.9", "FF", "11111111", "CCLV"},
        {"-32768", "FFFFFFFFFFFF8000", "1000000000000000", ""},
        {"-40000", "FFFFFFFFFFFF63C0", "11111111111111110110001111000000", ""},
        {"-2^31", "FFFFFFFF80000000", "10000000000000000000000000000000", ""},
        {"-2^31-1", "FFFFFFFF7FFFFFFF",
         "1111111111111111111111111111111101111111111111111111111111111111", ""},
        {"2^63", "", "", ""},
        {"-2^63", "", "", ""},
        {"2^63-2^10", "7FFFFFFFFFFFFC00",
         "111111111111111111111111111111111111111111111111111110000000000", ""},
        {"1994", "7CA", "11111001010", "MCMXCIV"},
        {"3999", "F9F", "111110011111", "MMMCMXCIX"},
        {"4000", "FA0", "111110100000", ""},
        {"0.5", "0", "0", ""},
        {"1/0", "", "", ""},
    };
    for (const auto& c : cases) {
        LWExpression expression(QString::fromLatin1(c.text));
        EXPECT_EQ(expression.hexResultString(), QString::fromLatin1(c.hex)) << c.text;
        EXPECT_EQ(expression.binaryResultString(), QString::fromLatin1(c.binary)) << c.text;
        EXPECT_EQ(expression.romanResultString(), QString::fromLatin1(c.roman)) << c.text;
    }
    LWExpression nan(QStringLiteral("sqrt(-1)"));
    EXPECT_EQ(nan.hexResultString(), QString());
    EXPECT_EQ(nan.romanResultString(), QString());
}

}  // namespace
