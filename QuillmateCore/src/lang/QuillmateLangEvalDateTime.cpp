// Evaluation of date and time markers: numeric fields, month and weekday
// names, the zone's abbreviation, and date bundles that confine changes of
// the date settings to their content. Every marker reads the effective
// moment, zone and language afresh, so an assignment earlier in the text
// changes every date marker after it.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include <absl/time/time.h>
#include <fmt/format.h>
#include <unicode/dtptngen.h>
#include <unicode/simpletz.h>
#include <unicode/smpdtfmt.h>
#include <unicode/utypes.h>
#include <boost/container_hash/hash.hpp>
#include <boost/unordered/unordered_flat_map.hpp>

#include "lang/QuillmateLangNodes.h"
#include "lang/QuillmateLangVariables.h"
#include "support/NumberText.h"
#include "support/QuillmateLog.h"
#include "support/Substrings.h"
#include "support/UnicodeText.h"

namespace quillmate::internal {

namespace {

absl::Time effective_moment(const QuillmateLangEvaluationContext& context) {
    const auto seconds = std::chrono::floor<std::chrono::seconds>(
        effective_reference_date_time(context).time_since_epoch());
    return absl::FromUnixSeconds(seconds.count());
}

std::optional<std::int64_t> read_integer(std::string_view text) {
    std::int64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || stop != end)
        return std::nullopt;
    return value;
}

// "+05:30" -> "+5h30m", "+02:00" -> "+2h", "-03:30" -> "-3h30m".
std::string short_hours_minutes_offset(const std::string& offset) {
    if (offset.empty())
        return offset;
    const auto pieces = split_string(std::string_view(offset).substr(1), ":", false);
    if (pieces.size() < 2)
        return offset;
    const auto hours = read_integer(pieces[0]);
    const auto minutes = read_integer(pieces[1]);
    if (!hours || !minutes)
        return offset;
    std::string text = fmt::format("{}{}h", offset.front(), *hours);
    if (*minutes >= 1)
        text += fmt::format("{}{}m", *minutes <= 9 ? "0" : "", *minutes);
    return text;
}

// "+0530" -> "+5.5", "-0930" -> "-9.5", "+0100" -> "+1".
std::string decimal_hours_offset(const std::string& offset) {
    if (offset.size() < 2)
        return offset;
    const std::string_view view(offset);
    const auto hours = read_integer(view.substr(1, 2));
    const auto minutes =
        view.size() > 3 ? read_integer(view.substr(3)) : std::optional<std::int64_t>{0};
    if (!hours || !minutes)
        return offset;
    const double value = static_cast<double>(*hours) + static_cast<double>(*minutes) / 60.0;
    return fmt::format("{}{:.17g}", offset.front(), value);
}

// Puts the date settings in force before a bundle back when it ends, also
// when an error raised inside it travels on to the caller.
class DateSettingsScope {
  public:
    explicit DateSettingsScope(QuillmateLangEvaluationContext& context) : context_(context) {
        for (const auto& entry : context_.updated_variables) {
            if (entry.first.scope == predefined_scope)
                saved_.push_back(entry);
        }
    }
    ~DateSettingsScope() {
        boost::unordered::erase_if(context_.updated_variables, [](const auto& entry) {
            return entry.first.scope == predefined_scope;
        });
        for (auto& entry : saved_)
            context_.updated_variables.insert_or_assign(std::move(entry.first),
                                                        std::move(entry.second));
    }
    DateSettingsScope(const DateSettingsScope&) = delete;
    DateSettingsScope& operator=(const DateSettingsScope&) = delete;

  private:
    QuillmateLangEvaluationContext& context_;
    std::vector<std::pair<QuillmateVariableIdentifier, std::string>> saved_;
};

}  // namespace

// ---- numeric fields ------------------------------------------------------------

QuillmateLangEvaluationResult QuillmateRefDate::evaluate(
    QuillmateLangEvaluationContext& context) const {
    const absl::TimeZone zone = effective_time_zone(context);
    std::string text = absl::FormatTime(format_, effective_moment(context), zone);

    if (has_no_prefixed_zeros_) {
        const auto first = text.find_first_not_of('0');
        text = first == std::string::npos ? std::string("0") : text.substr(first);
        if (format_ == "%Ez")
            text = short_hours_minutes_offset(text);
        else if (format_ == "%z")
            text = decimal_hours_offset(text);
    }
    if (difference_ != 0 && string_is_number(text)) {
        if (const auto value = read_integer(text))
            text = fmt::format("{}", *value + difference_);
    }
    if (text_ == "{a}")
        text = to_lower_case(text);
    return produce_text(context, std::move(text));
}

QuillmateLangEvaluationResult QuillmateRefDate::evaluate_initializations(
    QuillmateLangEvaluationContext& context) const {
    return produce_text(context, text_);
}

// ---- month and weekday names ------------------------------------------------------

namespace {

// Building ICU's pattern generator and a formatter costs far more than
// formatting (most of a millisecond per marker), so each thread keeps them
// by locale and skeleton; the zone is set on the formatter for each use.
// Formatting itself still costs microseconds, while a name depends only on
// the local day: the texts are kept too, by formatter and day.
// ICU formatters are not safe for concurrent use, hence one cache per thread.
struct NameFormatterCache {
    std::map<std::string, std::unique_ptr<icu::DateTimePatternGenerator>, std::less<>> generators;
    // By the locale's name as the context gives it, and the skeleton.
    std::map<std::pair<std::string, std::string>, std::unique_ptr<icu::SimpleDateFormat>>
        formatters;
    boost::unordered_flat_map<std::pair<const icu::SimpleDateFormat*, std::int64_t>, std::string,
                              boost::hash<std::pair<const icu::SimpleDateFormat*, std::int64_t>>>
        names;

    void clear() {
        names.clear();
        formatters.clear();
        generators.clear();
    }
};

// Enough for every locale and marker a user works with; beyond it the cache
// starts over rather than grow without bound.
constexpr std::size_t max_cached_name_formatters = 256;
constexpr std::size_t max_cached_names = 4096;

NameFormatterCache& name_formatter_cache() {
    thread_local NameFormatterCache cache;
    return cache;
}

// The formatter of the skeleton in the locale (Gregorian calendar), or null
// after a logged failure.
icu::SimpleDateFormat* cached_name_formatter(const icu::Locale& requested,
                                             const std::string& skeleton) {
    NameFormatterCache& cache = name_formatter_cache();
    auto key = std::make_pair(std::string(requested.getName()), skeleton);
    if (const auto found = cache.formatters.find(key); found != cache.formatters.end()) {
        return found->second.get();
    }
    if (cache.formatters.size() >= max_cached_name_formatters)
        cache.clear();
    icu::Locale locale = requested;
    UErrorCode status = U_ZERO_ERROR;
    locale.setKeywordValue("calendar", "gregorian", status);
    std::string name = locale.getName();
    status = U_ZERO_ERROR;
    auto generator = cache.generators.find(name);
    if (generator == cache.generators.end()) {
        std::unique_ptr<icu::DateTimePatternGenerator> created(
            icu::DateTimePatternGenerator::createInstance(locale, status));
        if (U_FAILURE(status) || !created) {
            QM_LOG_WARN("pattern generator creation failed: {}", u_errorName(status));
            return nullptr;
        }
        generator = cache.generators.emplace(name, std::move(created)).first;
    }
    const icu::UnicodeString pattern =
        generator->second->getBestPattern(icu::UnicodeString::fromUTF8(skeleton), status);
    if (U_FAILURE(status)) {
        QM_LOG_WARN("best pattern creation failed: {}", u_errorName(status));
        return nullptr;
    }
    auto formatter = std::make_unique<icu::SimpleDateFormat>(pattern, locale, status);
    if (U_FAILURE(status)) {
        QM_LOG_WARN("formatter creation failed: {}", u_errorName(status));
        return nullptr;
    }
    return cache.formatters.emplace(std::move(key), std::move(formatter)).first->second.get();
}

}  // namespace

// The names are those of the day in the effective zone, as the numeric
// fields are, and of the Gregorian calendar the numeric fields count in.
QuillmateLangEvaluationResult QuillmateICURefDate::evaluate(
    QuillmateLangEvaluationContext& context) const {
    const absl::Time moment = effective_moment(context);
    const absl::TimeZone zone = effective_time_zone(context);
    icu::SimpleDateFormat* formatter =
        cached_name_formatter(effective_date_language(context), format_);
    if (formatter == nullptr) {
        return make_result(context, {});
    }
    UErrorCode status = U_ZERO_ERROR;
    // The zone's offset at that moment, daylight saving time included.
    const int offset_seconds = zone.At(moment).offset;
    // Every skeleton of these markers names a part of the date only.
    const std::int64_t local_day = static_cast<std::int64_t>(
        std::floor((static_cast<double>(absl::ToUnixSeconds(moment)) + offset_seconds) / 86'400.0));
    NameFormatterCache& cache = name_formatter_cache();
    const auto name_key =
        std::make_pair(static_cast<const icu::SimpleDateFormat*>(formatter), local_day);
    if (const auto found = cache.names.find(name_key); found != cache.names.end())
        return produce_text(context, found->second);
    formatter->adoptTimeZone(new icu::SimpleTimeZone(offset_seconds * 1000, "effective"));

    const double milliseconds = static_cast<double>(absl::ToUnixSeconds(moment)) * 1000.0;
    icu::UnicodeString formatted;
    icu::FieldPosition position;
    formatter->format(milliseconds, formatted, position, status);
    if (U_FAILURE(status)) {
        QM_LOG_WARN("date formatting failed: {}", u_errorName(status));
        return make_result(context, {});
    }
    std::string text;
    formatted.toUTF8String(text);
    if (cache.names.size() >= max_cached_names)
        cache.names.clear();
    cache.names.emplace(name_key, text);
    return produce_text(context, std::move(text));
}

QuillmateLangEvaluationResult QuillmateICURefDate::evaluate_initializations(
    QuillmateLangEvaluationContext& context) const {
    return produce_text(context, text_);
}

// ---- zone abbreviation ----------------------------------------------------------------

QuillmateLangEvaluationResult QuillmateTimeZone::evaluate(
    QuillmateLangEvaluationContext& context) const {
    return produce_text(
        context, absl::FormatTime("%Z", effective_moment(context), effective_time_zone(context)));
}

QuillmateLangEvaluationResult QuillmateTimeZone::evaluate_initializations(
    QuillmateLangEvaluationContext& context) const {
    return produce_text(context, format_);
}

// ---- date bundles ------------------------------------------------------------------------

bool QuillmateLangDateBundle::is_evaluatable(QuillmateLangEvaluationContext& context) const {
    return inner_->is_evaluatable(context);
}

QuillmateLangEvaluationResult QuillmateLangDateBundle::evaluate(
    QuillmateLangEvaluationContext& context) const {
    DateSettingsScope scope(context);
    return inner_->evaluate(context);
}

QuillmateLangEvaluationResult QuillmateLangDateBundle::evaluate_initializations(
    QuillmateLangEvaluationContext& context) const {
    DateSettingsScope scope(context);
    return inner_->evaluate_initializations(context);
}

}  // namespace quillmate::internal
