#pragma once
// Time stamps as the core writes and reads them (ISO 8601 UTC text, backup
// folder names, epoch milliseconds), calendar conversions, time zones found
// by name, and the template language's reference date, time and offsets.
//
// Text forms always show the moment's own calendar second and a fraction in
// [0, 1): a moment before 1970 is floored, never truncated toward zero, so
// that every text reads back to the value it came from.
#include <absl/time/time.h>

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "support/TimeStamp.h"

namespace quillmate {

TimeStamp current_time_stamp();
bool time_stamp_is_nil(TimeStamp time_stamp);

// "2024-03-05T14:07:09.042Z": the form of every time stamp in JSON and logs.
std::string to_utc_iso_time_stamp_str_millis(TimeStamp time_stamp);
// File modification times: converted to the system clock, then as above.
std::string to_utc_iso_time_stamp_str_millis(std::filesystem::file_time_type file_time);
// "2024-03-05T14:07:09.042117Z".
std::string to_utc_iso_time_stamp_str_micros(TimeStamp time_stamp);
// "2024-03-05T14-07-09Z": safe as a folder name on every file system.
std::string to_utc_backup_time_stamp_str(TimeStamp time_stamp);

// The strict form that JSON documents must use (upper-case T, 0 to 9
// fraction digits, final Z). Field ranges are left to the parser.
bool string_is_utc_iso_time_stamp(std::string_view text);

// RFC 3339 with any fraction and a Z or numeric offset; digits beyond the
// microsecond are dropped (floored). No value, and an error log, on failure.
std::optional<TimeStamp> from_utc_iso_time_stamp_str(std::string_view text);
// The same; throws std::invalid_argument on failure.
TimeStamp from_utc_iso_time_stamp(std::string_view text);
std::optional<TimeStamp> from_utc_backup_time_stamp_str(std::string_view text);
TimeStamp from_utc_backup_time_stamp(std::string_view text);

// Whole milliseconds, truncated toward zero (the database's integer form).
long long to_epoch_millis(TimeStamp time_stamp);
// Saturates at the ends of the time stamp's range instead of overflowing.
TimeStamp from_epoch_millis(long long milliseconds);
std::string to_epoch_millis_str(TimeStamp time_stamp);
// Empty text is the nil time stamp; otherwise a leading signed decimal
// number of milliseconds (later characters are ignored). No value when no
// number can be read or it lies outside the time stamp's range.
std::optional<TimeStamp> from_epoch_millis_str(std::string_view text);

// Local broken-down time; an all-zero tm when the conversion fails.
std::tm to_local_calendar_time(std::time_t seconds);
// UTC broken-down time; throws fmt::format_error when out of range.
std::tm to_utc_calendar_time(std::time_t seconds);
// Inverses; fields out of their ranges are normalised (hour 24 is the next
// day's midnight), the local one honours the argument's daylight flag.
std::time_t from_local_calendar_time(const std::tm& calendar_time);
std::time_t from_utc_calendar_time(const std::tm& calendar_time);

// The process's zone, determined once, named by its IANA name wherever the
// system tells it (the TZ variable, the /etc/localtime link, /etc/timezone).
absl::TimeZone local_time_zone();
absl::TimeZone utc_time_zone();
// Never fails: a name that neither loads nor is found (spaces read as "_")
// inside a known zone name gives the local zone, with a warning.
absl::TimeZone lookup_time_zone(std::string_view name);

// Self-test of the zone data: UTC and America/New_York load and UTC formats.
bool is_zoneinfo_ok();
// Points TZDIR at the nearest "tzdata" folder beside or above the program
// and returns that folder; no value when there is none. Call it before any
// zone is loaded.
std::optional<std::string> init_zoneinfo_from_program_location();

// The template variable refDate, "YYYY-MM-DD" with "*" for any part; fields
// that the text does not set are -1.
std::optional<std::tm> parse_reference_date(std::string_view text);
// The template variable refTime, "hh:mm" or "hh:mm:ss" with "*" for any part.
std::optional<std::tm> parse_reference_time(std::string_view text);
// One date offset (yearDelta ... secondDelta): a plain decimal number with an
// optional leading "+"; finite values only.
std::optional<double> parse_reference_delta_argument(std::string_view text);

namespace internal {

// Where the local zone is read from; local_time_zone() uses the system's
// own places, tests pass their own.
struct LocalTimeZoneSources {
    std::optional<std::string> tz_variable;
    std::filesystem::path localtime_link = "/etc/localtime";
    std::filesystem::path timezone_file = "/etc/timezone";
};

// Works out the local zone from the sources: TZ first ("" is UTC, a path
// into a zoneinfo folder is named by its IANA name); else the zone that
// /etc/localtime links to, else the name in /etc/timezone, else the file
// /etc/localtime itself; UTC when there is no local setting at all.
absl::TimeZone determine_local_time_zone(const LocalTimeZoneSources& sources);

// The IANA name inside a path to a zone file ("../usr/share/zoneinfo/
// Europe/Berlin" gives "Europe/Berlin"); empty when the path has none.
std::string zone_name_from_zoneinfo_path(std::string_view path);

// True when the name may be handed to the zone loader: a relative name of
// the characters zone names use, so that text from documents and templates
// can only reach files inside the zone folder.
bool is_loadable_zone_name(std::string_view name);

// The nearest folder named "tzdata" in the program's folder or one above it,
// else "tzdata" in the current directory when that exists.
std::optional<std::filesystem::path> find_tzdata_folder(
    const std::filesystem::path& program_folder);

}  // namespace internal

}  // namespace quillmate
