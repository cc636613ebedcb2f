#include <gtest/gtest.h>

#include "assistants/MarkerClassification.h"
#include "windows/assistants/MarkerAssistant.h"

namespace {

using namespace MarkerClassification;

// Functions, script languages and one item ("sig") of an includes folder.
IncludeLookup fixtureLookup(qsizetype longest = 3) {
    IncludeLookup lookup;
    lookup.isFunctionName = [](const QString& w) { return w == "/Uppercase" || w == "/Left"; };
    lookup.isScriptLanguage = [](const QString& w) { return w == "/AppleScript" || w == "/Shell"; };
    lookup.isIncludableItem = [lookup](const QString& w) {
        return lookup.isFunctionName(w) || lookup.isScriptLanguage(w) || w == "sig";
    };
    lookup.longestIncludableItem = [longest] { return longest; };
    return lookup;
}

TEST(MarkerClassificationTest, VariableNames) {
    struct Case {
        QString text;
        qsizetype index;
        std::optional<QString> expected;
    };
    const Case cases[] = {
        {"dateLanguage=de", 0, "dateLanguage"},
        {"x1", 0, "x1"},
        {"_a_9+", 0, "_a_9"},
        {"YYYY", 0, std::nullopt},
        {"DM1", 0, std::nullopt},
        {"X", 0, std::nullopt},
        {"1abc", 0, std::nullopt},
        {"ab", 2, std::nullopt},   // at the end
        {"ab", 7, std::nullopt},   // beyond it
        {"ab", -1, std::nullopt},
        {"a=bc;d", 2, "bc"},
        {u"\u00e9t\u00e9"_qs, 0, std::nullopt},  // letters beyond ASCII are none
        {"Ab\u00e9", 0, "Ab"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(variableNameIn(c.text, c.index), c.expected) << c.text.toStdString() << " at " << c.index;
        EXPECT_EQ(assistants::MarkerAssistant::variableNameIn(c.text, c.index), c.expected);
    }
}

TEST(MarkerClassificationTest, InfoKeysOfMarkers) {
    struct Case {
        QString marker;
        std::optional<QString> key;
    };
    const QString scriptMarker = "{/AppleScript\nreturn 1\n}";
    const Case cases[] = {
        // Double braces.
        {"{{--note}}", "{{--comment}}"},
        {"{{?Name<John>}}", "{{?input}}:InputField"},
        {"{{#1+2}}", "{{#calc}}:InputField"},
        {"{{x}}", "{{var}}"},
        {"{{X}}", std::nullopt},
        {"{{}}", std::nullopt},
        {"{{dateLanguage=de}}", "{{language}}:DateLanguage"},
        {"{{dateLanguage}}", "{{var}}"},
        {"{{timeZone=Europe/Berlin}}", "{{time zone}}:TimeZone"},
        {"{{timeZone=}}", "{{time zone}}:TimeZone"},
        {"{{a=1; b=2}}", "{{var=...}}"},
        {"{{a=#(1;2)}}", "{{var=#calc}}:InputField"},
        {"{{a=##x}}", "{{var=value}}"},
        {"{{a=?x;b=1}}", "{{var=?input}}:InputField"},
        {"{{a= ?x}}", "{{var=value}}"},
        {"{{a=1;}}", "{{var=value}}"},
        {"{{a=1;B=2}}", "{{var=value}}"},       // the second name is none: one assignment
        {"{{a {.=1}}", std::nullopt},            // no "=" after the name
        {"{{a=x{b;c}y;d=2}}", "{{var=...}}"},    // ";" inside braces belongs to the value
        {"{{a=x{.;d=2}}", "{{var=...}}"},        // "{." is no brace
        {"{{a=#((1;2)}}", "{{var=#calc}}:InputField"},
        // Single braces.
        {"{D}", "{day}:Date"},
        {"{WW}", "{weekday}:Date"},
        {"{JJ}", "{day/year}:Date"},
        {"{DS0}", "{day/week}:Date"},
        {"{NN}", "{month}:Date"},
        {"{YYYY}", "{year}:Date"},
        {"{W#US}", "{week#}:Date"},
        {"{h012}", "{hour}:Time"},
        {"{a}", "{AM/PM}:Time"},
        {"{m}", "{minute}:Time"},
        {"{s}", "{second}:Time"},
        {"{zh}", "{time zone}:Time"},
        {"{zn}", "{time zone}:Time"},
        {"{Z}", "{time zone}:Time"},
        {"{d}", std::nullopt},                   // comparisons are case-sensitive
        {"{return}", "{key}:Key"},
        {"{key:3*cmd-tab}", "{key}:Key"},
        {"{key#36}", "{key}:Key"},
        {"{keys}", std::nullopt},
        {"{^}", "{cursor}:Control"},
        {"{paste}", "{clipboard}:Control"},
        {"{delay:0.5}", "{delay}:Control"},
        {"{delay}", std::nullopt},
        {"{\"sig\"}", "{\"abbr\"}:Control"},
        {u"{\u00abadr\u00bb}"_qs, "{\"abbr\"}:Control"},
        {"{X>}", "{suppress}:Control"},
        {"{/script}", "{/script}:Script"},
        {scriptMarker, "{/script}:Script"},
        {"{/Shell ls}", "{/script}:Script"},
        {"{/Uppercase}", "{/function}"},
        {"{/Uppercase some text}", "{/function}"},
        {"{sig}", "{/include}"},
        {"{sig Alice}", "{/include}"},
        {"{nothing here}", std::nullopt},
        {"{}", std::nullopt},
        {"{a", std::nullopt},
        {"plain", std::nullopt},
        {"", std::nullopt},
    };
    const IncludeLookup lookup = fixtureLookup();
    for (const Case& c : cases) {
        EXPECT_EQ(classifyMarker(c.marker, lookup).infoKey, c.key) << c.marker.toStdString();
    }
}

TEST(MarkerClassificationTest, PrefixSearchReachesTheLongestItemName) {
    IncludeLookup lookup = fixtureLookup();
    const auto base = lookup.isIncludableItem;
    const QString longName(30, u'n');
    lookup.isIncludableItem = [base, longName](const QString& w) { return base(w) || w == longName; };
    const QString marker = '{' + longName + " parameter}";
    EXPECT_EQ(classifyMarker(marker, lookup).infoKey, std::nullopt) << "only the first 20 characters are searched";
    lookup.longestIncludableItem = [] { return qsizetype(30); };
    EXPECT_EQ(classifyMarker(marker, lookup).infoKey, "{/include}");
}

TEST(MarkerClassificationTest, InputFieldsRecordTheirNameAndText) {
    struct Case {
        QString marker;
        std::optional<QString> name;
        std::optional<QString> text;
    };
    const Case cases[] = {
        {"{{?Name<John>}}", std::nullopt, "?Name<John>"},
        {"{{#price*2}}", std::nullopt, "#price*2"},
        {"{{who=?Name}}", "who", "?Name"},
        {"{{a=1; b=?Pick:x|y}}", "b", "?Pick:x|y"},   // the last assignment read
        {"{{a=?x;b=1}}", "a", "?x;b=1"},
        {"{{total=#(1;2)*3}}", "total", "#(1;2)*3"},
        {"{{a=}}", "a", ""},
    };
    for (const Case& c : cases) {
        const Classification found = classifyMarker(c.marker, fixtureLookup());
        EXPECT_TRUE(found.recordsField) << c.marker.toStdString();
        EXPECT_EQ(found.variableName, c.name) << c.marker.toStdString();
        EXPECT_EQ(found.fieldText, c.text) << c.marker.toStdString();
    }
    EXPECT_FALSE(classifyMarker("{{x}}", fixtureLookup()).recordsField);
    EXPECT_EQ(classifyMarker("{{a=1; b=2}}", fixtureLookup()).assignments, 2);
}

TEST(MarkerClassificationTest, KindFollowsTheFirstColonAfterABrace) {
    EXPECT_EQ(assistantKindOfInfo("{{?input}}:InputField"), "InputField");
    EXPECT_EQ(assistantKindOfInfo(u"{Zeitzone}:Time"_qs), "Time");
    EXPECT_EQ(assistantKindOfInfo("{{var}}"), std::nullopt);
    EXPECT_EQ(assistantKindOfInfo("{\"abbr\"}:Control"), "Control");
}

}  // namespace
