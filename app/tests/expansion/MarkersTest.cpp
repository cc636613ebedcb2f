// Built-in markers, the marker date and the simple replacement; the in-band
// marks' characters.
#include <gtest/gtest.h>

#include "ExpansionTestSupport.h"

namespace expansion_test {
namespace {

class Markers : public ExpansionFixture {};

TEST_F(Markers, DatesAndTimesOnTheFifthOfMarch) {
    // Tuesday, 5 March 2024, 09:07:03 in Zurich (CET, UTC+1).
    const struct {
        const char* marker;
        const char* value;
    } cases[] = {
        {"{D}", "5"},     {"{DD}", "05"},    {"{M}", "3"},       {"{MM}", "03"},
        {"{YY}", "24"},   {"{YYYY}", "2024"}, {"{J}", "65"},     {"{JJ}", "065"},
        {"{h24}", "9"},   {"{h024}", "09"},  {"{h12}", "9"},     {"{h012}", "09"},
        {"{m}", "07"},    {"{s}", "03"},     {"{DS0}", "2"},     {"{DS1}", "3"},
        {"{DM0}", "1"},   {"{DM1}", "2"},    {"{W#ISO}", "10"},  {"{W#US}", "10"},
        {"{Z}", "CET"},   {"{z}", "+1h"},    {"{zh}", "+1"},     {"{zn}", "+01:00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(evaluate(QString::fromLatin1(c.marker)), QString::fromLatin1(c.value)) << c.marker;
    }
}

TEST_F(Markers, IsoWeeksAtTheTurnOfTheYear) {
    const struct {
        absl::CivilDay day;
        int week;
    } cases[] = {
        {absl::CivilDay(2021, 1, 3), 53}, {absl::CivilDay(2021, 1, 4), 1},
        {absl::CivilDay(2024, 12, 30), 1}, {absl::CivilDay(2026, 12, 31), 53},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MarkerDates::isoWeek(c.day), c.week);
    }
}

TEST_F(Markers, NamesInTheDateLanguage) {
    ExpansionRule french = plainRule(QString());
    french.dateLanguage = QStringLiteral("fr");
    EXPECT_EQ(evaluate(QStringLiteral("{NN}"), french), QStringLiteral("mars"));
    EXPECT_EQ(evaluate(QStringLiteral("{WW}"), french), QStringLiteral("mardi"));
    // The context's language wins when the system knows it.
    ExpansionContext::setContextObjectForKey(QStringLiteral("de"), QStringLiteral("dateLanguage"));
    EXPECT_EQ(evaluate(QStringLiteral("{NN} {W}"), french), QString::fromUtf8("März Di"));
    ExpansionContext::setContextObjectForKey(QStringLiteral("en"), QStringLiteral("dateLanguage"));
    EXPECT_EQ(evaluate(QStringLiteral("{N} {WW} {A} {a}"), french), QStringLiteral("Mar Tuesday AM am"));
    ExpansionContext::setContextObjectForKey(QStringLiteral("qqq-nonsense"), QStringLiteral("dateLanguage"));
    EXPECT_EQ(evaluate(QStringLiteral("{NN}"), french), QStringLiteral("mars"));
}

TEST_F(Markers, ADateLanguageIsTrimmedAndAKeywordICUCannotUseCostsNoName) {
    const ExpansionRule english = plainRule(QString());
    const struct {
        const char* language;
        const char* names;  // {W} {NN}
    } cases[] = {
        {" fr ", "mar mars"},
        {"\tde\n", "Di M\u00e4rz"},
        {"de@numbers=foo", "Di M\u00e4rz"},  // no such numbering system
        {"fr@calendar=bogus", "mar mars"},
    };
    for (const auto& c : cases) {
        ExpansionContext::setContextObjectForKey(QString::fromUtf8(c.language),
                                                 QStringLiteral("dateLanguage"));
        EXPECT_EQ(evaluate(QStringLiteral("{W} {NN}"), english), QString::fromUtf8(c.names))
            << c.language;
    }
}

TEST_F(Markers, TimeZonesByNameAndByCityText) {
    const struct {
        const char* zone;
        const char* markers;
        const char* value;
    } cases[] = {
        {"new york", "{h24}:{m} {Z} {z} {zh} {zn}", "3:07 EST -5h -5 -05:00"},
        {"America/New_York", "{h24}", "3"},
        {"kolkata", "{h24}:{m} {z} {zh} {zn}", "13:37 +5h30m +5.5 +05:30"},
        {"UTC", "{h24} {z} {zn}", "8 +0h +00:00"},
        {"no such place", "{h24}", "9"},  // unknown: the local zone stays
    };
    for (const auto& c : cases) {
        ExpansionContext::setContextObjectForKey(QString::fromLatin1(c.zone), QStringLiteral("timeZone"));
        ExpansionProcessor processor(plainRule(QString()), QStringLiteral("xab"), referenceMoment());
        // The local zone of the test machine is not Zurich: only names that
        // are found give fixed answers.
        if (std::string_view(c.zone) == "no such place") {
            const MarkerDate date = processor.currentMarkerDate();
            EXPECT_EQ(date.zoneName, MarkerDate::local(referenceMoment()).zoneName);
            continue;
        }
        EXPECT_EQ(processor.parseString(QString::fromLatin1(c.markers), {}, nullptr, true),
                  QString::fromLatin1(c.value))
            << c.zone;
    }
}

TEST_F(Markers, ReferenceValuesAndOffsets) {
    const struct {
        QMap<QString, QString> context;
        const char* value;  // of {YYYY}-{MM}-{DD} {h024}:{m}:{s}
    } cases[] = {
        {{{"dayDelta", "1.5"}}, "2024-03-06 21:07:03"},
        {{{"hourDelta", "-0.25"}}, "2024-03-05 08:52:03"},
        {{{"dayDelta", "1,5"}}, "2024-03-06 21:07:03"},
        {{{"minuteDelta", "0.5"}, {"secondDelta", "2"}}, "2024-03-05 09:07:35"},
        {{{"yearDelta", "-1"}, {"monthDelta", "2"}}, "2023-05-05 09:07:03"},
        {{{"refDate", "2024-02-31"}}, "2024-03-02 09:07:03"},
        {{{"refDate", "2024-13-05"}}, "2024-12-05 09:07:03"},
        {{{"refDate", "2024-1-x"}}, "2024-01-05 09:07:03"},
        {{{"refDate", "2024/01/01"}}, "2024-03-05 09:07:03"},
        {{{"refTime", "14:30"}}, "2024-03-05 14:30:00"},
        {{{"refTime", "14:30:xx"}}, "2024-03-05 14:30:03"},
        {{{"refTime", "25:99:99"}}, "2024-03-05 23:59:59"},
        {{{"refDate", "2024-12-31"}, {"dayDelta", "1"}}, "2025-01-01 09:07:03"},
    };
    for (const auto& c : cases) {
        for (auto it = c.context.cbegin(); it != c.context.cend(); ++it) {
            ExpansionContext::setContextObjectForKey(it.value(), it.key());
        }
        EXPECT_EQ(evaluate(QStringLiteral("{YYYY}-{MM}-{DD} {h024}:{m}:{s}")), QString::fromLatin1(c.value))
            << c.context.firstKey().toStdString();
        for (auto it = c.context.cbegin(); it != c.context.cend(); ++it) {
            ExpansionContext::removeContextItem(it.key());
        }
    }
}

TEST_F(Markers, AnAssignmentMovesTheLaterDates) {
    EXPECT_EQ(evaluate(QStringLiteral("{DD} {{dayDelta=1}}{DD}")), QStringLiteral("05 06"));
}

TEST_F(Markers, KeysDelaysMenusAndControls) {
    KeyMarkerComponents repeated{{}, 48, 3, QStringLiteral("C"), QStringLiteral("dbg")};
    keys->table.insert(QStringLiteral("{key:3*tab cmd}"), repeated);
    const struct {
        QString text;
        QString value;
    } cases[] = {
        {"{key#3*12S}", separator("key#3*12S")},
        {"{key#12Qx}", separator("key#12")},
        {"{key#200}", "{key#200}"},
        {"{key#x}", "{key#x}"},
        {"{key#127^}", separator("key#127^")},
        {"{key:3*tab cmd}", separator("key#3*48C") + " dbg"},
        {"{key:nokey}", "{key:nokey} (unknown key)"},
        {"{delay:0,5}", separator("delay:0.5")},
        {"{delay:2}", separator("delay:2")},
        {"{delay:0}", "{delay:0}"},
        {"{delay:-1}", "{delay:-1}"},
        {"{menu:Format::Font::Bold}", separator("menu:Format::Font::Bold")},
        {QString::fromUtf16(u"{menu:\u00A0Edit::Copy }"), separator("menu:Edit::Copy")},
        {"{menu:Edit}", "{menu:Edit}"},
        {"{tab}{return}{enter}{esc}", separator("tab") + separator("return") + separator("enter") + separator("esc")},
        {"{left}{right}{up}{down}{paste}", separator("left") + separator("right") + separator("up") + separator("down") + separator("paste")},
        {"a{^}b", "a" + ExpansionMarks::cursorMoveUnicodeMark() + "b"},
        {"{//}", ExpansionMarks::bufferLimitMark()},
        {"{file://~/a.png}", "{file://~/a.png}"},
        {"{clip}", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(evaluate(c.text), c.value) << c.text.toStdString();
    }
}

TEST_F(Markers, FileAndHttpOnlyWhenAllowed) {
    store->setBoolForKey(true, QStringLiteral("filehttp"));
    EXPECT_EQ(evaluate(QStringLiteral("{file://~/a.png}")), separator("file://~/a.png"));
    EXPECT_EQ(evaluate(QStringLiteral("{http://example.org/x}")), separator("http://example.org/x"));
    EXPECT_EQ(evaluate(QStringLiteral("{https://example.org/x}")), QStringLiteral("{https://example.org/x}"));
}

TEST_F(Markers, ClipboardAndPause) {
    host->clipboard = QStringLiteral("a\r\nb\rc");
    EXPECT_EQ(evaluate(QStringLiteral("[{clip}]")), QStringLiteral("[a\nb\nc]"));
    EXPECT_EQ(evaluate(QStringLiteral("x{X>}y")), QStringLiteral("xy"));
    EXPECT_EQ(host->pauses, 1);
    EXPECT_EQ(evaluate(QStringLiteral("x{X}y")), QStringLiteral("xy"));
    EXPECT_EQ(ExpansionContext::contextObjectForKey("cancelExpansion"), QStringLiteral("flushBuffer"));
}

TEST_F(Markers, SimpleReplacement) {
    ExpansionProcessor::defineExpansionMarker(QStringLiteral("{DD}"));
    ExpansionContext::setContextObjectForKey(QStringLiteral("Europe/Zurich"), QStringLiteral("timeZone"));
    host->clipboard = QStringLiteral("general");
    host->savedClipboard = QStringLiteral("saved");
    ExpansionProcessor processor(plainRule(QString()), QStringLiteral("typed"), referenceMoment());
    ExpansionText text(QStringLiteral("{DD}/{DD} {^} {clip} {input} {.x.} {MM}"));
    processor.replaceMarkersInString(text);
    EXPECT_EQ(text.string(), "05/05 " + ExpansionMarks::cursorMoveUnicodeMark() + " saved typed {x} {MM}");

    host->savedClipboard.reset();
    host->clipboard.reset();
    ExpansionText other(QStringLiteral("[{clip}]"));
    qsizetype location = 0;
    qsizetype length = other.length();
    processor.replaceMarkersInStringInRange(other, location, length);
    EXPECT_EQ(other.string(), QStringLiteral("[]"));
    EXPECT_EQ(length, 2);
}

TEST(ExpansionMarksCodePoints, Exact) {
    const auto codes = [](const QString& text) {
        std::vector<char32_t> result;
        for (const char32_t c : text.toUcs4()) result.push_back(c);
        return result;
    };
    using V = std::vector<char32_t>;
    EXPECT_EQ(codes(ExpansionMarks::cursorMoveUnicodeMark()), (V{0x5C, 0x29E9, 0x2F}));
    EXPECT_EQ(codes(ExpansionMarks::bufferLimitMark()), (V{0x5B, 0x3A, 0x27E6, 0x3A, 0x5B}));
    EXPECT_EQ(codes(ExpansionMarks::expansionSeparatorBeginMark()), (V{0x5B, 0x29E8, 0x3A, 0x5B}));
    EXPECT_EQ(codes(ExpansionMarks::expansionSeparatorEndMark()), (V{0x5D, 0x3A, 0x29E9, 0x5D}));
    EXPECT_EQ(codes(ExpansionMarks::beginOfNestedExpansionMark()), (V{0x5B, 0x27EA, 0x3A, 0x5B}));
    EXPECT_EQ(codes(ExpansionMarks::endOfNestedExpansionMark()), (V{0x5D, 0x3A, 0x27EB, 0x5D}));
    EXPECT_EQ(codes(ExpansionMarks::lineJoinMark()), (V{0x21A9, 0x0A}));
    EXPECT_EQ(ExpansionMarks::htmlPrefix().size(), 23);
    EXPECT_EQ(ExpansionMarks::escapedForDisplay("a<" + separator("tab") + ExpansionMarks::cursorMoveUnicodeMark()),
              QStringLiteral("a<<<sep:tab><cursor>"));
}

}  // namespace
}  // namespace expansion_test
