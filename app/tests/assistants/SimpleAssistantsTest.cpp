// The date, time, control, time-zone and date-language assistants as the
// set editor opens them: filled in from the marker, written back on OK.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLineEdit>
#include <QMenu>
#include <QTest>

#include "AssistantSheetFixture.h"
#include "assistants/DateTimeMarkers.h"
#include "foundation/text/LanguageDate.h"
#include "windows/assistants/ControlAssistant.h"
#include "windows/assistants/DateAssistant.h"
#include "windows/assistants/DateLanguageAssistant.h"
#include "windows/assistants/TimeAssistant.h"
#include "windows/assistants/TimeZoneAssistant.h"

namespace {

using assistants::ControlAssistant;
using assistants::DateAssistant;
using assistants::DateLanguageAssistant;
using assistants::DateTimeCodeAssistant;
using assistants::TimeAssistant;
using assistants::TimeZoneAssistant;

using SimpleAssistantsTest = AssistantSheetFixture;

TEST_F(SimpleAssistantsTest, EveryDateAndTimeCodeOpensItsButtonAndComesBack) {
    for (const QString& code : DateTimeMarkers::dateMarkersForTags().mid(1)) {
        const QString marker = "{" + code + "}";
        DateTimeCodeAssistant* assistant = open<DateAssistant>(marker);
        ASSERT_NE(assistant, nullptr) << marker.toStdString();
        EXPECT_EQ(assistant->selectedMarker(), code);
        ASSERT_NE(assistant->taggedButton(assistant->selectedTag()), nullptr);
        EXPECT_TRUE(assistant->taggedButton(assistant->selectedTag())->isChecked());
        assistant->cancelAssistant();
        EXPECT_EQ(confirmedUnchanged<DateAssistant>(marker), marker);
    }
    for (const QString& code : DateTimeMarkers::timeMarkersForTags().mid(1)) {
        const QString marker = "{" + code + "}";
        EXPECT_EQ(confirmedUnchanged<TimeAssistant>(marker), marker);
    }
    EXPECT_EQ(replacedRanges.last(), (assistants::MarkerTarget{7, 4})) << "the range it was opened for";
}

TEST_F(SimpleAssistantsTest, TheOffsetAsHoursAndMinutesHasATimeButton) {
    TimeAssistant* assistant = open<TimeAssistant>("{zn}");
    ASSERT_NE(assistant, nullptr) << "{zn} opens the time assistant like {zh}";
    EXPECT_EQ(assistant->selectedTag(), 12);
    assistant->taggedButton(11)->click();
    EXPECT_FALSE(assistant->taggedButton(12)->isChecked());
    assistant->confirmAssistant();
    EXPECT_EQ(results, QStringList{"{zh}"});
}

TEST_F(SimpleAssistantsTest, ChoosingAnotherCodeWritesIt) {
    DateAssistant* assistant = open<DateAssistant>("{D}");
    ASSERT_NE(assistant, nullptr);
    assistant->taggedButton(1)->click();
    int checked = 0;
    for (int tag = 1; tag < 19; ++tag) {
        checked += assistant->taggedButton(tag)->isChecked() ? 1 : 0;
    }
    EXPECT_EQ(checked, 1);
    assistant->confirmAssistant();
    EXPECT_EQ(results, QStringList{"{YYYY}"});

    DateAssistant* none = open<DateAssistant>("{DD}");
    ASSERT_NE(none, nullptr);
    none->selectTagButton(0);
    none->confirmAssistant();
    EXPECT_EQ(results.size(), 1) << "with no button on, OK changes nothing";
}

TEST_F(SimpleAssistantsTest, ControlMarkersComeBackAndDelaysAreWrittenCleanly) {
    const std::pair<QString, QString> cases[] = {
        {"{^}", "{^}"},
        {"{clip}", "{clip}"},
        {"{paste}", "{paste}"},
        {"{X}", "{X}"},
        {"{X>}", "{X>}"},
        {"{delay:0.5}", "{delay:0.5}"},
        {"{delay:2,5}", "{delay:2.5}"},
        {"{delay:12}", "{delay:10}"},
        {"{\"sig\"}", "{\"sig\"}"},
        {u"{\u00ABsig\u00BB}"_qs, "{\"sig\"}"},
    };
    for (const auto& [marker, written] : cases) {
        EXPECT_EQ(confirmedUnchanged<ControlAssistant>(marker), written) << marker.toStdString();
    }
}

TEST_F(SimpleAssistantsTest, ControlFieldsAreEditableOnlyForTheirChoice) {
    ControlAssistant* assistant = open<ControlAssistant>("{delay:2,5}");
    ASSERT_NE(assistant, nullptr);
    EXPECT_EQ(assistant->delayField()->text(), "2,5");
    EXPECT_TRUE(assistant->delayField()->isEnabled());
    EXPECT_FALSE(assistant->abbreviationField()->isEnabled());
    assistant->taggedButton(5)->click();  // nested abbreviation
    EXPECT_EQ(assistant->selectedMarker(), "nested");
    EXPECT_FALSE(assistant->delayField()->isEnabled());
    EXPECT_TRUE(assistant->abbreviationField()->isEnabled());
    assistant->abbreviationField()->setText("addr");
    assistant->taggedButton(2)->click();  // clipboard
    EXPECT_FALSE(assistant->delayField()->isEnabled());
    EXPECT_FALSE(assistant->abbreviationField()->isEnabled());
    assistant->taggedButton(5)->click();
    assistant->confirmAssistant();
    EXPECT_EQ(results, QStringList{"{\"addr\"}"});

    ControlAssistant* cursor = open<ControlAssistant>("{^}");
    ASSERT_NE(cursor, nullptr);
    EXPECT_EQ(cursor->delayField()->text(), "0.5");
    cursor->taggedButton(4)->click();
    cursor->delayField()->setText("-3");
    cursor->confirmAssistant();
    EXPECT_EQ(results.last(), "{delay:0}");
}

QAction* zoneItem(QMenu* menu, const QString& group, const QString& city) {
    for (QAction* action : menu->actions()) {
        if (action->menu() != nullptr && action->text() == group) {
            for (QAction* item : action->menu()->actions()) {
                if (item->text() == city) {
                    return item;
                }
            }
        }
    }
    return nullptr;
}

QStringList topTitles(QMenu* menu) {
    QStringList titles;
    for (QAction* action : menu->actions().mid(0, 3)) {
        titles.append(action->isSeparator() ? QStringLiteral("---") : action->text());
    }
    return titles;
}

TEST_F(SimpleAssistantsTest, TheChosenZoneShowsAboveGMT) {
    TimeZoneAssistant* assistant = open<TimeZoneAssistant>("{{timeZone=}}");
    ASSERT_NE(assistant, nullptr);
    QMenu* menu = assistant->timeZoneMenu();
    EXPECT_EQ(assistant->timeZonePopUp()->text(), "GMT");
    EXPECT_EQ(menu->actions().first()->text(), "GMT");
    EXPECT_FALSE(menu->actions().at(1)->isSeparator()) << "no separator under GMT alone";
    QAction* berlin = zoneItem(menu, "Europe", "Berlin");
    ASSERT_NE(berlin, nullptr);
    berlin->trigger();
    EXPECT_EQ(topTitles(menu), (QStringList{"Berlin", "---", "GMT"}));
    EXPECT_EQ(assistant->timeZonePopUp()->text(), "Berlin");
    QAction* newYork = zoneItem(menu, "America", "New York");
    ASSERT_NE(newYork, nullptr);
    newYork->trigger();
    EXPECT_EQ(topTitles(menu), (QStringList{"New York", "---", "GMT"})) << "retitled, not added";
    berlin->trigger();
    assistant->confirmAssistant();
    EXPECT_EQ(results, QStringList{"{{timeZone=Berlin}}"});

    TimeZoneAssistant* again = open<TimeZoneAssistant>("{{timeZone=Berlin}}");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(topTitles(again->timeZoneMenu()), (QStringList{"Berlin", "---", "GMT"}));
    again->timeZoneMenu()->actions().at(2)->trigger();  // GMT
    EXPECT_EQ(again->timeZoneMenu()->actions().first()->text(), "GMT");
    EXPECT_FALSE(again->timeZoneMenu()->actions().at(1)->isSeparator());
    again->confirmAssistant();
    EXPECT_EQ(results.last(), "{{timeZone=GMT}}");
}

TEST_F(SimpleAssistantsTest, ZonesOutsideTheMenuAreKept) {
    EXPECT_EQ(confirmedUnchanged<TimeZoneAssistant>("{{timeZone=Atlantis}}"), "{{timeZone=Atlantis}}");
    EXPECT_EQ(confirmedUnchanged<TimeZoneAssistant>("{{timeZone=Europe/Berlin}}"), "{{timeZone=Europe/Berlin}}");
    EXPECT_EQ(confirmedUnchanged<TimeZoneAssistant>("{{timeZone=New York}}"), "{{timeZone=New York}}");
}

TEST_F(SimpleAssistantsTest, DateLanguagesShowTheirNamesAndSamples) {
    DateLanguageAssistant* assistant = open<DateLanguageAssistant>("{{dateLanguage= fr }}");
    ASSERT_NE(assistant, nullptr);
    EXPECT_EQ(assistant->languageField()->currentText(), "fr");
    EXPECT_FALSE(assistant->languageNameField()->text().isEmpty());
    EXPECT_TRUE(assistant->sampleNames()->text().startsWith("lundi")) << assistant->sampleNames()->text().toStdString();
    // Typing another code shows its samples at once.
    assistant->languageField()->lineEdit()->clear();
    QTest::keyClicks(assistant->languageField()->lineEdit(), "de");
    EXPECT_TRUE(assistant->sampleNames()->text().startsWith("Montag"));
    assistant->confirmAssistant();
    EXPECT_EQ(results, QStringList{"{{dateLanguage=de}}"});

    const QString preferred = LanguageDate::preferredLanguage().value_or("en");
    DateLanguageAssistant* seed = open<DateLanguageAssistant>("{{dateLanguage=}}");
    ASSERT_NE(seed, nullptr);
    EXPECT_EQ(seed->languageField()->currentText(), preferred);
    EXPECT_FALSE(seed->sampleNames()->text().isEmpty());
    // A code that names no language empties the name and samples; OK writes
    // the preferred language instead.
    seed->languageField()->lineEdit()->clear();
    QTest::keyClicks(seed->languageField()->lineEdit(), "qq");
    EXPECT_TRUE(seed->languageNameField()->text().isEmpty());
    EXPECT_TRUE(seed->sampleNames()->text().isEmpty());
    seed->confirmAssistant();
    EXPECT_EQ(results.last(), "{{dateLanguage=" + preferred + "}}");
}

TEST_F(SimpleAssistantsTest, AChosenLanguageNameLeavesItsCodeSelected) {
    DateLanguageAssistant* assistant = open<DateLanguageAssistant>("{{dateLanguage=qq}}");
    ASSERT_NE(assistant, nullptr);
    QComboBox* field = assistant->languageField();
    ASSERT_GE(field->count(), 1) << "the available languages are offered by name";
    const QString code = LanguageDate::availableLanguages().first();
    field->setCurrentIndex(0);
    Q_EMIT field->activated(0);
    EXPECT_EQ(field->currentText(), field->itemText(0)) << "the name first";
    EXPECT_TRUE(QTest::qWaitFor([&] { return field->currentText() == code; }, 1000));
    EXPECT_EQ(field->currentText(), code);
    EXPECT_EQ(field->lineEdit()->selectedText(), code);
    EXPECT_FALSE(assistant->languageNameField()->text().isEmpty());
}

}  // namespace
