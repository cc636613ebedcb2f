#pragma once
// Date languages the user can choose from, and one date element formatted in
// one of them; language identifiers and names; descriptions of dates and the
// fixed text form in which the application stores dates; user notifications.
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

class LanguageDate {
  public:
    // The language's name in the user's current language.
    static QString languageName(const QString& languageCode);
    // The language's name in that language itself, capitalised; nothing when
    // the identifier names no language ICU knows.
    static std::optional<QString> localizedNameOfLanguage(const QString& identifier);
    // The available languages, built on the first call from the preferred
    // languages and fixed for the life of the process.
    static QStringList availableLanguages();
    static std::optional<QString> preferredLanguage();
    // The date formatted with the pattern in the language's locale (the
    // preferred language when none is given), a trailing "." removed.
    static QString dateElementForDateInLanguage(const QString& pattern, const QDateTime& date,
                                                const QString& language = QString());
    static QString dateElementInLanguage(const QString& pattern,
                                         const QString& language = QString());

    // The list that availableLanguages builds from preferred languages without
    // regions: each added once, a language whose name is already listed or
    // cannot be found skipped; "en" when there are none.
    static QStringList buildAvailableLanguages(const QStringList& preferredWithoutRegions);
};

namespace LocaleExtensions {

// "de_CH" gives "de"; a script stays ("zh_Hans_CN" gives "zh_Hans").
QString languageCodeWithoutRegion(const QString& localeIdentifier);
// From LANGUAGE (a colon-separated list), else LC_ALL, LC_MESSAGES, LANG;
// "C" and "POSIX" name no language.
QStringList preferredLanguages();
QStringList preferredLanguagesWithoutRegions();
// The identifier without its region.
QString localeWithLanguageCode(const QString& identifier);
// The locale's script named in the locale itself when it has one, else its
// language named in the user's current language.
QString localizedNameOfLanguage(const QString& localeIdentifier);

}  // namespace LocaleExtensions

namespace DateExtensions {

enum class Style { none, shortStyle, medium, longStyle, full };

int year(const QDateTime& date);
QString localDescription(const QDateTime& date);
QString descriptionWithDateStyle(const QDateTime& date, Style style);
QString descriptionWithTimeStyle(const QDateTime& date, Style style);
QString descriptionWithDateAndTimeStyle(const QDateTime& date, Style style);
// The stored form "yyyy-MM-dd HH:mm:ss Z" ("2024-03-05 14:07:09 +0100").
std::optional<QDateTime> dateWithDefaultFormat(const QString& text);
QString defaultFormatWithDate(const QDateTime& date);

}  // namespace DateExtensions

namespace UserNotificationExtensions {

// Hands a notification to the desktop's notification service; false when no
// service answers.
bool showNotificationWithTitle(const QString& title, const QString& information,
                               const QString& soundName);

}  // namespace UserNotificationExtensions
