#include <gtest/gtest.h>

#include <QTimeZone>

#include "common/ScopedEnv.h"
#include "foundation/text/LanguageDate.h"

using app_test::ScopedEnv;

TEST(Languages, PreferredLanguagesFromTheEnvironment) {
    {
        ScopedEnv language("LANGUAGE", "de_CH:en_US");
        EXPECT_EQ(LocaleExtensions::preferredLanguages(), QStringList({"de_CH", "en_US"}));
        EXPECT_EQ(LocaleExtensions::preferredLanguagesWithoutRegions(), QStringList({"de", "en"}));
    }
    {
        ScopedEnv language("LANGUAGE", QByteArray());
        ScopedEnv all("LC_ALL", QByteArray());
        ScopedEnv messages("LC_MESSAGES", "fr_FR.UTF-8@euro");
        EXPECT_EQ(LocaleExtensions::preferredLanguages(), QStringList({"fr_FR"}));
    }
    {
        ScopedEnv language("LANGUAGE", QByteArray());
        ScopedEnv all("LC_ALL", "C.UTF-8");
        ScopedEnv messages("LC_MESSAGES", QByteArray());
        ScopedEnv lang("LANG", "POSIX");
        EXPECT_TRUE(LocaleExtensions::preferredLanguages().isEmpty());
    }
    EXPECT_EQ(LocaleExtensions::languageCodeWithoutRegion(QStringLiteral("de_CH")),
              QStringLiteral("de"));
    EXPECT_EQ(LocaleExtensions::languageCodeWithoutRegion(QStringLiteral("zh_Hans_CN")),
              QStringLiteral("zh_Hans"));
}

TEST(Languages, AvailableLanguagesAreUniqueByName) {
    ScopedEnv language("LANGUAGE", "en_US");
    EXPECT_EQ(LanguageDate::buildAvailableLanguages({"en", "en", "de"}), QStringList({"en", "de"}));
    EXPECT_EQ(LanguageDate::buildAvailableLanguages({}), QStringList({"en"}));
    EXPECT_EQ(LanguageDate::buildAvailableLanguages({"qqq", "fr"}), QStringList({"fr"}));
    EXPECT_EQ(LanguageDate::localizedNameOfLanguage(QStringLiteral("de")),
              QStringLiteral("Deutsch"));
    EXPECT_EQ(LanguageDate::localizedNameOfLanguage(QStringLiteral("fr")),
              QStringLiteral("Français"));
    EXPECT_FALSE(LanguageDate::localizedNameOfLanguage(QStringLiteral("qqq")).has_value());
    EXPECT_EQ(LanguageDate::languageName(QStringLiteral("de")), QStringLiteral("German"));
}

TEST(Dates, ElementsAndTheStoredForm) {
    const QDateTime date(QDate(2024, 3, 5), QTime(14, 7, 9), QTimeZone::utc());
    struct Element {
        const char* pattern;
        const char* language;
        QString expected;
    };
    const Element elements[] = {
        {"MMMM", "de", QStringLiteral("März")},
        {"EEEE", "fr", QStringLiteral("mardi")},
        {"yyyy", "en", QStringLiteral("2024")},
        // Abbreviated months end with a full stop in some languages; it goes.
        {"MMM", "fr", QStringLiteral("mars")},
        {"MMM", "de", QStringLiteral("März")},
        {"LLL", "es", QStringLiteral("mar")},
    };
    for (const Element& e : elements) {
        EXPECT_EQ(LanguageDate::dateElementForDateInLanguage(QString::fromLatin1(e.pattern), date,
                                                             QString::fromLatin1(e.language)),
                  e.expected)
            << e.pattern << " " << e.language;
    }

    const QDateTime february(QDate(2024, 2, 5), QTime(12, 0), QTimeZone::utc());
    EXPECT_EQ(LanguageDate::dateElementForDateInLanguage(QStringLiteral("MMM"), february,
                                                         QStringLiteral("fr")),
              QString::fromUtf8("f\xC3\xA9vr"));

    const auto parsed =
        DateExtensions::dateWithDefaultFormat(QStringLiteral("2024-03-05 14:07:09 +0100"));
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->toUTC(), QDateTime(QDate(2024, 3, 5), QTime(13, 7, 9), QTimeZone::utc()));
    EXPECT_FALSE(DateExtensions::dateWithDefaultFormat(QStringLiteral("2024-03-05")).has_value());
    EXPECT_FALSE(
        DateExtensions::dateWithDefaultFormat(QStringLiteral("2024-03-05 14:07:09 +0100 x"))
            .has_value());
    EXPECT_EQ(DateExtensions::defaultFormatWithDate(date),
              QStringLiteral("2024-03-05 14:07:09 +0000"));
    EXPECT_FALSE(
        DateExtensions::descriptionWithDateStyle(date, DateExtensions::Style::full).isEmpty());
}

TEST(Notifications, WithoutAServiceNothingIsSent) {
    ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    EXPECT_FALSE(UserNotificationExtensions::showNotificationWithTitle(
        QStringLiteral("t"), QStringLiteral("i"), QString()));
}
