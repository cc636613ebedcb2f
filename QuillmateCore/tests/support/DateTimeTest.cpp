#include "support/DateTime.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

namespace quillmate {
namespace {

using std::chrono::microseconds;

TimeStamp at_micros(std::int64_t count) {
    return TimeStamp{microseconds{count}};
}

struct FormatCase {
    std::int64_t micros;
    const char* millis_text;
    const char* micros_text;
    const char* backup_text;
};

// Every text shows the moment's own calendar second and a fraction in [0, 1),
// also before 1970, and reads back to the value (to the millisecond for the
// millisecond form).
TEST(DateTime, FormatsAndReadsBackTimeStamps) {
    const FormatCase cases[] = {
        {0, "1970-01-01T00:00:00.000Z", "1970-01-01T00:00:00.000000Z", "1970-01-01T00-00-00Z"},
        {1'709'647'629'042'117, "2024-03-05T14:07:09.042Z", "2024-03-05T14:07:09.042117Z",
         "2024-03-05T14-07-09Z"},
        {-1, "1969-12-31T23:59:59.999Z", "1969-12-31T23:59:59.999999Z", "1969-12-31T23-59-59Z"},
        {-1'500'000, "1969-12-31T23:59:58.500Z", "1969-12-31T23:59:58.500000Z",
         "1969-12-31T23-59-58Z"},
        {-1'000'000, "1969-12-31T23:59:59.000Z", "1969-12-31T23:59:59.000000Z",
         "1969-12-31T23-59-59Z"},
        {1'709'251'199'999'999, "2024-02-29T23:59:59.999Z", "2024-02-29T23:59:59.999999Z",
         "2024-02-29T23-59-59Z"},
        {951'782'400'000'000, "2000-02-29T00:00:00.000Z", "2000-02-29T00:00:00.000000Z",
         "2000-02-29T00-00-00Z"},
        {-58'017'600'000'001, "1968-02-29T11:59:59.999Z", "1968-02-29T11:59:59.999999Z",
         "1968-02-29T11-59-59Z"},
        {-2'208'988'800'000'000, "1900-01-01T00:00:00.000Z", "1900-01-01T00:00:00.000000Z",
         "1900-01-01T00-00-00Z"},
        {253'402'300'799'999'999, "9999-12-31T23:59:59.999Z", "9999-12-31T23:59:59.999999Z",
         "9999-12-31T23-59-59Z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.micros);
        const TimeStamp value = at_micros(c.micros);
        EXPECT_EQ(to_utc_iso_time_stamp_str_millis(value), c.millis_text);
        EXPECT_EQ(to_utc_iso_time_stamp_str_micros(value), c.micros_text);
        EXPECT_EQ(to_utc_backup_time_stamp_str(value), c.backup_text);

        EXPECT_EQ(from_utc_iso_time_stamp_str(c.micros_text), value);
        EXPECT_EQ(from_utc_iso_time_stamp_str(c.millis_text),
                  std::chrono::floor<std::chrono::milliseconds>(value));
        EXPECT_EQ(from_utc_backup_time_stamp_str(c.backup_text),
                  std::chrono::floor<std::chrono::seconds>(value));
        EXPECT_TRUE(string_is_utc_iso_time_stamp(c.millis_text));
        EXPECT_TRUE(string_is_utc_iso_time_stamp(c.micros_text));
    }
}

TEST(DateTime, ExtremeTimeStampsFormatAndReadBack) {
    for (const TimeStamp value : {TimeStamp::min(), TimeStamp::max()}) {
        const std::string text = to_utc_iso_time_stamp_str_micros(value);
        SCOPED_TRACE(text);
        EXPECT_TRUE(text.ends_with(value == TimeStamp::max() ? ".775807Z" : ".224192Z"));
        EXPECT_EQ(from_utc_iso_time_stamp_str(text), value);
    }
}

TEST(DateTime, FileTimesFormatAsSystemTime) {
    const auto file_time = std::chrono::time_point_cast<std::filesystem::file_time_type::duration>(
        std::chrono::file_clock::from_sys(at_micros(1'709'647'629'042'117)));
    EXPECT_EQ(to_utc_iso_time_stamp_str_millis(file_time), "2024-03-05T14:07:09.042Z");
}

TEST(DateTime, NilTimeStamp) {
    EXPECT_TRUE(time_stamp_is_nil(nil_time_stamp));
    EXPECT_FALSE(time_stamp_is_nil(at_micros(-1)));
    EXPECT_FALSE(time_stamp_is_nil(current_time_stamp()));
}

struct IsoCase {
    const char* text;
    bool matches_pattern;
    std::optional<std::int64_t> parsed_micros;
};

TEST(DateTime, IsoPatternAndParserTable) {
    const std::int64_t moment = 1'709'647'629'000'000;  // 2024-03-05T14:07:09Z
    const IsoCase cases[] = {
        {"2024-03-05T14:07:09Z", true, moment},
        {"2024-03-05T14:07:09.123456789Z", true, moment + 123'456},
        {"2024-03-05T14:07:09.1234567891Z", false, moment + 123'456},
        {"2024-03-05T15:07:09+01:00", false, moment},
        {"2024-03-05t14:07:09z", false, moment},
        {"2024-03-05T14:07:09", false, std::nullopt},
        {"2024-13-05T14:07:09Z", true, std::nullopt},
        {"2024-03-05T14:07:09Z\n", false, moment},
        {"999999-01-01T00:00:00Z", false, std::nullopt},
        {"", false, std::nullopt},
        {"yesterday", false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(string_is_utc_iso_time_stamp(c.text), c.matches_pattern);
        const auto parsed = from_utc_iso_time_stamp_str(c.text);
        ASSERT_EQ(parsed.has_value(), c.parsed_micros.has_value());
        if (parsed) {
            EXPECT_EQ(parsed->time_since_epoch().count(), *c.parsed_micros);
        }
    }
}

TEST(DateTime, TextAfterNulCharacterIsNotIgnored) {
    const std::string text("2024-03-05T14:07:09Z\0tail", 25);
    EXPECT_FALSE(string_is_utc_iso_time_stamp(text));
    EXPECT_FALSE(from_utc_iso_time_stamp_str(text));
}

TEST(DateTime, ThrowingParsersNameTheText) {
    try {
        from_utc_iso_time_stamp("2024-03-05");
        FAIL() << "no exception";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "invalid ISO timestamp 2024-03-05");
    }
    try {
        from_utc_backup_time_stamp("2024-03-05T14:07:09Z");
        FAIL() << "no exception";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "invalid backup timestamp 2024-03-05T14:07:09Z");
    }
    EXPECT_EQ(from_utc_backup_time_stamp("2024-03-05T14-07-09Z"), at_micros(1'709'647'629'000'000));
}

TEST(DateTime, EpochMillis) {
    EXPECT_EQ(to_epoch_millis(at_micros(1'709'647'629'042'117)), 1'709'647'629'042);
    EXPECT_EQ(to_epoch_millis_str(at_micros(1'709'647'629'042'117)), "1709647629042");
    // Floored before 1970, like the millisecond text.
    EXPECT_EQ(to_epoch_millis(at_micros(-1'500)), -2);
    EXPECT_EQ(to_epoch_millis(at_micros(-1)), -1);
    EXPECT_EQ(to_utc_iso_time_stamp_str_millis(at_micros(-1)), "1969-12-31T23:59:59.999Z");
    EXPECT_EQ(to_epoch_millis_str(at_micros(-5'000)), "-5");
    EXPECT_EQ(from_epoch_millis(-5), at_micros(-5'000));

    const long long largest = std::numeric_limits<long long>::max();
    EXPECT_EQ(from_epoch_millis(largest), TimeStamp::max());
    EXPECT_EQ(from_epoch_millis(-largest), TimeStamp::min());
}

TEST(DateTime, EpochMillisFromTextTable) {
    const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
        {"", 0},
        {"1709647629042", 1'709'647'629'042'000},
        {"-5", -5'000},
        {"12 ms", 12'000},
        {"abc", std::nullopt},
        {"+5", std::nullopt},
        {" 5", std::nullopt},
        {"-", std::nullopt},
        {"99999999999999999999", std::nullopt},
        // Reads as a 64-bit number, but not as a time stamp in microseconds.
        {"9223372036854776", std::nullopt},
        {"-9223372036854776", std::nullopt},
    };
    for (const auto& [text, micros] : cases) {
        SCOPED_TRACE(text);
        const auto parsed = from_epoch_millis_str(text);
        ASSERT_EQ(parsed.has_value(), micros.has_value());
        if (parsed) {
            EXPECT_EQ(parsed->time_since_epoch().count(), *micros);
        }
    }
}

TEST(DateTime, CalendarConversions) {
    const std::tm leap_day = to_utc_calendar_time(951'782'400);
    EXPECT_EQ(leap_day.tm_year, 100);
    EXPECT_EQ(leap_day.tm_mon, 1);
    EXPECT_EQ(leap_day.tm_mday, 29);
    EXPECT_EQ(from_utc_calendar_time(leap_day), 951'782'400);

    // Hour 24 of 28 February 2000 is the leap day's midnight.
    std::tm late = leap_day;
    late.tm_mday = 28;
    late.tm_hour = 24;
    EXPECT_EQ(from_utc_calendar_time(late), 951'782'400);

    // Local conversions invert each other whatever the machine's zone.
    const std::time_t noon = 1'709'640'000;  // 2024-03-05T12:00:00Z
    const std::tm local = to_local_calendar_time(noon);
    EXPECT_EQ(from_local_calendar_time(local), noon);
    std::tm next_midnight = local;
    next_midnight.tm_hour = 24;
    next_midnight.tm_min = next_midnight.tm_sec = 0;
    std::tm following_day = local;
    following_day.tm_mday += 1;
    following_day.tm_hour = following_day.tm_min = following_day.tm_sec = 0;
    EXPECT_EQ(from_local_calendar_time(next_midnight), from_local_calendar_time(following_day));
}

struct ReferenceCase {
    const char* text;
    bool parses;
    int first, second, third;  // year-1900, month, day or hour, minute, second
};

TEST(DateTime, ReferenceDateTable) {
    const ReferenceCase cases[] = {
        {"2024-03-05", true, 124, 2, 5},
        {"2024-*-31", true, 124, -1, 31},
        {"2024-13-00", true, 124, 11, 1},
        {"  2024-02-29\t", true, 124, 1, 29},
        {"*-*-*", true, -1, -1, -1},
        {"24-03-05", false, 0, 0, 0},
        {"2024-3-5", false, 0, 0, 0},
        {"2024-03-05T00", false, 0, 0, 0},
        {"", false, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto date = parse_reference_date(c.text);
        ASSERT_EQ(date.has_value(), c.parses);
        if (date) {
            EXPECT_EQ(date->tm_year, c.first);
            EXPECT_EQ(date->tm_mon, c.second);
            EXPECT_EQ(date->tm_mday, c.third);
            EXPECT_EQ(date->tm_hour, -1);
            EXPECT_EQ(date->tm_min, -1);
            EXPECT_EQ(date->tm_sec, -1);
            EXPECT_EQ(date->tm_wday, 0);
        }
    }
}

TEST(DateTime, ReferenceTimeTable) {
    const ReferenceCase cases[] = {
        {"08:05:07", true, 8, 5, 7},  {"25:61", true, 24, 59, -1},    {"*:30:*", true, -1, 30, -1},
        {" 12:00 ", true, 12, 0, -1}, {"23:59:99", true, 23, 59, 60}, {"8:05", false, 0, 0, 0},
        {"12:00:", false, 0, 0, 0},   {"noon", false, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto time = parse_reference_time(c.text);
        ASSERT_EQ(time.has_value(), c.parses);
        if (time) {
            EXPECT_EQ(time->tm_hour, c.first);
            EXPECT_EQ(time->tm_min, c.second);
            EXPECT_EQ(time->tm_sec, c.third);
            EXPECT_EQ(time->tm_mday, -1);
            EXPECT_EQ(time->tm_mon, -1);
            EXPECT_EQ(time->tm_year, -1);
        }
    }
}

TEST(DateTime, ReferenceDeltaTable) {
    const std::pair<std::string, std::optional<double>> cases[] = {
        {"+1.5", 1.5},
        {"-2", -2.0},
        {".5", 0.5},
        {"3", 3.0},
        {"1e3", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"++1", std::nullopt},
        {"1 day", std::nullopt},
        {" 1", std::nullopt},
        {"inf", std::nullopt},
        {"nan", std::nullopt},
        {"1" + std::string(400, '0'), std::nullopt},
    };
    for (const auto& [text, value] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(parse_reference_delta_argument(text), value);
    }
}

}  // namespace
}  // namespace quillmate
