#pragma once
// What the date-language assistant reads, shows and writes: the marker
// "{{dateLanguage=<code>}}", the languages offered by name, and sample
// weekday and month names of a code.
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace DateLanguageMarkers {

// The code between "{{dateLanguage=" and "}}", trimmed; the preferred date
// language when that is empty or the text is no date-language marker.
QString languageCodeOfMarker(const QString& marker);

// One language offered by name: its language named in the user's language
// (its script's name when the code has one), capitalised.
struct Language {
    QString name;
    QString code;
    bool operator==(const Language&) const = default;
};
// The codes by name, in order; a code without a name is left out and two
// codes with one name keep the first.
QList<Language> languagesByName(const QStringList& codes);

// The code's language named in the user's language; nothing for a text that
// names no language.
std::optional<QString> languageNameOfCode(const QString& code);

// Monday to Sunday (2019-06-03 … 09) and one day of each month (the 10th of
// 2019), all at 12:00 UTC; built once.
const QList<QDateTime>& weekdaySampleDates();
const QList<QDateTime>& monthSampleDates();
// The seven weekday names ("EEEE") joined by ", ", a line feed, then the
// twelve month names ("MMMM") joined by ", ", in the code's language.
QString sampleNames(const QString& code);

// "{{dateLanguage=<code>}}"; the preferred language when the code names no
// language (`codeIsKnown` false).
QString dateLanguageMarker(const QString& code, bool codeIsKnown);

}  // namespace DateLanguageMarkers
