// The date-language assistant's marker, its languages by name and the
// sample names of a language.
#include <gtest/gtest.h>

#include "assistants/DateLanguageMarkers.h"
#include "foundation/text/LanguageDate.h"

namespace date_language_markers_test {

TEST(DateLanguageMarkersTest, MarkersGiveTheirTrimmedCodeOrThePreferredOne) {
    const QString preferred = LanguageDate::preferredLanguage().value_or("en");
    EXPECT_EQ(DateLanguageMarkers::languageCodeOfMarker("{{dateLanguage=de}}"), "de");
    EXPECT_EQ(DateLanguageMarkers::languageCodeOfMarker("{{dateLanguage= fr }}"), "fr");
    EXPECT_EQ(DateLanguageMarkers::languageCodeOfMarker("{{dateLanguage=}}"), preferred);
    EXPECT_EQ(DateLanguageMarkers::languageCodeOfMarker("{{dateLanguage=  }}"), preferred);
    EXPECT_EQ(DateLanguageMarkers::languageCodeOfMarker("{{dateLanguage}}"), preferred);
    EXPECT_EQ(DateLanguageMarkers::dateLanguageMarker("de", true), "{{dateLanguage=de}}");
    EXPECT_EQ(DateLanguageMarkers::dateLanguageMarker("qq", false), "{{dateLanguage=" + preferred + "}}");
}

TEST(DateLanguageMarkersTest, LanguagesAreOfferedByNameOnce) {
    const QList<DateLanguageMarkers::Language> languages = DateLanguageMarkers::languagesByName({"de", "fr", "de", "xx", "en"});
    ASSERT_EQ(languages.size(), 3);
    EXPECT_EQ(languages.at(0).code, "de");
    EXPECT_EQ(languages.at(1).code, "fr");
    EXPECT_EQ(languages.at(2).code, "en");
    for (const DateLanguageMarkers::Language& language : languages) {
        EXPECT_FALSE(language.name.isEmpty());
        EXPECT_TRUE(language.name.front().isUpper()) << language.name.toStdString();
    }
}

TEST(DateLanguageMarkersTest, OnlyLanguageCodesHaveNames) {
    EXPECT_TRUE(DateLanguageMarkers::languageNameOfCode("de"));
    EXPECT_TRUE(DateLanguageMarkers::languageNameOfCode("pt_BR"));
    EXPECT_FALSE(DateLanguageMarkers::languageNameOfCode("xx"));
    EXPECT_FALSE(DateLanguageMarkers::languageNameOfCode("qq_YY"));
    EXPECT_FALSE(DateLanguageMarkers::languageNameOfCode("hello"));
    EXPECT_FALSE(DateLanguageMarkers::languageNameOfCode(""));
}

TEST(DateLanguageMarkersTest, SamplesNameTheWeekdaysFromMondayAndTheMonths) {
    ASSERT_EQ(DateLanguageMarkers::weekdaySampleDates().size(), 7);
    ASSERT_EQ(DateLanguageMarkers::monthSampleDates().size(), 12);
    EXPECT_EQ(DateLanguageMarkers::weekdaySampleDates().first().date(), QDate(2019, 6, 3));
    EXPECT_EQ(DateLanguageMarkers::monthSampleDates().last().date(), QDate(2019, 12, 10));
    EXPECT_EQ(DateLanguageMarkers::sampleNames("en"),
              "Monday, Tuesday, Wednesday, Thursday, Friday, Saturday, Sunday\n"
              "January, February, March, April, May, June, July, August, September, October, November, "
              "December");
    const QString german = DateLanguageMarkers::sampleNames("de");
    EXPECT_TRUE(german.startsWith("Montag, Dienstag")) << german.toStdString();
    EXPECT_TRUE(german.contains("\nJanuar, Februar, März")) << german.toStdString();
}

}  // namespace date_language_markers_test
