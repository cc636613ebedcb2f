#pragma once
// The date that date and time markers show: a moment and the time zone in
// whose clock it is read, with the zone's name for the date formatters.
// Calendar arithmetic goes through Abseil's civil time, which normalises
// fields out of their ranges (day 31 of February is 2 March) as the standard
// library's mktime does. Names of weekdays and months come from ICU
// formatters made once per thread, language and zone.
#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <absl/time/civil_time.h>
#include <absl/time/time.h>

#include <optional>

struct MarkerDate {
    absl::Time time;
    absl::TimeZone zone;
    QByteArray zoneName;  // the IANA name ("Europe/Zurich")

    absl::CivilSecond civil() const { return absl::ToCivilSecond(time, zone); }
    int utcOffsetSeconds() const { return zone.At(time).offset; }
    QDateTime toQDateTime() const;

    // The moment in the local zone.
    static MarkerDate local(absl::Time moment);
};

namespace MarkerDates {

struct FoundZone {
    absl::TimeZone zone;
    QByteArray name;
};
// The zone of that name, else the first known zone whose last name component
// (without "." and "_") equals the text (without ".", "_" and spaces),
// ignoring case and diacritics: "new york" finds America/New_York.
std::optional<FoundZone> findTimeZone(const QString& name);

// The date formatted with an ICU pattern ("EEE", "MMMM", "a") in the
// language's locale, a final "." removed.
QString formatElement(const QString& pattern, const MarkerDate& date, const QString& language);
// A date language as a variable gives it, made ready to look up: accents
// removed and white space trimmed at both ends (" fr " is "fr").
QString cleanedLanguageName(const QString& name);
// The language, script and region of a locale name, without its keywords
// ("de@numbers=latn" is "de").
QString languageWithoutKeywords(const QString& language);
// Whether the system knows the language (it has a name for it).
bool isKnownLanguage(const QString& language);

// ISO 8601 week: weeks start on Monday, the first week has at least 4 days.
int isoWeek(absl::CivilDay day);
// Weekday with Monday 0 … Sunday 6.
int weekdayFromMonday(absl::CivilDay day);

}  // namespace MarkerDates
