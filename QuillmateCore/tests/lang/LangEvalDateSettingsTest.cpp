// The date settings an evaluation keeps for its markers: every way they can
// change, within an evaluation and between evaluations of one context, is
// seen by the markers that follow.
#include <gtest/gtest.h>

#include "LangEvalTestSupport.h"
#include "lang/QuillmateLangNestedLookup.h"
#include "lang/QuillmateLangVariables.h"
#include "model/QuillmateUUIDs.h"

namespace quillmate {
namespace {

using namespace quillmate::test;

const TimeStamp leap_day = utc(2024, 2, 29, 12, 34, 56);  // a Thursday

TEST(LangEvalDateSettings, AssignmentsReachTheMarkersAfterThem) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        // Each setting, read by name, numeric and zone markers.
        {"{NN} {{monthDelta=1}}{NN} {N}", "February March Mar"},
        {"{WW} {{weeksDelta=1}}{WW} {D}", "Thursday Thursday 7"},
        {"{WW} {{dayDelta=-1}}{WW} {D}", "Thursday Wednesday 28"},
        {"{YYYY} {{yearDelta=2}}{YYYY} {WW}", "2024 2026 Saturday"},
        {"{WW} {{hourDelta=12}}{WW} {h24}", "Thursday Friday 0"},
        {"{m} {{minuteDelta=30}}{m} {h24}", "34 04 13"},
        {"{s} {{secondDelta=10}}{s}", "56 06"},
        {"{WW} {{refDate=2024-03-05}}{WW} {NN}", "Thursday Tuesday March"},
        {"{h24} {{refTime=23:00}}{h24} {{timeZone=Asia/Tokyo}}{h24} {WW}", "12 23 23 Thursday"},
        {"{Z} {{timeZone=Asia/Tokyo}}{Z} {WW}", "UTC JST Thursday"},
        {"{NN} {{dateLanguage=de}}{NN} {{dateLanguage=fr}}{NN} {WW}",
         "February Februar f\u00e9vrier jeudi"},
        // Set back to what it was: the first names again.
        {"{WW} {{dayDelta=1}}{WW} {{dayDelta=0}}{WW}", "Thursday Friday Thursday"},
        // The end of a date bundle puts the settings back.
        {"{({{dateLanguage=de}}{NN})} {NN}", "Februar February"},
        {"{({{dayDelta=1}}{WW})} {WW}", "Friday Thursday"},
    };
    for (const auto& [text, output] : cases) {
        SCOPED_TRACE(text);
        auto context = fresh_context(leap_day);
        context.date_language = icu::Locale("en");
        EXPECT_EQ(evaluate_text(text, context).text, output);
    }
}

// A bare context knows no predefined names: a date setting assigned in the
// template lives under "expansion" and still counts.
TEST(LangEvalDateSettings, SettingsUnderExpansionScope) {
    QuillmateLangEvaluationContext context;
    context.reference_date_time = leap_day;
    context.date_language = icu::Locale("en");
    EXPECT_EQ(evaluate_text("{WW} {{dayDelta=1}}{WW} {NN}", context).text, "Thursday Friday March");
    EXPECT_EQ(context.updated_variables.at({"expansion", "dayDelta"}), "1");
}

// Between evaluations the caller may change the context directly; a node
// evaluated outside the driver reads the settings afresh each time.
TEST(LangEvalDateSettings, ChangesBetweenEvaluations) {
    auto context = fresh_context(leap_day);
    context.date_language = icu::Locale("en");
    EXPECT_EQ(evaluate_text("{WW} {NN}", context).text, "Thursday February");

    context.updated_variables.insert_or_assign({"predefined", "dayDelta"}, "1");
    EXPECT_EQ(evaluate_text("{WW} {NN}", context).text, "Friday March");

    context.date_language = icu::Locale("de");
    EXPECT_EQ(evaluate_text("{WW} {NN}", context).text, "Freitag M\u00e4rz");

    context.reference_date_time = utc(2024, 6, 30, 12);
    context.reference_time_zone = zone_named("Asia/Tokyo");
    EXPECT_EQ(evaluate_text("{WW} {NN} {Z}", context).text, "Montag Juli JST");

    const auto tree = compile_quillmate_lang("{WW}");
    context.updated_variables.insert_or_assign({"predefined", "dayDelta"}, "2");
    EXPECT_EQ(tree->evaluate(context).text, "Dienstag");
    context.updated_variables.insert_or_assign({"predefined", "dayDelta"}, "3");
    EXPECT_EQ(tree->evaluate(context).text, "Mittwoch");

    // A copy is a context of its own.
    auto copy = context;
    copy.updated_variables.insert_or_assign({"predefined", "dayDelta"}, "4");
    EXPECT_EQ(tree->evaluate(copy).text, "Donnerstag");
    EXPECT_EQ(tree->evaluate(context).text, "Mittwoch");
}

// The expansion engine may write to the context's variables directly while
// a nested abbreviation expands.
class SettingRule final : public QuillmateLangNestedLookup {
  public:
    QuillmateUUID find_abbreviation(std::string_view, const QuillmateApplicationID&) override {
        return rule;
    }
    QuillmateLangNestedExpansion expand_nested_abbreviation(
        std::string_view typed_text, QuillmateLangEvaluationContext& context) override {
        context.updated_variables.insert_or_assign({"predefined", "dayDelta"}, "1");
        return {"", typed_text.size(), 0};
    }
    const QuillmateUUID rule = generate_uuid();
};

TEST(LangEvalDateSettings, NestedExpansionChangesSettings) {
    SettingRule rules;
    auto context = fresh_context(leap_day);
    context.date_language = icu::Locale("en");
    context.nested_lookup = &rules;
    EXPECT_EQ(evaluate_text("{WW} {\"x\"} {WW}", context).text, "Thursday x Friday");
}

// Names are remembered per thread by language, marker and day: more of
// them than are remembered, asked for again in another order, still come
// out right.
TEST(LangEvalDateSettings, NamesOfManyLanguagesAndDays) {
    struct Case {
        const char* language;
        TimeStamp moment;
        std::string_view output;
    };
    const Case cases[] = {
        {"en", leap_day, "Thu Thursday Feb February"},
        {"de", leap_day, "Do Donnerstag Feb Februar"},
        {"fr", leap_day, "jeu. jeudi f\u00e9vr. f\u00e9vrier"},
        {"en", utc(2024, 3, 1, 12), "Fri Friday Mar March"},
        {"de", utc(2024, 3, 1, 12), "Fr Freitag M\u00e4r M\u00e4rz"},
        {"fr", utc(2024, 3, 1, 12), "ven. vendredi mars mars"},
    };
    for (int round = 0; round < 2; ++round) {
        for (std::size_t index = 0; index < std::size(cases); ++index) {
            // The second round goes backwards.
            const Case& c = cases[round == 0 ? index : std::size(cases) - 1 - index];
            SCOPED_TRACE(std::string(c.language) + " " + std::string(c.output));
            auto context = fresh_context(c.moment);
            context.date_language = icu::Locale(c.language);
            EXPECT_EQ(evaluate_text("{W} {WW} {N} {NN}", context).text, c.output);
        }
    }
}

// More languages in one evaluation than the thread keeps formatters for: the
// formatters are dropped partway and found again, and every name is still
// that of its language.
TEST(LangEvalDateSettings, NamesStayRightWhenTheFormattersStartOver) {
    const std::string names = "{W} {WW} {N} {NN}";
    std::string text = "{{dateLanguage=de}}" + names;
    std::string output = "Do Donnerstag Feb Februar";
    // Four formatters for each language name, each variant a name of its own.
    for (int variant = 0; variant < 70; ++variant) {
        text += "|{{dateLanguage=de_DE_V" + std::to_string(1000 + variant) + "}}" + names;
        text += "|{{dateLanguage=de}}" + names;
        output += "|Do Donnerstag Feb Februar|Do Donnerstag Feb Februar";
    }
    auto context = fresh_context(leap_day);
    EXPECT_EQ(evaluate_text(text, context).text, output);
}

// "dateLanguage" comes from rules and imported files. A value that is no
// locale identifier never reaches ICU's data lookups (a slash in it crashed
// the pattern generator): the context's language applies, as for a value too
// short. Identifiers ICU can write as a language tag are taken, canonical.
TEST(LangEvalDateSettings, LanguagesThatAreNoLocaleKeepTheContextsLanguage) {
    const struct {
        std::string value;
        const char* language;  // the effective locale's name
        std::string_view names;
    } cases[] = {
        {"f/Repe00 x", "de", "Do Februar"},
        {"f/Repe00 x}r", "de", "Do Februar"},
        {"../../../../etc/passwd", "de", "Do Februar"},
        {"fr/../en", "de", "Do Februar"},
        {"a b", "de", "Do Februar"},
        {"fr;en", "de", "Do Februar"},
        {"fr@calendar=../../x", "de", "Do Februar"},
        {"@calendar=gregorian", "de", "Do Februar"},
        {"_FR", "de", "Do Februar"},
        {"root", "de", "Do Februar"},
        {"12", "de", "Do Februar"},
        {std::string(300, 'f'), "de", "Do Februar"},
        {std::string("fr\0en", 5), "de", "Do Februar"},
        {"\xff\xfe\xfd", "de", "Do Februar"},
        // Well-formed identifiers, in their canonical form.
        {"fr", "fr", "jeu. f\u00e9vrier"},
        {" en-US ", "en_US", "Thu February"},
        {"fr_FR.UTF-8", "fr_FR", "jeu. f\u00e9vrier"},
        {"de_DE_V1000", "de_DE_V1000", "Do Februar"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.size() > 40 ? c.value.substr(0, 40) + "..." : c.value);
        auto context = fresh_context(leap_day);
        context.date_language = icu::Locale("de");
        upsert_variable_value(context, "dateLanguage", c.value);
        EXPECT_STREQ(effective_date_language(context).getName(), c.language);
        EXPECT_EQ(evaluate_text("{W} {NN}", context).text, c.names);
    }

    // The text the fuzzer found, whole; and a caller's own language that is
    // no locale gives no names rather than a crash.
    auto context = fresh_context(leap_day);
    context.date_language = icu::Locale("en");
    EXPECT_EQ(evaluate_text("{{dateLanguage=f/Repe00 x}r}}{W}", context).text, "Thu");
    context = fresh_context(leap_day);
    context.date_language = icu::Locale("f/Repe00 x");
    EXPECT_EQ(evaluate_text("<{W}>", context).text, "<>");
}

}  // namespace
}  // namespace quillmate
