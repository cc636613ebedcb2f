#include "lang/QuillmateLangVariables.h"

#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>

#include <absl/time/civil_time.h>
#include <unicode/uloc.h>

#include "lang/QuillmateLangDateSettings.h"
#include "support/DateTime.h"
#include "support/QuillmateLog.h"
#include "support/UnicodeText.h"

namespace quillmate {

namespace {

constexpr std::array<std::string_view, 11> predefined_names = {
    "yearDelta",   "monthDelta", "weeksDelta", "dayDelta", "hourDelta",   "minuteDelta",
    "secondDelta", "refDate",    "refTime",    "timeZone", "dateLanguage"};

constexpr std::array<std::string_view, 3> clipboard_names = {"general", "find", "drag"};

const std::string* find_value(const QuillmateLangVariables& variables, std::string_view scope,
                              std::string_view name) {
    // Heterogeneous lookup is not available for the identifier, so a key is
    // built and hashed; date markers ask for a dozen settings each, which
    // most contexts never set, so an empty table is not searched at all.
    if (variables.empty())
        return nullptr;
    const auto found = variables.find(QuillmateVariableIdentifier{scope, name});
    return found == variables.end() ? nullptr : &found->second;
}

std::optional<std::string> updated_value(const QuillmateLangEvaluationContext& context,
                                         std::string_view scope, std::string_view name) {
    if (const auto* value = find_value(context.updated_variables, scope, name))
        return *value;
    return std::nullopt;
}

// ---- the effective reference moment -------------------------------------------

// The moments a time stamp can hold (microseconds in 64 bits), in seconds.
constexpr std::int64_t max_time_stamp_seconds =
    std::numeric_limits<std::int64_t>::max() / 1'000'000 - 1;
constexpr double max_offset_seconds = static_cast<double>(max_time_stamp_seconds);

// An offset's value, or nothing when it is unset, unreadable or so large that
// no time stamp could hold the moment it leads to.
std::optional<double> delta_value(const QuillmateLangEvaluationContext& context,
                                  std::string_view name, double seconds_per_unit) {
    const std::string text = effective_variable_value(context, name);
    if (text.empty())
        return std::nullopt;
    const auto value = parse_reference_delta_argument(text);
    if (!value)
        return std::nullopt;
    if (std::abs(*value) * seconds_per_unit > max_offset_seconds) {
        QM_LOG_WARN("ignore {} '{}': the offset is out of range", name, text);
        return std::nullopt;
    }
    return value;
}

// The number of days of a month.
int days_in_month(absl::civil_year_t year, int month) {
    const absl::CivilDay first_of_next = absl::CivilDay(absl::CivilMonth(year, month) + 1);
    return static_cast<int>(first_of_next - absl::CivilDay(absl::CivilMonth(year, month)));
}

// The reference moment with "refDate" and "refTime" applied, as a civil time
// of the zone. Fields out of their ranges (hour 24, 31 April) roll over.
absl::CivilSecond replaced_reference_fields(const std::string& date_text,
                                            const std::string& time_text, absl::CivilSecond civil) {
    absl::civil_year_t year = civil.year();
    int month = civil.month();
    int day = civil.day();
    int hour = civil.hour();
    int minute = civil.minute();
    int second = civil.second();
    if (!date_text.empty()) {
        if (const auto date = parse_reference_date(date_text)) {
            if (date->tm_year != -1)
                year = date->tm_year + 1900;
            if (date->tm_mon != -1)
                month = date->tm_mon + 1;
            if (date->tm_mday != -1)
                day = date->tm_mday;
        }
    }
    if (!time_text.empty()) {
        if (const auto time = parse_reference_time(time_text)) {
            if (time->tm_hour != -1)
                hour = time->tm_hour;
            if (time->tm_min != -1)
                minute = time->tm_min;
            if (time->tm_sec != -1)
                second = time->tm_sec;
        }
    }
    return absl::CivilSecond(year, month, day, hour, minute, second);
}

// A civil time of the zone as a moment. A time that occurs twice (clocks set
// back) is read with the offset in force at `reference`; one that does not
// occur (clocks set forward) is read with the offset before the change.
absl::Time civil_to_time(absl::CivilSecond civil, const absl::TimeZone& zone,
                         absl::Time reference) {
    const absl::TimeZone::TimeInfo info = zone.At(civil);
    if (info.kind == absl::TimeZone::TimeInfo::REPEATED) {
        const int reference_offset = zone.At(reference).offset;
        if (zone.At(info.post).offset == reference_offset)
            return info.post;
    }
    return info.pre;
}

// Calendar steps: months keep the day of the month, cut to the month's last
// day (31 January plus one month is 28 or 29 February), then days.
absl::CivilSecond add_calendar_steps(absl::CivilSecond civil, std::int64_t months,
                                     std::int64_t days) {
    if (months != 0) {
        const absl::CivilMonth target = absl::CivilMonth(civil) + months;
        const int day = std::min(civil.day(), days_in_month(target.year(), target.month()));
        civil = absl::CivilSecond(target.year(), target.month(), day, civil.hour(), civil.minute(),
                                  civil.second());
    }
    if (days != 0) {
        const absl::CivilDay day = absl::CivilDay(civil) + days;
        civil = absl::CivilSecond(day.year(), day.month(), day.day(), civil.hour(), civil.minute(),
                                  civil.second());
    }
    return civil;
}

TimeStamp reference_date_time_in_zone(const QuillmateLangEvaluationContext& context,
                                      const absl::TimeZone& zone);

TimeStamp to_time_stamp(absl::Time time) {
    std::int64_t seconds = absl::ToUnixSeconds(time);
    if (seconds > max_time_stamp_seconds || seconds < -max_time_stamp_seconds) {
        QM_LOG_WARN("reference date out of range, clamped");
        seconds = seconds > 0 ? max_time_stamp_seconds : -max_time_stamp_seconds;
    }
    return TimeStamp{std::chrono::seconds{seconds}};
}

}  // namespace

const QuillmateLangVariables& get_predefined_variables() {
    static const QuillmateLangVariables table = [] {
        QuillmateLangVariables variables;
        for (const auto name : predefined_names)
            variables.emplace(QuillmateVariableIdentifier{predefined_scope, name}, std::string{});
        return variables;
    }();
    return table;
}

const QuillmateLangVariables& get_predefined_clipboard_names() {
    static const QuillmateLangVariables table = [] {
        QuillmateLangVariables variables;
        for (const auto name : clipboard_names)
            variables.emplace(QuillmateVariableIdentifier{clipboard_scope, name}, std::string{});
        return variables;
    }();
    return table;
}

bool is_predefined_variable_name(std::string_view name) {
    return get_predefined_variables().contains(QuillmateVariableIdentifier{predefined_scope, name});
}

void register_variable(QuillmateLangEvaluationContext& context, std::string_view name) {
    if (find_value(context.initial_variables, predefined_scope, name) ||
        find_value(context.initial_variables, expansion_scope, name))
        return;
    context.initial_variables.emplace(QuillmateVariableIdentifier{expansion_scope, name},
                                      std::string{});
}

std::string effective_variable_value(const QuillmateLangEvaluationContext& context,
                                     std::string_view name) {
    for (const auto scope : {predefined_scope, expansion_scope}) {
        if (const auto* value = find_value(context.updated_variables, scope, name))
            return *value;
        if (const auto* value = find_value(context.initial_variables, scope, name))
            return *value;
    }
    return {};
}

void upsert_variable_value(QuillmateLangEvaluationContext& context,
                           const QuillmateVariableIdentifier& identifier, std::string value) {
    // Any scope: a date setting is also read under "expansion".
    internal::invalidate_date_settings(context);
    context.updated_variables.insert_or_assign(identifier, std::move(value));
}

void upsert_variable_value(QuillmateLangEvaluationContext& context, std::string_view name,
                           std::string value) {
    const bool predefined =
        find_value(context.initial_variables, predefined_scope, name) != nullptr;
    upsert_variable_value(
        context, QuillmateVariableIdentifier{predefined ? predefined_scope : expansion_scope, name},
        std::move(value));
}

void register_placeholder(QuillmateLangEvaluationContext& context, std::string_view name) {
    context.initial_variables.try_emplace(QuillmateVariableIdentifier{placeholders_scope, name},
                                          std::string{});
}

std::optional<std::string> effective_placeholder_value(
    const QuillmateLangEvaluationContext& context, std::string_view name) {
    return updated_value(context, placeholders_scope, name);
}

std::optional<std::string> effective_clipboard_value(const QuillmateLangEvaluationContext& context,
                                                     std::string_view name) {
    return updated_value(context, clipboard_scope, name);
}

QuillmateLangVariables updated_variables_for_persistence(
    const QuillmateLangEvaluationContext& context) {
    if (context.rule_uuid.get().is_nil())
        return context.updated_variables;
    const std::string rule_scope = internal::uuid_text(context.rule_uuid);
    QuillmateLangVariables variables;
    variables.reserve(context.updated_variables.size());
    for (const auto& [identifier, value] : context.updated_variables) {
        if (identifier.scope == placeholders_scope)
            variables.insert_or_assign(QuillmateVariableIdentifier{rule_scope, identifier.name},
                                       value);
        else
            variables.insert_or_assign(identifier, value);
    }
    return variables;
}

TimeStamp effective_reference_date_time(const QuillmateLangEvaluationContext& context) {
    return reference_date_time_in_zone(context, effective_time_zone(context));
}

namespace {

TimeStamp reference_date_time_in_zone(const QuillmateLangEvaluationContext& context,
                                      const absl::TimeZone& zone) {
    const absl::Time reference = absl::FromUnixSeconds(
        std::chrono::floor<std::chrono::seconds>(context.reference_date_time.time_since_epoch())
            .count());
    const std::string date_text = effective_variable_value(context, "refDate");
    const std::string time_text = effective_variable_value(context, "refTime");

    // Years, months, weeks and days are steps of the calendar, so that a day
    // later is the same time of day also across a change of daylight saving
    // time and a month later is the same day of the month. Fractions of
    // them, and hours, minutes and seconds, are exact durations.
    constexpr double seconds_per_day = 86'400;
    constexpr double seconds_per_month = 2'629'746;  // a twelfth of 365.2425 days
    const double years = delta_value(context, "yearDelta", 12 * seconds_per_month).value_or(0);
    const double months = delta_value(context, "monthDelta", seconds_per_month).value_or(0);
    const double weeks = delta_value(context, "weeksDelta", 7 * seconds_per_day).value_or(0);
    const double days = delta_value(context, "dayDelta", seconds_per_day).value_or(0);
    const double hours = delta_value(context, "hourDelta", 3'600).value_or(0);
    const double minutes = delta_value(context, "minuteDelta", 60).value_or(0);
    const double extra_seconds = delta_value(context, "secondDelta", 1).value_or(0);

    // Nothing set: the reference itself (a civil time read back in its zone
    // is the moment it came from), without the zone arithmetic every date
    // marker of an expansion would otherwise pay for.
    if (date_text.empty() && time_text.empty() && years == 0 && months == 0 && weeks == 0 &&
        days == 0 && hours == 0 && minutes == 0 && extra_seconds == 0)
        return to_time_stamp(reference);

    absl::CivilSecond civil =
        replaced_reference_fields(date_text, time_text, absl::ToCivilSecond(reference, zone));
    const double total_months = years * 12 + months;
    const double total_days = weeks * 7 + days;
    const double whole_months = std::trunc(total_months);
    const double whole_days = std::trunc(total_days);
    double seconds = (total_months - whole_months) * seconds_per_month +
                     (total_days - whole_days) * seconds_per_day;
    seconds += hours * 3'600;
    seconds += minutes * 60;
    seconds += extra_seconds;

    civil = add_calendar_steps(civil, static_cast<std::int64_t>(whole_months),
                               static_cast<std::int64_t>(whole_days));
    const absl::Time moment = civil_to_time(civil, zone, reference) +
                              absl::Seconds(static_cast<std::int64_t>(std::trunc(seconds)));
    return to_time_stamp(moment);
}

}  // namespace

absl::TimeZone effective_time_zone(const QuillmateLangEvaluationContext& context) {
    const std::string value = effective_variable_value(context, "timeZone");
    if (value.empty())
        return context.reference_time_zone;
    return lookup_time_zone(internal::unaccent_and_trim(value));
}

namespace {

// The language "dateLanguage" names, or nothing when the context's own applies.
std::optional<icu::Locale> date_language_setting(const QuillmateLangEvaluationContext& context) {
    const std::string value = effective_variable_value(context, "dateLanguage");
    if (value.size() < 2)
        return std::nullopt;
    const std::string name = internal::unaccent_and_trim(value);
    // Blanks alone would name ICU's root locale, whose names are no language.
    if (name.size() < 2)
        return std::nullopt;
    std::optional<icu::Locale> locale = internal::locale_from_identifier(name);
    if (!locale) {
        // The text may be anything a rule or an imported file holds: its
        // length is told, never the text.
        QM_LOG_WARN("dateLanguage of {} bytes is no locale identifier; the context's language applies",
                    name.size());
    }
    return locale;
}

}  // namespace

icu::Locale effective_date_language(const QuillmateLangEvaluationContext& context) {
    std::optional<icu::Locale> setting = date_language_setting(context);
    return setting ? std::move(*setting) : context.date_language;
}

namespace internal {

std::optional<icu::Locale> locale_from_identifier(const std::string& identifier) {
    // ICU makes a locale of any text and hands its name on to its data
    // lookups, which are not safe with every byte (a slash or a space in the
    // language has crashed the pattern generator). Only what ICU itself
    // writes as a language tag goes on; a POSIX name ("fr_FR.UTF-8") is
    // canonicalised first, and whatever canonicalises to the root locale
    // names no language.
    constexpr std::size_t longest_identifier = 255;
    if (identifier.size() > longest_identifier || identifier.find('\0') != std::string::npos)
        return std::nullopt;
    icu::Locale locale = icu::Locale::createCanonical(identifier.c_str());
    if (locale.isBogus() || *locale.getLanguage() == '\0')
        return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    std::array<char, longest_identifier + 1> tag{};
    const int32_t length =
        uloc_toLanguageTag(locale.getName(), tag.data(), static_cast<int32_t>(tag.size()),
                           /*strict=*/true, &status);
    if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING || length <= 0)
        return std::nullopt;
    return locale;
}

std::string unaccent_and_trim(std::string_view text) {
    const std::string unaccented = remove_accents(text);
    constexpr std::string_view white_space = " \t\n\v\f\r";
    std::string_view view = unaccented;
    const auto first = view.find_first_not_of(white_space);
    if (first == std::string_view::npos)
        return {};
    const auto last = view.find_last_not_of(white_space);
    return std::string(view.substr(first, last - first + 1));
}

namespace {

thread_local DateSettingsMemoScope* innermost_date_settings = nullptr;

void work_out_date_settings(const QuillmateLangEvaluationContext& context,
                            DateSettingsSnapshot& snapshot) {
    snapshot.zone = effective_time_zone(context);
    const auto seconds = std::chrono::floor<std::chrono::seconds>(
        reference_date_time_in_zone(context, snapshot.zone).time_since_epoch());
    snapshot.moment = absl::FromUnixSeconds(seconds.count());
    std::optional<icu::Locale> setting = date_language_setting(context);
    if (setting) {
        snapshot.language_setting = std::move(setting);
        snapshot.language = &*snapshot.language_setting;
    } else {
        snapshot.language_setting.reset();
        snapshot.language = &context.date_language;
    }
    snapshot.language_name = snapshot.language->getName();
    snapshot.recent_name_set = 0;
    // Includes daylight saving time; name markers show a part of the date
    // only, so the local day decides their text.
    snapshot.offset_seconds = snapshot.zone.At(snapshot.moment).offset;
    snapshot.local_day = static_cast<std::int64_t>(
        std::floor((static_cast<double>(seconds.count()) + snapshot.offset_seconds) / 86'400.0));
}

}  // namespace

DateSettingsMemoScope::DateSettingsMemoScope(const QuillmateLangEvaluationContext& context) noexcept
    : context_(&context), outer_(innermost_date_settings) {
    innermost_date_settings = this;
}

DateSettingsMemoScope::~DateSettingsMemoScope() {
    innermost_date_settings = outer_;
    // The caller may change the context now; an outer evaluation of it
    // works the settings out again.
    invalidate_date_settings(*context_);
}

DateSettingsSnapshot& date_settings(QuillmateLangEvaluationContext& context,
                                    std::optional<DateSettingsSnapshot>& scratch) {
    DateSettingsMemoScope* memo = innermost_date_settings;
    if (memo == nullptr || memo->context_ != &context) {
        work_out_date_settings(context, scratch.emplace());
        return *scratch;
    }
    if (!memo->valid_) {
        if (!memo->snapshot_)
            memo->snapshot_.emplace();
        work_out_date_settings(context, *memo->snapshot_);
        memo->valid_ = true;
    }
    return *memo->snapshot_;
}

DateSettingsSnapshot* kept_date_settings(QuillmateLangEvaluationContext& context) noexcept {
    DateSettingsMemoScope* memo = innermost_date_settings;
    if (memo != nullptr && memo->context_ == &context && memo->valid_)
        return &*memo->snapshot_;
    return nullptr;
}

void invalidate_date_settings(const QuillmateLangEvaluationContext& context) noexcept {
    for (DateSettingsMemoScope* memo = innermost_date_settings; memo != nullptr;
         memo = memo->outer_) {
        if (memo->context_ == &context)
            memo->valid_ = false;
    }
}

}  // namespace internal

}  // namespace quillmate
