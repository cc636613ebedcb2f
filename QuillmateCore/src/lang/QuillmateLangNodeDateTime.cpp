// Date and time markers, built, written as JSON and evaluated: numeric fields,
// month and weekday names, the zone's abbreviation, and date bundles that
// confine changes of the date settings to their content. Markers share the
// effective moment, zone and language the evaluation worked out
// (date_settings); every assignment drops them, so it changes every date marker
// after it.
#include "lang/QuillmateLangNodeDateTime.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include <absl/time/time.h>
#include <fmt/format.h>
#include <boost/unordered/unordered_flat_map.hpp>

#include "lang/QuillmateLangDateNames.h"
#include "lang/QuillmateLangDateSettings.h"
#include "lang/QuillmateLangJSONChecks.h"
#include "lang/QuillmateLangNodeLiteral.h"
#include "lang/QuillmateLangVariables.h"
#include "support/NumberText.h"
#include "support/Substrings.h"
#include "support/UnicodeText.h"

namespace quillmate::internal {

QuillmateRefDate::QuillmateRefDate(std::string_view text, std::string_view format,
                                   bool has_no_prefixed_zeros, std::int32_t difference)
    : text_(text),
      format_(format),
      has_no_prefixed_zeros_(has_no_prefixed_zeros),
      difference_(difference) {}

std::string QuillmateRefDate::unevaluated() const {
    return text_;
}

// "format" carries the marker as written, not the pattern: the marker is
// what turns the node back into text.
boost::json::value QuillmateRefDate::to_json(boost::json::storage_ptr storage) const {
    auto object = node_object("QuillmateRefDate", 3, storage);
    object.emplace("format", text_);
    object.emplace("has_no_prefixed_zeros", has_no_prefixed_zeros_);
    object.emplace("difference", difference_);
    return object;
}

QuillmateICURefDate::QuillmateICURefDate(std::string_view text, std::string_view format)
    : text_(text), format_(format) {}

std::string QuillmateICURefDate::unevaluated() const {
    return text_;
}

boost::json::value QuillmateICURefDate::to_json(boost::json::storage_ptr storage) const {
    auto object = node_object("QuillmateICURefDate", 1, storage);
    object.emplace("format", text_);
    return object;
}

QuillmateTimeZone::QuillmateTimeZone(std::string_view format) : format_(format) {}

std::string QuillmateTimeZone::unevaluated() const {
    return format_;
}

boost::json::value QuillmateTimeZone::to_json(boost::json::storage_ptr storage) const {
    auto object = node_object("QuillmateTimeZone", 1, storage);
    object.emplace("format", format_);
    return object;
}

QuillmateLangDateBundle::QuillmateLangDateBundle(std::string text, QuillmateLangNodePtr inner)
    : text_(std::move(text)), inner_(empty_literal_if_absent(std::move(inner))) {}

std::string QuillmateLangDateBundle::unevaluated() const {
    return text_;
}

boost::json::value QuillmateLangDateBundle::to_json(boost::json::storage_ptr storage) const {
    auto object = node_object("QuillmateLangDateBundle", 2, storage);
    object.emplace("text", text_);
    object.emplace("inner", inner_->to_json(storage));
    return object;
}

bool QuillmateLangDateBundle::is_supported_for(QuillmatePlatform platform) const {
    return is_known_platform(platform) && inner_->is_supported_for(platform);
}

namespace {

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
        invalidate_date_settings(context_);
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
    std::string text = with_date_settings(context, [this](const DateSettingsSnapshot& settings) {
        return absl::FormatTime(format_, settings.moment, settings.zone);
    });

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

// The names are those of the day in the effective zone, as the numeric
// fields are, and of the Gregorian calendar the numeric fields count in.
QuillmateLangEvaluationResult QuillmateICURefDate::evaluate(
    QuillmateLangEvaluationContext& context) const {
    return with_date_settings(context, [&](DateSettingsSnapshot& settings) {
        const std::string* name = date_name(settings, format_);
        if (name == nullptr)
            return make_result(context, {});
        return produce_text(context, *name);
    });
}
QuillmateLangEvaluationResult QuillmateICURefDate::evaluate_initializations(
    QuillmateLangEvaluationContext& context) const {
    return produce_text(context, text_);
}

// ---- zone abbreviation ----------------------------------------------------------------

QuillmateLangEvaluationResult QuillmateTimeZone::evaluate(
    QuillmateLangEvaluationContext& context) const {
    return produce_text(context,
                        with_date_settings(context, [](const DateSettingsSnapshot& settings) {
                            return absl::FormatTime("%Z", settings.moment, settings.zone);
                        }));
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

namespace lang_json {

std::optional<std::string> date_time_text_from_json(std::string_view kind,
                                                    const boost::json::object& object,
                                                    const std::string& path, Placement) {
    if (kind == "QuillmateLangDateBundle")
        return bundle_text(object, path, "{(", ")}");
    if (kind == "QuillmateRefDate" || kind == "QuillmateICURefDate" ||
        kind == "QuillmateTimeZone") {
        return std::string(string_member(object, path, "format"));
    }
    return std::nullopt;
}

bool verify_date_time_json(std::string_view kind, const boost::json::object& object,
                           const std::string& path, std::string& lines) {
    if (kind == "QuillmateRefDate" || kind == "QuillmateICURefDate" ||
        kind == "QuillmateTimeZone") {
        lines += expect_strings(object, path, {"format"});
    } else if (kind != "QuillmateLangDateBundle") {
        // A date bundle needs nothing: without its marker text it is rebuilt
        // from its content.
        return false;
    }
    return true;
}

}  // namespace lang_json

}  // namespace quillmate::internal
