#pragma once
// Variables of an evaluation context: the scopes names live in, the tables of
// predefined names, reading and writing values, form answers and clipboards,
// the date settings (reference moment, zone, language) and the selection of
// what to store after an evaluation.
#include <optional>
#include <string>
#include <string_view>

#include <absl/time/time.h>
#include <unicode/locid.h>

#include "lang/QuillmateLangEvaluationContext.h"
#include "support/TimeStamp.h"

namespace quillmate {

// Scope names.
inline constexpr std::string_view predefined_scope = "predefined";
inline constexpr std::string_view expansion_scope = "expansion";
inline constexpr std::string_view placeholders_scope = "placeholders";
inline constexpr std::string_view clipboard_scope = "clipboard";
inline constexpr std::string_view quicksearch_scope = "quicksearch";

// The date settings ("yearDelta" ... "dateLanguage") under "predefined",
// all with empty values. Built once, read-only afterwards.
const QuillmateLangVariables& get_predefined_variables();
// "general", "find" and "drag" under "clipboard", all with empty values.
const QuillmateLangVariables& get_predefined_clipboard_names();
bool is_predefined_variable_name(std::string_view name);

// Enters ("expansion", name) with the empty value into `initial_variables`
// unless the name is already known there as predefined or expansion.
void register_variable(QuillmateLangEvaluationContext& context, std::string_view name);

// ("predefined", name) updated, then initial; then ("expansion", name)
// updated, then initial; empty when none exists.
std::string effective_variable_value(const QuillmateLangEvaluationContext& context,
                                     std::string_view name);

void upsert_variable_value(QuillmateLangEvaluationContext& context,
                           const QuillmateVariableIdentifier& identifier, std::string value);
// Under ("predefined", name) when the context knows that name as predefined,
// else under ("expansion", name).
void upsert_variable_value(QuillmateLangEvaluationContext& context, std::string_view name,
                           std::string value);

void register_placeholder(QuillmateLangEvaluationContext& context, std::string_view name);
// The answer in `updated_variables` only; no value while unanswered.
std::optional<std::string> effective_placeholder_value(
    const QuillmateLangEvaluationContext& context, std::string_view name);
std::optional<std::string> effective_clipboard_value(const QuillmateLangEvaluationContext& context,
                                                     std::string_view name);

// The updated variables, with the form answers ("placeholders") keyed by the
// text of the context's rule UUID when it has one.
QuillmateLangVariables updated_variables_for_persistence(
    const QuillmateLangEvaluationContext& context);

// The moment date markers show: the reference moment with "refDate" and
// "refTime" applied, then the offsets. Date offsets (years, months, weeks,
// days) are calendar steps in the effective zone; time offsets are exact
// durations. Whole seconds.
TimeStamp effective_reference_date_time(const QuillmateLangEvaluationContext& context);
// "timeZone" when set (accents and surrounding white space removed), else
// the context's reference zone.
absl::TimeZone effective_time_zone(const QuillmateLangEvaluationContext& context);
// "dateLanguage" when it has at least two bytes and is a well-formed locale
// identifier, else the context's language.
icu::Locale effective_date_language(const QuillmateLangEvaluationContext& context);

namespace internal {

// The canonical locale of an identifier that ICU can write as a language tag
// ("fr", "de_DE", "en-US", "fr_FR.UTF-8"); nothing for any other text.
std::optional<icu::Locale> locale_from_identifier(const std::string& identifier);

// Combining marks of the decomposed text dropped, then space, tab, LF, VT,
// FF and CR trimmed at both ends.
std::string unaccent_and_trim(std::string_view text);

}  // namespace internal

}  // namespace quillmate
