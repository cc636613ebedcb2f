// The application's marker parser: escapes, brace matching, hooks, input
// fields, comments, variables, assignments, unknown markers, nested regions
// and the limits that keep hostile text harmless.
#include <gtest/gtest.h>

#include <QRandomGenerator>

#include "ExpansionTestSupport.h"

namespace expansion_test {
namespace {

class Parser : public ExpansionFixture {};

QString hook() {
    return QString(QChar(0x21A9));
}

TEST_F(Parser, EvaluatingTable) {
    ExpansionContext::setContextObjectForKey(QStringLiteral("5"), QStringLiteral("a"));
    ExpansionContext::setContextObjectForKey(QStringLiteral("up"), QStringLiteral("TOTAL"));
    const struct {
        QString text;
        QString expected;
    } cases[] = {
        {"{.DD.}", "{DD}"},
        {"{{a}}", "5"},
        {"{{ a }}", ""},            // an assignment without "=": nothing
        {"{{nosuch}}", ""},         // a variable without a value
        {"{{TOTAL}}", ""},          // no lowercase letter: no variable, no assignment
        {"x{{-- note}}y", "xy"},
        {"{unknown {DD}}", "{unknown 05}"},
        {"{unknown}", "{unknown}"},
        {"a { b", "a { b"},         // a lone "{" stays
        {"a } b", "a } b"},
        {"{{x=a}b}}!{{x}}", "!a}b"},  // a lone "}" does not close a double marker
        {"{x}b}", "{x}b}"},
        {"{DD" + hook() + "}\nnext", "05next"},
        {"{key:" + hook() + "}\nz", separator("key#36") + "\nz"},
        {"{" + hook() + "}\nz", "z"},
        {"{{a=2;b={{a}}x}}{{b}}", "2x"},
        {"{{c=1; d=2}}{{c}}|{{d}}", "1; d=2|"},
        {"{{a=##3}}{{a}}", "#3"},
        {"{{l={DD}.{MM}}}{{l}}", "05.03"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(evaluate(c.text), c.expected) << c.text.toStdString();
    }
}

TEST_F(Parser, CollectingTable) {
    const struct {
        QString text;
        QStringList keys;
    } cases[] = {
        {"{{?Name}} and {{?Name}}", {"?Name", "?Name"}},
        {"{{?  Name :  }}", {"?Name"}},
        {"{{?}}", {}},
        {"{{x=?City}}{{-- {{?No}} }}", {"?City"}},
        {QString::fromUtf16(u"{\u00ABnosuch\u00BB}{{?Name}}"), {"?Name"}},
        {"{unknown {{?Inner}}}", {"?Inner"}},
        {"{{?Outer <{{?Inner}}>}}", {"?Outer <{{?Inner}}>", "?Inner"}},
    };
    for (const auto& c : cases) {
        ExpansionProcessor processor(plainRule(QString()), QStringLiteral("xab"));
        ExpansionText text(c.text);
        QStringList keys;
        EXPECT_FALSE(processor.parseExpansion(text, {}, &keys, false));
        EXPECT_EQ(keys, c.keys) << c.text.toStdString();
        EXPECT_EQ(text.string(), c.text);
    }
}

TEST_F(Parser, CollectingActsOnNoMarker) {
    host->clipboard = QStringLiteral("c");
    ExpansionProcessor processor(plainRule(QString()), QStringLiteral("xab"));
    ExpansionText text(QStringLiteral("{clip}{X}{X>}{unknown {clip}}"));
    QStringList keys;
    processor.parseExpansion(text, {}, &keys, false);
    EXPECT_EQ(host->clipboardReads, 0);
    EXPECT_EQ(host->pauses, 0);
    EXPECT_FALSE(ExpansionContext::containsKey(QStringLiteral("cancelExpansion")));
}

TEST_F(Parser, InputMarkerKeys) {
    EXPECT_FALSE(ExpansionProcessor::inputMarkerWithString(QStringLiteral("Name")));
    EXPECT_FALSE(ExpansionProcessor::inputMarkerWithString(QStringLiteral("? :")));
    EXPECT_EQ(ExpansionProcessor::inputMarkerWithString(QStringLiteral("?\n Name:\n")),
              QStringLiteral("?Name"));
}

TEST_F(Parser, FunctionAndScriptNames) {
    EXPECT_TRUE(ExpansionProcessor::isFunctionName(QStringLiteral("/uppercase")));
    EXPECT_TRUE(ExpansionProcessor::isFunctionName(QStringLiteral("/UPPERCASE")));
    EXPECT_TRUE(ExpansionProcessor::isFunctionName(QStringLiteral("/IncUpAll")));
    EXPECT_FALSE(ExpansionProcessor::isFunctionName(QStringLiteral("/incupall")));
    EXPECT_FALSE(ExpansionProcessor::isFunctionName(QStringLiteral("Uppercase")));
    EXPECT_TRUE(ExpansionProcessor::isScriptLanguage(QStringLiteral("/python3")));
    EXPECT_FALSE(ExpansionProcessor::isScriptLanguage(QStringLiteral("/Tcl")));
}

TEST_F(Parser, NestedRegions) {
    const QString begin = "{" + ExpansionMarks::beginOfNestedExpansionMark() + "}";
    const auto end = [](int code) {
        return "{" + ExpansionMarks::endOfNestedExpansionMark() + QString::number(code) + "}";
    };
    EXPECT_EQ(evaluate("x" + begin + "hello world" + end(3) + "y"), QStringLiteral("xHELLO WORLDy"));
    EXPECT_EQ(evaluate(begin + "1 hello" + end(2)), QStringLiteral("1 Hello"));
    EXPECT_EQ(evaluate(begin + "Hello" + end(1)), QStringLiteral("hello"));
    EXPECT_EQ(evaluate(begin + "Keep" + end(0)), QStringLiteral("Keep"));
    // Doubly nested: the first end closes the inner region.
    EXPECT_EQ(evaluate(begin + "ab " + begin + "cd" + end(3) + " ef" + end(2)),
              QStringLiteral("Ab CD ef"));
    // An HTML region is read into formatted text.
    EXPECT_EQ(evaluate(begin + ExpansionMarks::htmlPrefix() + "<b>bold</b>" + end(0)),
              QStringLiteral("bold"));
}

TEST_F(Parser, MatchingBraces) {
    const struct {
        QString text;
        qsizetype start;
        qsizetype end;
    } cases[] = {
        {"{a}", 0, 3},         {"{a", 0, 0},          {"{", 0, 0},
        {"{{a}}", 0, 5},       {"{{a}b}}", 0, 7},     {"{{a} b}", 0, 0},
        {"{a.}b}", 0, 6},      {"{a{.b}", 0, 6},      {"{{a}{b}}x", 0, 8},
        {"x{a}", 1, 4},        {"{a{b}c}", 0, 7},     {"{a{", 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ExpansionProcessor::findMatchingBraceIn(c.text, c.start), c.end) << c.text.toStdString();
    }
}

// The parser's linear brace matcher answers as the scan described for one
// marker does, for every brace of random brace soup.
TEST_F(Parser, LinearMatcherAgreesWithTheScan) {
    QRandomGenerator random(4711);
    const QString alphabet = QStringLiteral("{{{}}}..ab");
    for (int round = 0; round < 300; ++round) {
        QString text;
        const int length = 1 + static_cast<int>(random.bounded(40));
        for (int k = 0; k < length; ++k) {
            text.append(alphabet.at(static_cast<int>(random.bounded(alphabet.size()))));
        }
        const std::vector<qsizetype> fast = ExpansionProcessor::matchingBraceEnds(text);
        for (qsizetype s = 0; s < text.size(); ++s) {
            // The parser never asks at an escaped "{.".
            if (text.at(s) != QLatin1Char('{') ||
                (s + 1 < text.size() && text.at(s + 1) == QLatin1Char('.'))) {
                continue;
            }
            EXPECT_EQ(fast[static_cast<std::size_t>(s)], ExpansionProcessor::findMatchingBraceIn(text, s))
                << text.toStdString() << " at " << s;
        }
    }
}

TEST_F(Parser, HostileNestingStaysText) {
    const QString open(20000, QLatin1Char('{'));
    EXPECT_EQ(evaluate(open), open);
    QString nested;
    for (int k = 0; k < 5000; ++k) nested += QStringLiteral("{a ");
    for (int k = 0; k < 5000; ++k) nested += QStringLiteral("}");
    // Markers nested past the limit stay as they are.
    EXPECT_EQ(evaluate(nested), nested);
    QString doubled = QString(10000, QLatin1Char('{')) + QString(10000, QLatin1Char('}'));
    const QString result = evaluate(doubled);
    EXPECT_LE(result.size(), doubled.size());
}

}  // namespace
}  // namespace expansion_test

namespace expansion_test {
namespace {

// Includes named "/Upper": the parameter comes back uppercased, unparsed.
class UpperIncludes final : public ExpansionIncludes {
  public:
    int calls = 0;
    int nameLookups = 0;
    qsizetype includableNameLength(QStringView text) override {
        ++nameLookups;
        return text.startsWith(QLatin1String("/Upper")) ? 6 : 0;
    }
    bool isIncludableNamePrefix(QStringView text) override {
        return QStringLiteral("/Upper").startsWith(text);
    }
    ExpansionText includeResult(ExpansionProcessor&, const QString& name, const ExpansionText& parameter,
                                const ExpansionVariables&, QStringList*, bool) override {
        ++calls;
        EXPECT_EQ(name, QStringLiteral("/Upper"));
        return ExpansionText(parameter.string().toUpper());
    }
};

class Includes : public ExpansionFixture {
  protected:
    void SetUp() override {
        ExpansionFixture::SetUp();
        includes = std::make_shared<UpperIncludes>();
        ExpansionServices services;
        services.host = host;
        services.inputForm = form;
        services.includes = includes;
        ExpansionProcessor::setServices(services);
    }
    std::shared_ptr<UpperIncludes> includes;
};

TEST_F(Includes, NameTakenFromTheRawContentRunsNothingTwice) {
    host->clipboard = QStringLiteral("c");
    EXPECT_EQ(evaluate(QStringLiteral("<{/Upper abc}>")), QStringLiteral("<ABC>"));
    // The parameter reaches the include as written: the parser acted on no
    // marker inside it.
    EXPECT_EQ(evaluate(QStringLiteral("{/Upper\t{clip}{X}}")), QStringLiteral("{CLIP}{X}"));
    EXPECT_EQ(host->clipboardReads, 0);
    EXPECT_FALSE(ExpansionContext::containsKey(QStringLiteral("cancelExpansion")));
    EXPECT_EQ(includes->calls, 2);
}

// A name that markers complete is found in the evaluated content; nested
// markers whose text may begin a name ("{/{/{/...}}}") are each evaluated
// for a name once, so the work grows with the nesting instead of doubling
// with every level. Unknown markers stay as they are, with or without
// scripts.
TEST_F(Includes, NamesCompletedByMarkersAreLookedForOncePerMarker) {
    ExpansionContext::setContextObjectForKey(QStringLiteral("per"), QStringLiteral("v"));
    EXPECT_FALSE(evaluate(QStringLiteral("<{/Up{{v}}}>")).contains(QStringLiteral("/Up")));
    EXPECT_EQ(includes->calls, 1);
    const int depth = 150;
    const QString nested = QStringLiteral("{/").repeated(depth) + QString(depth, QLatin1Char('}'));
    for (const bool runScripts : {true, false}) {
        includes->nameLookups = 0;
        ExpansionProcessor processor(plainRule(QString()), QStringLiteral("xab"), referenceMoment());
        EXPECT_EQ(processor.parseString(nested, {}, nullptr, runScripts), nested) << runScripts;
        EXPECT_LE(includes->nameLookups, 4 * depth) << runScripts;
    }
}

TEST_F(Includes, ParametersAreSearchedForFields) {
    ExpansionProcessor processor(plainRule(QString()), QStringLiteral("xab"));
    ExpansionText text(QStringLiteral("{/Upper {{?Who}}}"));
    QStringList keys;
    processor.parseExpansion(text, {}, &keys, false);
    EXPECT_EQ(keys, QStringList{QStringLiteral("?Who")});
    EXPECT_EQ(includes->calls, 0);
}

}  // namespace
}  // namespace expansion_test
