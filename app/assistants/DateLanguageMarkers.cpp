#include "assistants/DateLanguageMarkers.h"

#include "foundation/text/LanguageDate.h"
#include "foundation/text/StringExtensions.h"

#include <QRegularExpression>
#include <QSet>
#include <QStringList>

namespace DateLanguageMarkers {

namespace {

QString preferredLanguageCode() {
    return LanguageDate::preferredLanguage().value_or(QStringLiteral("en"));
}

// The first letter of every word upper-cased ("español" → "Español").
QString capitalisedWords(const QString& text) {
    QString result = text;
    bool wordStart = true;
    for (QChar& c : result) {
        if (c.isLetter()) {
            if (wordStart) {
                c = c.toUpper();
            }
            wordStart = false;
        } else {
            wordStart = c.isSpace() || c == QLatin1Char('-') || c == QLatin1Char('(');
        }
    }
    return result;
}

QList<QDateTime> datesFrom(const QStringList& texts) {
    QList<QDateTime> dates;
    for (const QString& text : texts) {
        dates.append(DateExtensions::dateWithDefaultFormat(text).value_or(QDateTime()));
    }
    return dates;
}

QString namesOf(const QList<QDateTime>& dates, const QString& pattern, const QString& code) {
    QStringList names;
    for (const QDateTime& date : dates) {
        names.append(LanguageDate::dateElementForDateInLanguage(pattern, date, code));
    }
    return names.join(QStringLiteral(", "));
}

}  // namespace

QString languageCodeOfMarker(const QString& marker) {
    static const QString prefix = QStringLiteral("{{dateLanguage=");
    static const QString suffix = QStringLiteral("}}");
    QString code;
    if (marker.size() >= prefix.size() + suffix.size() && marker.startsWith(prefix) && marker.endsWith(suffix)) {
        code = StringExtensions::stringByTrimmingWhitespace(
            marker.mid(prefix.size(), marker.size() - prefix.size() - suffix.size()));
    }
    return code.isEmpty() ? preferredLanguageCode() : code;
}

QList<Language> languagesByName(const QStringList& codes) {
    QList<Language> languages;
    QSet<QString> names;
    for (const QString& code : codes) {
        const QString name = capitalisedWords(
            LocaleExtensions::localizedNameOfLanguage(LocaleExtensions::localeWithLanguageCode(code)));
        if (name.isEmpty() || names.contains(name)) {
            continue;
        }
        names.insert(name);
        languages.append(Language{name, code});
    }
    return languages;
}

std::optional<QString> languageNameOfCode(const QString& code) {
    const QString trimmed = code.trimmed();
    if (trimmed.isEmpty()) {
        return std::nullopt;
    }
    const QString name = LanguageDate::languageName(trimmed);
    // A text that names no language comes back as itself, or as its own
    // language part ("xx_YY" → "xx").
    const QString languagePart = trimmed.section(QRegularExpression(QStringLiteral("[-_@]")), 0, 0);
    if (name.isEmpty() || name.compare(trimmed, Qt::CaseInsensitive) == 0 ||
        name.compare(languagePart, Qt::CaseInsensitive) == 0) {
        return std::nullopt;
    }
    return name;
}

const QList<QDateTime>& weekdaySampleDates() {
    static const QList<QDateTime> dates = datesFrom({
        QStringLiteral("2019-06-03 12:00:00 +0000"), QStringLiteral("2019-06-04 12:00:00 +0000"),
        QStringLiteral("2019-06-05 12:00:00 +0000"), QStringLiteral("2019-06-06 12:00:00 +0000"),
        QStringLiteral("2019-06-07 12:00:00 +0000"), QStringLiteral("2019-06-08 12:00:00 +0000"),
        QStringLiteral("2019-06-09 12:00:00 +0000"),
    });
    return dates;
}

const QList<QDateTime>& monthSampleDates() {
    static const QList<QDateTime> dates = [] {
        QStringList texts;
        for (int month = 1; month <= 12; ++month) {
            texts.append(QStringLiteral("2019-%1-10 12:00:00 +0000").arg(month, 2, 10, QLatin1Char('0')));
        }
        return datesFrom(texts);
    }();
    return dates;
}

QString sampleNames(const QString& code) {
    return namesOf(weekdaySampleDates(), QStringLiteral("EEEE"), code) + QLatin1Char('\n') +
           namesOf(monthSampleDates(), QStringLiteral("MMMM"), code);
}

QString dateLanguageMarker(const QString& code, bool codeIsKnown) {
    return QStringLiteral("{{dateLanguage=") + (codeIsKnown ? code : preferredLanguageCode()) +
           QStringLiteral("}}");
}

}  // namespace DateLanguageMarkers
