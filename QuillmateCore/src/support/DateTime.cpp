#include "support/DateTime.h"

#include <fast_float/fast_float.h>
#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>
#include <boost/dll/runtime_symbol_info.hpp>
#include <boost/regex.hpp>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <system_error>

#include "support/QuillmateLog.h"
#include "support/TimeZoneNames.h"

namespace quillmate {

namespace {

using std::chrono::microseconds;

constexpr std::int64_t micros_per_second = 1'000'000;

// A time stamp split into its UTC calendar second and the microseconds
// after it (always 0 to 999,999, also before 1970).
struct UtcParts {
    std::tm calendar;
    std::int64_t fraction_micros;
};

UtcParts split_utc(TimeStamp time_stamp) {
    const std::int64_t count = time_stamp.time_since_epoch().count();
    std::int64_t fraction = count % micros_per_second;
    std::int64_t seconds = count / micros_per_second;
    if (fraction < 0) {
        fraction += micros_per_second;
        --seconds;
    }
    const auto whole = static_cast<std::time_t>(seconds);
    std::tm calendar{};
    if (gmtime_r(&whole, &calendar) == nullptr) {
        throw fmt::format_error("time_t value out of range");
    }
    return {calendar, fraction};
}

std::optional<TimeStamp> parse_utc_time(std::string_view text, std::string_view format) {
    // What a time stamp can hold.
    static const absl::Time earliest =
        absl::FromUnixMicros(std::numeric_limits<std::int64_t>::min());
    static const absl::Time latest = absl::FromUnixMicros(std::numeric_limits<std::int64_t>::max());
    std::string error;
    absl::Time parsed;
    // The parser reads a C string: a NUL byte would hide what follows it.
    if (text.find('\0') != std::string_view::npos) {
        error = "Illegal NUL character";
    } else if (!absl::ParseTime(absl::string_view(format.data(), format.size()),
                                absl::string_view(text.data(), text.size()), absl::UTCTimeZone(),
                                &parsed, &error)) {
        // error holds the parser's reason
    } else if (parsed < earliest || parsed > latest) {
        error = "Out-of-range time stamp";
    } else {
        // Floors to the microsecond, consistent with how the texts are written.
        return TimeStamp{microseconds{absl::ToUnixMicros(parsed)}};
    }
    QM_LOG_ERROR("failed to parse time '{}': {}", text, error);
    return std::nullopt;
}

constexpr std::string_view iso_parse_format = "%Y-%m-%d%ET%H:%M:%E*S%Ez";
constexpr std::string_view backup_parse_format = "%Y-%m-%dT%H-%M-%SZ";

std::optional<int> regex_number(const boost::csub_match& group) {
    if (!group.matched || group.str() == "*") {
        return std::nullopt;
    }
    int value = 0;
    std::from_chars(group.first, group.second, value);  // the pattern allows digits only
    return value;
}

std::string first_line_of_file(const std::filesystem::path& path) {
    std::ifstream file(path);
    std::string line;
    if (file) {
        std::getline(file, line);
    }
    constexpr std::string_view white_space = " \t\r\n\v\f";
    const auto begin = line.find_first_not_of(white_space);
    if (begin == std::string::npos) {
        return {};
    }
    return line.substr(begin, line.find_last_not_of(white_space) - begin + 1);
}

bool load_zone(const std::string& name, absl::TimeZone& zone) {
    return !name.empty() && absl::LoadTimeZone(name, &zone);
}

}  // namespace

TimeStamp current_time_stamp() {
    return std::chrono::time_point_cast<microseconds>(std::chrono::system_clock::now());
}

bool time_stamp_is_nil(TimeStamp time_stamp) {
    return time_stamp.time_since_epoch().count() == 0;
}

std::string to_utc_iso_time_stamp_str_millis(TimeStamp time_stamp) {
    const UtcParts parts = split_utc(time_stamp);
    return fmt::format("{:%Y-%m-%dT%H:%M:%S}.{:03d}Z", parts.calendar,
                       parts.fraction_micros / 1000);
}

std::string to_utc_iso_time_stamp_str_millis(std::filesystem::file_time_type file_time) {
    using std::chrono::file_clock;
    // Both counts are converted to microseconds before they are added, so
    // no file time can overflow on the way to the system clock.
    const auto epoch_offset = std::chrono::floor<microseconds>(
        file_clock::to_sys(std::filesystem::file_time_type{}).time_since_epoch());
    const auto since_file_epoch = std::chrono::floor<microseconds>(file_time.time_since_epoch());
    return to_utc_iso_time_stamp_str_millis(TimeStamp{since_file_epoch + epoch_offset});
}

std::string to_utc_iso_time_stamp_str_micros(TimeStamp time_stamp) {
    const UtcParts parts = split_utc(time_stamp);
    return fmt::format("{:%Y-%m-%dT%H:%M:%S}.{:06d}Z", parts.calendar, parts.fraction_micros);
}

std::string to_utc_backup_time_stamp_str(TimeStamp time_stamp) {
    return fmt::format("{:%Y-%m-%dT%H-%M-%S}Z", split_utc(time_stamp).calendar);
}

bool string_is_utc_iso_time_stamp(std::string_view text) {
    static const boost::regex iso_regex(
        R"(^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(?:\.[0-9]{1,9})?Z$)");
    return boost::regex_match(text.data(), text.data() + text.size(), iso_regex);
}

std::optional<TimeStamp> from_utc_iso_time_stamp_str(std::string_view text) {
    return parse_utc_time(text, iso_parse_format);
}

TimeStamp from_utc_iso_time_stamp(std::string_view text) {
    if (auto parsed = from_utc_iso_time_stamp_str(text)) {
        return *parsed;
    }
    throw std::invalid_argument(fmt::format("invalid ISO timestamp {}", text));
}

std::optional<TimeStamp> from_utc_backup_time_stamp_str(std::string_view text) {
    return parse_utc_time(text, backup_parse_format);
}

TimeStamp from_utc_backup_time_stamp(std::string_view text) {
    if (auto parsed = from_utc_backup_time_stamp_str(text)) {
        return *parsed;
    }
    throw std::invalid_argument(fmt::format("invalid backup timestamp {}", text));
}

long long to_epoch_millis(TimeStamp time_stamp) {
    // Floored, like the millisecond text: -1 µs is the millisecond before 1970.
    return std::chrono::floor<std::chrono::milliseconds>(time_stamp.time_since_epoch()).count();
}

TimeStamp from_epoch_millis(long long milliseconds) {
    constexpr long long limit = std::numeric_limits<std::int64_t>::max() / 1000;
    if (milliseconds > limit) {
        return TimeStamp::max();
    }
    if (milliseconds < -limit) {
        return TimeStamp::min();
    }
    return TimeStamp{microseconds{milliseconds * 1000}};
}

std::string to_epoch_millis_str(TimeStamp time_stamp) {
    return fmt::format("{}", to_epoch_millis(time_stamp));
}

std::optional<TimeStamp> from_epoch_millis_str(std::string_view text) {
    if (text.empty()) {
        return nil_time_stamp;
    }
    std::int64_t milliseconds = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), milliseconds);
    if (error != std::errc()) {
        return std::nullopt;
    }
    std::int64_t micros = 0;
    if (__builtin_mul_overflow(milliseconds, std::int64_t{1000}, &micros)) {
        return std::nullopt;
    }
    return TimeStamp{microseconds{micros}};
}

std::tm to_local_calendar_time(std::time_t seconds) {
    std::tm calendar{};
    if (localtime_r(&seconds, &calendar) == nullptr) {
        return std::tm{};
    }
    return calendar;
}

std::tm to_utc_calendar_time(std::time_t seconds) {
    std::tm calendar{};
    if (gmtime_r(&seconds, &calendar) == nullptr) {
        throw fmt::format_error("time_t value out of range");
    }
    return calendar;
}

std::time_t from_local_calendar_time(const std::tm& calendar_time) {
    std::tm copy = calendar_time;
    return std::mktime(&copy);
}

std::time_t from_utc_calendar_time(const std::tm& calendar_time) {
    std::tm copy = calendar_time;
    return timegm(&copy);
}

absl::TimeZone local_time_zone() {
    // Determined once: a later change of the system's zone is seen after a
    // restart only, so that every part of one run agrees on the zone.
    static const absl::TimeZone zone = [] {
        internal::LocalTimeZoneSources sources;
        if (const char* tz = std::getenv("TZ")) {
            sources.tz_variable = tz;
        }
        return internal::determine_local_time_zone(sources);
    }();
    return zone;
}

absl::TimeZone utc_time_zone() {
    static const absl::TimeZone zone = absl::UTCTimeZone();
    return zone;
}

absl::TimeZone lookup_time_zone(std::string_view name) {
    const absl::TimeZone local = local_time_zone();
    if (!name.empty()) {
        if (name == local.name()) {
            return local;
        }
        absl::TimeZone zone;
        if (internal::is_loadable_zone_name(name) && load_zone(std::string(name), zone)) {
            return zone;
        }
        std::string wanted(name);
        std::ranges::replace(wanted, ' ', '_');
        const auto found = std::ranges::find_if(internal::time_zones, [&](std::string_view known) {
            return known.find(wanted) != std::string_view::npos;
        });
        if (found != internal::time_zones.end() && load_zone(std::string(*found), zone)) {
            return zone;
        }
    }
    QM_LOG_WARN("using default time zone '{}'", local.name());
    return local;
}

bool is_zoneinfo_ok() {
    absl::TimeZone zone;
    if (!absl::LoadTimeZone("UTC", &zone)) {
        QM_LOG_ERROR("LoadTimeZone('UTC') failed");
        return false;
    }
    absl::TimeZone new_york;
    if (!absl::LoadTimeZone("America/New_York", &new_york)) {
        QM_LOG_ERROR("LoadTimeZone('America/New_York') failed");
        return false;
    }
    const std::string formatted = absl::FormatTime("%Y-%m-%d %H:%M:%S %Z", absl::UnixEpoch(), zone);
    if (formatted.find("UTC") == std::string::npos) {
        QM_LOG_ERROR("FormatTime in UTC did not include 'UTC', formatted: '{}'", formatted);
        return false;
    }
    return true;
}

std::optional<std::string> init_zoneinfo_from_program_location() {
    boost::system::error_code error;
    const auto program = boost::dll::program_location(error);
    if (error) {
        throw std::system_error(std::error_code(error), "boost::dll::program_location() failed");
    }
    const auto folder =
        internal::find_tzdata_folder(std::filesystem::path(program.string()).parent_path());
    if (!folder) {
        return std::nullopt;
    }
    std::error_code absolute_error;
    const auto absolute = std::filesystem::absolute(*folder, absolute_error);
    setenv("TZDIR", (absolute_error ? *folder : absolute).c_str(), 1);
    return folder->string();
}

std::optional<std::tm> parse_reference_date(std::string_view text) {
    static const boost::regex ref_date_regex(
        R"(^\s*([0-9]{4}|\*)-([0-9]{2}|\*)-([0-9]{2}|\*)\s*$)");
    boost::cmatch match;
    if (!boost::regex_match(text.data(), text.data() + text.size(), match, ref_date_regex)) {
        QM_LOG_WARN("unparseable reference date string: '{}'", text);
        return std::nullopt;
    }
    std::tm result{};
    result.tm_sec = result.tm_min = result.tm_hour = -1;
    const auto year = regex_number(match[1]);
    const auto month = regex_number(match[2]);
    const auto day = regex_number(match[3]);
    result.tm_year = year ? *year - 1900 : -1;
    result.tm_mon = month ? std::clamp(*month, 1, 12) - 1 : -1;
    result.tm_mday = day ? std::clamp(*day, 1, 31) : -1;
    return result;
}

std::optional<std::tm> parse_reference_time(std::string_view text) {
    static const boost::regex ref_time_regex(
        R"(^\s*([0-9]{2}|\*):([0-9]{2}|\*)(?::([0-9]{2}|\*))?\s*$)");
    boost::cmatch match;
    if (!boost::regex_match(text.data(), text.data() + text.size(), match, ref_time_regex)) {
        QM_LOG_WARN("unparseable reference time string: '{}'", text);
        return std::nullopt;
    }
    std::tm result{};
    result.tm_mday = result.tm_mon = result.tm_year = -1;
    const auto hour = regex_number(match[1]);
    const auto minute = regex_number(match[2]);
    const auto second = regex_number(match[3]);
    result.tm_hour = hour ? std::clamp(*hour, 0, 24) : -1;
    result.tm_min = minute ? std::clamp(*minute, 0, 59) : -1;
    result.tm_sec = second ? std::clamp(*second, 0, 60) : -1;
    return result;
}

std::optional<double> parse_reference_delta_argument(std::string_view text) {
    if (text.empty()) {
        QM_LOG_WARN("empty reference delta string");
        return std::nullopt;
    }
    if (text.starts_with('+')) {
        text.remove_prefix(1);
    }
    const char* const end = text.data() + text.size();
    double value = 0;
    const auto result =
        fast_float::from_chars(text.data(), end, value, fast_float::chars_format::fixed);
    if (result.ec != std::errc()) {
        QM_LOG_WARN("extract '{}' as floating point conversion error: {}", text,
                    std::make_error_code(result.ec).message());
        return std::nullopt;
    }
    if (result.ptr != end) {
        QM_LOG_WARN("ignore '{}' as floating point unmatched suffix: {}", text,
                    std::string_view(result.ptr, end));
        return std::nullopt;
    }
    // The parser also reads "inf", "nan" and numbers too large for a double;
    // an offset must be a real number of units.
    if (!std::isfinite(value)) {
        QM_LOG_WARN("extract '{}' as floating point conversion error: {}", text,
                    std::make_error_code(std::errc::result_out_of_range).message());
        return std::nullopt;
    }
    return value;
}

namespace internal {

std::string zone_name_from_zoneinfo_path(std::string_view path) {
    constexpr std::string_view marker = "zoneinfo/";
    std::size_t start = 0;
    if (const auto position = path.rfind("/zoneinfo/"); position != std::string_view::npos) {
        start = position + 1 + marker.size();
    } else if (path.starts_with(marker)) {
        start = marker.size();
    } else {
        return {};
    }
    std::string_view name = path.substr(start);
    // Debian's "posix/" copies are the same zones under the same names.
    if (name.starts_with("posix/")) {
        name.remove_prefix(std::string_view("posix/").size());
    }
    return std::string(name);
}

bool is_loadable_zone_name(std::string_view name) {
    if (name.empty() || name.front() == '/') {
        return false;
    }
    // No "." (so no ".." either) and no ":" (the loader's "file:" prefix).
    return std::ranges::all_of(name, [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '-' || c == '+' || c == '/';
    });
}

absl::TimeZone determine_local_time_zone(const LocalTimeZoneSources& sources) {
    absl::TimeZone zone;
    if (sources.tz_variable) {
        std::string_view tz = *sources.tz_variable;
        if (tz.starts_with(':')) {
            tz.remove_prefix(1);
        }
        if (tz.empty()) {
            return absl::UTCTimeZone();  // as the C library reads an empty TZ
        }
        if (tz != "localtime") {
            if (tz.starts_with('/') && load_zone(zone_name_from_zoneinfo_path(tz), zone)) {
                return zone;
            }
            if (load_zone(std::string(tz), zone)) {
                return zone;
            }
            QM_LOG_WARN("time zone '{}' of TZ not found, using UTC", tz);
            return absl::UTCTimeZone();
        }
    }

    std::error_code error;
    if (std::filesystem::is_symlink(
            std::filesystem::symlink_status(sources.localtime_link, error))) {
        const auto target = std::filesystem::read_symlink(sources.localtime_link, error);
        if (!error && load_zone(zone_name_from_zoneinfo_path(target.string()), zone)) {
            return zone;
        }
    }
    if (!std::filesystem::exists(sources.localtime_link, error)) {
        return absl::UTCTimeZone();  // no local setting: the C library uses UTC too
    }
    const std::string configured = first_line_of_file(sources.timezone_file);
    if (is_loadable_zone_name(configured) && load_zone(configured, zone)) {
        return zone;
    }
    // A copied zone file without a name: the zone is right, its name is the path.
    if (load_zone(sources.localtime_link.string(), zone)) {
        return zone;
    }
    return absl::UTCTimeZone();
}

std::optional<std::filesystem::path> find_tzdata_folder(
    const std::filesystem::path& program_folder) {
    std::error_code error;
    for (std::filesystem::path folder = program_folder;; folder = folder.parent_path()) {
        const auto candidate = folder / "tzdata";
        if (std::filesystem::is_directory(candidate, error)) {
            return candidate;
        }
        if (!folder.has_relative_path() || folder.parent_path() == folder) {
            break;
        }
    }
    const std::filesystem::path in_current_directory = "tzdata";
    if (std::filesystem::is_directory(in_current_directory, error)) {
        return in_current_directory;
    }
    return std::nullopt;
}

}  // namespace internal

}  // namespace quillmate
