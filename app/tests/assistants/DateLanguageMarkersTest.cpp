// The date-language assistant's marker, its languages by name and the
// sample names of a language.
#include <gtest/gtest.h>

#include "assistants/DateLanguageMarkers.h"
#include "foundation/text/LanguageDate.h"

// A named namespace: the using-directive stays out of the other files of a batch.
namespace date_language_markers_test {

using namespace DateLanguageMarkers;

TEST(DateLanguageMarkersTest, MarkersGiveTheirTrimmedCodeOrThePreferredOne) {
    const QString preferred = LanguageDate::preferredLanguage().value_or("en");
    EXPECT_EQ(languageCodeOfMarker("{{dateLanguage=de}}"), "de");
    EXPECT_EQ(languageCodeOfMarker("{{dateLanguage= fr }}"), "fr");
    EXPECT_EQ(languageCodeOfMarker("{{dateLanguage=}}"), preferred);
    EXPECT_EQ(languageCodeOfMarker("{{dateLanguage=  }}"), preferred);
    EXPECT_EQ(languageCodeOfMarker("{{dateLanguage}}"), preferred);
    EXPECT_EQ(dateLanguageMarker("de", true), "{{dateLanguage=de}}");
    EXPECT_EQ(dateLanguageMarker("qq", false), "{{dateLanguage=" + preferred + "}}");
}

TEST(DateLanguageMarkersTest, LanguagesAreOfferedByNameOnce) {
    const QList<Language> languages = languagesByName({"de", "fr", "de", "xx", "en"});
    ASSERT_EQ(languages.size(), 3);
    EXPECT_EQ(languages.at(0).code, "de");
    EXPECT_EQ(languages.at(1).code, "fr");
    EXPECT_EQ(languages.at(2).code, "en");
    for (const Language& language : languages) {
        EXPECT_FALSE(language.name.isEmpty());
        EXPECT_TRUE(language.name.front().isUpper()) << language.name.toStdString();
    }
}

TEST(DateLanguageMarkersTest, OnlyLanguageCodesHaveNames) {
    EXPECT_TRUE(languageNameOfCode("de"));
    EXPECT_TRUE(languageNameOfCode("pt_BR"));
    EXPECT_FALSE(languageNameOfCode("xx"));
    EXPECT_FALSE(languageNameOfCode("qq_YY"));
    EXPECT_FALSE(languageNameOfCode("hello"));
    EXPECT_FALSE(languageNameOfCode(""));
}

TEST(DateLanguageMarkersTest, SamplesNameTheWeekdaysFromMondayAndTheMonths) {
    ASSERT_EQ(weekdaySampleDates().size(), 7);
    ASSERT_EQ(monthSampleDates().size(), 12);
    EXPECT_EQ(weekdaySampleDates().first().date(), QDate(2019, 6, 3));
    EXPECT_EQ(monthSampleDates().last().date(), QDate(2019, 12, 10));
    EXPECT_EQ(sampleNames("en"),
              "Monday, Tuesday, Wednesday, Thursday, Friday, Saturday, Sunday\n"
              "January, February, March, April, May, June, July, August, September, October, November, "
              "December");
    const QString german = sampleNames("de");
    EXPECT_TRUE(german.startsWith("Montag, Dienstag")) << german.toStdString();
    EXPECT_TRUE(german.contains("\nJanuar, Februar, März")) << german.toStdString();
}

}  // namespace date_language_markers_test
