// The date and time code tables, the control assistant's reading and
// writing, and the time-zone menu's grouping and first-item rules.
#include <gtest/gtest.h>

#include <QSet>

#include <algorithm>

#include "assistants/ControlMarkers.h"
#include "assistants/DateTimeMarkers.h"
#include "assistants/TimeZoneMenu.h"

namespace {

TEST(DateTimeMarkersTest, TablesHoldEveryCodeOnceAfterAnEmptyEntry) {
    const QStringList& date = DateTimeMarkers::dateMarkersForTags();
    const QStringList& time = DateTimeMarkers::timeMarkersForTags();
    ASSERT_EQ(date.size(), 19);
    ASSERT_EQ(time.size(), 13);
    EXPECT_TRUE(date.first().isEmpty());
    EXPECT_TRUE(time.first().isEmpty());
    EXPECT_EQ(date.at(1), "YYYY");
    EXPECT_EQ(date.at(8), "DD");
    EXPECT_EQ(date.at(13), "DM1");
    EXPECT_EQ(date.at(18), "W#US");
    EXPECT_EQ(time.at(3), "h24");
    EXPECT_EQ(time.at(11), "zh");
    EXPECT_EQ(time.at(12), "zn") << "the offset as hours and minutes has a button of its own";
    EXPECT_EQ(QSet<QString>(date.begin(), date.end()).size(), date.size());
    EXPECT_EQ(QSet<QString>(time.begin(), time.end()).size(), time.size());
}

TEST(ControlMarkersTest, MarkersOpenWithTheirChoiceAndFields) {
    struct Case {
        QString marker;
        QString choice;
        QString delayText;
        QString abbreviation;
    };
    const Case cases[] = {
        {"{^}", "^", "0.5", ""},
        {"{clip}", "clip", "0.5", ""},
        {"{paste}", "paste", "0.5", ""},
        {"{X}", "X", "0.5", ""},
        {"{X>}", "X>", "0.5", ""},
        {"{delay:1.5}", "delay", "1.5", ""},
        {"{delay:2,5}", "delay", "2,5", ""},
        {"{delay:}", "delay", "", ""},
        {"{\"sig\"}", "nested", "0.5", "sig"},
        {u"{\u00ABsig\u00BB}"_qs, "nested", "0.5", "sig"},
        {u"{\u201Cmy sig\u201D}"_qs, "nested", "0.5", "my sig"},
        // The choices that need a value are never written bare.
        {"{delay}", "", "0.5", ""},
        {"{nested}", "", "0.5", ""},
        {"{\"\"}", "", "0.5", ""},
        {"{unknown}", "", "0.5", ""},
        {"", "", "0.5", ""},
    };
    for (const Case& c : cases) {
        const ControlMarkers::Opening opening = ControlMarkers::openingForMarker(c.marker);
        EXPECT_EQ(opening.choice, c.choice) << c.marker.toStdString();
        EXPECT_EQ(opening.delayText, c.delayText) << c.marker.toStdString();
        EXPECT_EQ(opening.abbreviation, c.abbreviation) << c.marker.toStdString();
    }
}

TEST(ControlMarkersTest, DelaysAreReadLikeNumbersAndClamped) {
    struct Case {
        QString text;
        QString marker;
    };
    const Case cases[] = {
        {"0.5", "{delay:0.5}"},    {"2,5", "{delay:2.5}"},     {"12", "{delay:10}"},
        {"-1", "{delay:0}"},       {"-0", "{delay:0}"},        {"abc", "{delay:0}"},
        {"", "{delay:0}"},         {"  3s", "{delay:3}"},      {"+1.25", "{delay:1.25}"},
        {".75", "{delay:0.75}"},   {"1e400", "{delay:10}"},    {"-1e400", "{delay:0}"},
        {"inf", "{delay:0}"},      {"nan", "{delay:0}"},       {"0.1234567", "{delay:0.123457}"},
        {"1,000", "{delay:1}"},    {"10.0000001", "{delay:10}"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ControlMarkers::delayMarker(c.text), c.marker) << c.text.toStdString();
    }
}

TEST(ControlMarkersTest, NestedAbbreviationsAreQuotedAsTyped) {
    EXPECT_EQ(ControlMarkers::nestedMarker("sig"), "{\"sig\"}");
    EXPECT_EQ(ControlMarkers::nestedMarker("%1 a\"b"), "{\"%1 a\"b\"}");
    // What the assistant writes opens it again with the same abbreviation.
    EXPECT_EQ(ControlMarkers::openingForMarker(ControlMarkers::nestedMarker("x y")).abbreviation, "x y");
}

TEST(TimeZoneMenuTest, ZonesAreGroupedByRegionWithCitiesOnce) {
    const QStringList names = {
        "UTC",          "Africa/Abidjan",    "America/Argentina/Buenos_Aires", "America/Buenos_Aires",
        "America/New_York", "America/Adak",  "America/los_Angeles",           "America/Boise",
        "Asia/Istanbul", "Europe/Berlin",    "Europe/Istanbul",               "Europe/amsterdam",
        "Europe/Zurich", "Europe/Busingen",  "Etc/GMT+1",
    };
    const QList<TimeZoneMenu::Group> expected = {
        {"Africa", {"Abidjan"}},
        {"America", {"Adak", "Boise", "Buenos Aires", "los Angeles", "New York"}},
        {"Asia", {"Istanbul"}},
        {"Europe", {"amsterdam", "Berlin", "Busingen", "Zurich"}},  // Istanbul went to Asia
        {"Etc", {"GMT+1"}},
    };
    EXPECT_EQ(TimeZoneMenu::groupsForZoneNames(names), expected);
}

TEST(TimeZoneMenuTest, TheSystemListHasRegionsAndCities) {
    const QList<TimeZoneMenu::Group> groups = TimeZoneMenu::groupsForZoneNames(TimeZoneMenu::systemTimeZoneNames());
    const auto europe = std::find_if(groups.begin(), groups.end(),
                                     [](const TimeZoneMenu::Group& group) { return group.name == "Europe"; });
    ASSERT_NE(europe, groups.end());
    EXPECT_TRUE(europe->cities.contains("Berlin"));
    const auto america = std::find_if(groups.begin(), groups.end(),
                                      [](const TimeZoneMenu::Group& group) { return group.name == "America"; });
    ASSERT_NE(america, groups.end());
    EXPECT_TRUE(america->cities.contains("New York")) << "blanks where the name has \"_\"";
}

TEST(TimeZoneMenuTest, MarkersGiveTheirZoneAndGMTStandsForNone) {
    EXPECT_EQ(TimeZoneMenu::zoneOfMarker("{{timeZone=}}"), "");
    EXPECT_EQ(TimeZoneMenu::zoneOfMarker("{{timeZone=Berlin}}"), "Berlin");
    EXPECT_EQ(TimeZoneMenu::zoneOfMarker("{{timeZone= New York}}"), " New York") << "kept as it stands";
    EXPECT_EQ(TimeZoneMenu::zoneOfMarker("{{timeZone=Atlantis/Nowhere}}"), "Atlantis/Nowhere");
    EXPECT_EQ(TimeZoneMenu::zoneOfMarker("{{timeZone}}"), "GMT");
    EXPECT_EQ(TimeZoneMenu::zoneOfMarker("{{timeZone=}"), "GMT");
    EXPECT_EQ(TimeZoneMenu::zoneShownAboveGMT(""), std::nullopt);
    EXPECT_EQ(TimeZoneMenu::zoneShownAboveGMT("gmt"), std::nullopt);
    EXPECT_EQ(TimeZoneMenu::zoneShownAboveGMT("Berlin"), "Berlin");
    EXPECT_EQ(TimeZoneMenu::timeZoneMarker("Berlin"), "{{timeZone=Berlin}}");
}

}  // namespace
