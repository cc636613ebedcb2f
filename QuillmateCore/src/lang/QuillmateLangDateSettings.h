#pragma once
// The date settings as date markers see them (effective moment, zone and
// language), worked out once and reused by every marker of an evaluation:
// reading a dozen variables, applying the offsets in the zone and copying
// the locale for each marker cost far more than the marker's own text.
#include <cstdint>
#include <optional>
#include <string_view>

#include <absl/time/time.h>
#include <unicode/locid.h>

#include "lang/QuillmateLangEvaluationContext.h"

namespace quillmate::internal {

struct DateSettingsSnapshot {
    DateSettingsSnapshot() = default;
    // `language` may point into the snapshot itself.
    DateSettingsSnapshot(const DateSettingsSnapshot&) = delete;
    DateSettingsSnapshot& operator=(const DateSettingsSnapshot&) = delete;

    // The effective moment, whole seconds.
    absl::Time moment;
    absl::TimeZone zone;
    // The effective language: the context's own, or the one "dateLanguage"
    // names (kept in `language_setting`). Pointing at the context's spares
    // copying a locale for every evaluation.
    const icu::Locale* language = nullptr;
    std::optional<icu::Locale> language_setting;
    // The name of `language`, as name markers compare it.
    std::string_view language_name;
    // The zone's offset at the moment, and the day it falls on there.
    int offset_seconds = 0;
    std::int64_t local_day = 0;
    // The set of recently given names found to be of this language and day
    // (0: not compared yet); kept by the name cache.
    std::uint64_t recent_name_set = 0;
};

// Keeps the date settings of one context for the length of one evaluation
// on this thread. Only while the driver runs are they reused: there every
// change of the variables goes through the functions that drop them
// (upsert_variable_value, the end of a date bundle, a nested expansion).
// Outside (a node evaluated on its own, a caller editing the maps) each
// marker works them out afresh. Scopes nest, one per evaluation.
class DateSettingsMemoScope {
  public:
    explicit DateSettingsMemoScope(const QuillmateLangEvaluationContext& context) noexcept;
    ~DateSettingsMemoScope();
    DateSettingsMemoScope(const DateSettingsMemoScope&) = delete;
    DateSettingsMemoScope& operator=(const DateSettingsMemoScope&) = delete;

  private:
    friend DateSettingsSnapshot& date_settings(QuillmateLangEvaluationContext& context,
                                               std::optional<DateSettingsSnapshot>& scratch);
    friend DateSettingsSnapshot* kept_date_settings(
        QuillmateLangEvaluationContext& context) noexcept;
    friend void invalidate_date_settings(const QuillmateLangEvaluationContext& context) noexcept;

    const QuillmateLangEvaluationContext* context_;
    DateSettingsMemoScope* outer_;
    bool valid_ = false;
    // Made on first use: most evaluations have no date marker.
    std::optional<DateSettingsSnapshot> snapshot_;
};

// The settings of the context: those the running evaluation kept, else
// worked out into `scratch`.
DateSettingsSnapshot& date_settings(QuillmateLangEvaluationContext& context,
                                    std::optional<DateSettingsSnapshot>& scratch);

// The settings the running evaluation of the context kept, when it did.
DateSettingsSnapshot* kept_date_settings(QuillmateLangEvaluationContext& context) noexcept;

// Calls `use` with the settings of the context. The snapshot outside an
// evaluation is made in a frame of its own, so that markers inside one do
// not pay for setting up a snapshot they do not use.
template <typename Use>
[[gnu::noinline]] auto with_fresh_date_settings(QuillmateLangEvaluationContext& context, Use& use) {
    std::optional<DateSettingsSnapshot> scratch;
    return use(date_settings(context, scratch));
}

template <typename Use>
auto with_date_settings(QuillmateLangEvaluationContext& context, Use&& use) {
    if (DateSettingsSnapshot* kept = kept_date_settings(context))
        return use(*kept);
    return with_fresh_date_settings(context, use);
}

// Drops what evaluations of the context running on this thread kept.
void invalidate_date_settings(const QuillmateLangEvaluationContext& context) noexcept;

}  // namespace quillmate::internal
