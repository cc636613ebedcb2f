#pragma once
// The dates of the automatic relaunches after a crash, kept in the setting
// "RelaunchDates" for the relaunch guard and the diagnostic report. They are
// written in one form, the stored date form in UTC
// ("2024-03-05 14:07:09 +0000"); earlier versions wrote ISO 8601 texts
// ("2024-03-05T14:07:09.123Z") and, for the same relaunch, the local date's
// text ("Tue Mar 5 15:07:09 2024"), and both are still read.
#include <QDateTime>
#include <QString>
#include <QVariant>

#include <optional>

class LWDefaults;

namespace keystroke::shell::RelaunchDates {

inline constexpr qsizetype kKept = 10;

// Appends `when` to the setting, keeping the last kKept; answers how many
// there are now.
qsizetype record(LWDefaults& defaults, const QDateTime& when);

// The form a relaunch is written in.
QString text(const QDateTime& when);

// A date of the list, in whichever form it was written (a date value of the
// settings file too); nothing for what is no date.
std::optional<QDateTime> read(const QVariant& entry);

}  // namespace keystroke::shell::RelaunchDates
