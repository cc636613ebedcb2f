// Date and time markers at fixed moments across zones and languages.
#include <gtest/gtest.h>

#include "LangEvalTestSupport.h"

namespace quillmate {
namespace {

using namespace quillmate::test;

struct DateCase {
    TimeStamp reference;
    std::string zone;
    const char* language;
    std::initializer_list<std::pair<std::string_view, std::string_view>> settings;
    std::string_view text;
    std::string_view output;
};

const TimeStamp leap_day_stamp = utc(2024, 2, 29, 12, 34, 56);  // a Thursday
const TimeStamp new_year = utc(2024, 1, 1, 0, 30, 0);     // a Monday
const TimeStamp sunday = utc(2023, 1, 1, 12, 0, 0);
const TimeStamp late_december = utc(2024, 12, 30, 12, 0, 0);

TEST(LangEvalDateTime, Markers) {
    const DateCase cases[] = {
        // numeric fields
        {leap_day_stamp, "UTC", "en", {}, "{YYYY}-{MM}-{DD} {h024}:{m}:{s}", "2024-02-29 12:34:56"},
        {leap_day_stamp,
         "UTC",
         "en",
         {},
         "{YY} {M}/{D} {J} {JJ} {h24} {h12} {h012} {A} {a}",
         "24 2/29 60 060 12 12 12 PM pm"},
        {leap_day_stamp,
         "UTC",
         "en",
         {},
         "{DM0} {DM1} {DS0} {DS1} {W#ISO} {W#US}",
         "3 4 4 5 09 08"},
        {new_year,
         "UTC",
         "en",
         {},
         "{h24} {h024} {h12} {A} {J} {JJ} {M} {MM} {D}",
         "0 00 12 AM 1 001 1 01 1"},
        {new_year, "UTC", "en", {}, "{DM0} {DM1} {DS0} {DS1} {W#ISO}", "0 1 1 2 01"},
        {sunday, "UTC", "en", {}, "{DM0} {DM1} {DS0} {DS1} {W#ISO} {W#US}", "6 7 0 1 52 01"},
        {late_december, "UTC", "en", {}, "{W#ISO} {J}", "01 365"},
        // zones and their offsets
        {leap_day_stamp, "UTC", "en", {}, "{z} {zn} {zh} {Z}", "+0h +00:00 +0 UTC"},
        {leap_day_stamp,
         "Asia/Kolkata",
         "en",
         {},
         "{h24} {h12} {z} {zn} {zh} {Z}",
         "18 6 +5h30m +05:30 +5.5 IST"},
        {leap_day_stamp, "Asia/Kathmandu", "en", {}, "{z} {zh}", "+5h45m +5.75"},
        {leap_day_stamp, "Europe/Berlin", "en", {}, "{z} {zn} {zh} {Z}", "+1h +01:00 +1 CET"},
        {leap_day_stamp, "America/St_Johns", "en", {}, "{h24} {z} {zh}", "9 -3h30m -3.5"},
        {leap_day_stamp, "America/Los_Angeles", "en", {}, "{h24} {a} {z} {Z}", "4 am -8h PST"},
        {utc(2024, 7, 1), "America/Los_Angeles", "en", {}, "{z} {Z}", "-7h PDT"},
        // Names are those of the day in the effective zone, as the numbers are.
        {leap_day_stamp,
         "Pacific/Kiritimati",
         "en",
         {},
         "{WW} {D} {NN} {M} {DM0}",
         "Friday 1 March 3 4"},
        {leap_day_stamp,
         "UTC",
         "en",
         {{"timeZone", "Pacific/Kiritimati"}},
         "{W}, {N} {D}",
         "Fri, Mar 1"},
        {utc(2024, 3, 1, 2, 0, 0),
         "America/New_York",
         "en",
         {},
         "{WW} {D} {NN}",
         "Thursday 29 February"},
        // languages
        {leap_day_stamp, "UTC", "en", {}, "{N} {NN} {W} {WW}", "Feb February Thu Thursday"},
        {leap_day_stamp, "UTC", "de", {}, "{NN} {WW}", "Februar Donnerstag"},
        {leap_day_stamp, "UTC", "en", {{"dateLanguage", "fr"}}, "{NN} {WW}", "f\u00e9vrier jeudi"},
        {leap_day_stamp, "UTC", "ja", {}, "{NN} {WW}", "2\u6708 \u6728\u66dc\u65e5"},
        // The names stay Gregorian, as the numbers are.
        {leap_day_stamp, "UTC", "fa", {}, "{NN} {YYYY}", "\u0641\u0648\u0631\u06cc\u0647 2024"},
        // offsets, month ends and leap days
        {leap_day_stamp,
         "UTC",
         "en",
         {{"yearDelta", "1"}},
         "{YYYY}-{MM}-{DD} {WW}",
         "2025-02-28 Friday"},
        {leap_day_stamp, "UTC", "en", {{"dayDelta", "1"}}, "{D}.{M}. {J} {N}", "1.3. 61 Mar"},
        // A name follows every change of the day within one text.
        {leap_day_stamp,
         "UTC",
         "en",
         {},
         "{WW} {{dayDelta=1}}{WW} {{dayDelta=0}}{WW} {{timeZone=Pacific/Kiritimati}}{WW} {NN}",
         "Thursday Friday Thursday Friday March"},
        {leap_day_stamp,
         "UTC",
         "en",
         {{"refDate", "2023-03-31"}, {"monthDelta", "-1"}},
         "{YYYY}-{MM}-{DD}",
         "2023-02-28"},
        {leap_day_stamp,
         "America/New_York",
         "en",
         {{"refTime", "20:00"}, {"yearDelta", "1"}},
         "{YYYY}-{MM}-{DD} {h24}:{m}",
         "2025-02-28 20:00"},
        {leap_day_stamp,
         "Europe/Berlin",
         "en",
         {{"refDate", "2024-03-30"}, {"dayDelta", "1"}},
         "{D} {h24}:{m} {Z}",
         "31 13:34 CEST"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " in " + c.zone + " " + c.language);
        auto context = fresh_context(c.reference, c.zone);
        context.date_language = icu::Locale(c.language);
        for (const auto& [name, value] : c.settings)
            upsert_variable_value(context, name, std::string(value));
        const auto evaluation = evaluate_text(c.text, context);
        EXPECT_EQ(evaluation.text, c.output);
        EXPECT_EQ(context.output_offset, c.output.size());
        EXPECT_TRUE(evaluation.bytes.empty());
    }
}

// A context made without any variable shows the moment, zone and language
// it was given, as a full context with no setting made does; names asked for
// in turn in other languages and on other days stay those of each.
TEST(LangEvalDateTime, BareContextsShowTheirOwnMomentZoneAndLanguage) {
    const DateCase cases[] = {
        {leap_day_stamp,
         "UTC",
         "en",
         {},
         "{N} {NN} {W} {WW} {YYYY}-{MM}-{DD} {Z}",
         "Feb February Thu Thursday 2024-02-29 UTC"},
        {leap_day_stamp,
         "Pacific/Kiritimati",
         "de",
         {},
         "{WW} {D} {NN} {h24}",
         "Freitag 1 M\u00e4rz 2"},
        {new_year, "America/Los_Angeles", "fr", {}, "{WW} {NN} {z}", "dimanche d\u00e9cembre -8h"},
        {leap_day_stamp, "UTC", "en", {}, "{WW} {NN}", "Thursday February"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " in " + c.zone + " " + c.language);
        auto full = fresh_context(c.reference, c.zone);
        full.date_language = icu::Locale(c.language);
        QuillmateLangEvaluationContext bare;
        bare.reference_date_time = full.reference_date_time;
        bare.reference_time_zone = full.reference_time_zone;
        bare.date_language = full.date_language;
        ASSERT_TRUE(bare.initial_variables.empty());
        EXPECT_EQ(evaluate_text(c.text, bare).text, c.output);
        EXPECT_EQ(evaluate_text(c.text, full).text, c.output);
    }
}

TEST(LangEvalDateTime, DateBundlesConfineDateSettings) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"{({{dayDelta=1}}{D})}{D}", "129"},
        {"{{dayDelta=1}}{D}{({{dayDelta=2}}{D})}{D}", "121"},
        {"{({{timeZone=Asia/Tokyo}}{h24})}{h24}", "2112"},
        // Other variables set inside a bundle stay.
        {"{({{x=a}})}{{x}}", "a"},
    };
    for (const auto& [text, output] : cases) {
        SCOPED_TRACE(text);
        auto context = fresh_context(leap_day_stamp);
        EXPECT_EQ(evaluate_text(text, context).text, output);
    }
}

TEST(LangEvalDateTime, InitializationPassGivesMarkersBack) {
    auto context = fresh_context(leap_day_stamp);
    const auto evaluation = evaluate_text("{D}{WW}{Z}{({D})}{{?X}}", context);
    EXPECT_EQ(evaluation.text, "{D}{WW}{Z}{D}{{?X}}");
    EXPECT_EQ(evaluation.bytes, (Ranges{{13, 19}}));
}

}  // namespace
}  // namespace quillmate
