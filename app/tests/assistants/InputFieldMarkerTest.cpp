#include <gtest/gtest.h>

#include "assistants/InputFieldMarker.h"
#include "windows/assistants/MarkerAssistant.h"

namespace {

using namespace InputFieldMarker;
using MarkerSyntax::Choice;

Choice alternative(const QString& title, std::optional<QString> result = std::nullopt) {
    return Choice{title, std::move(result), false};
}

// The element of a whole marker, read as the assistant reads it.
Element readMarker(const QString& marker) {
    const std::optional<QString> info = assistants::MarkerAssistant::markerInfoForString(marker);
    EXPECT_TRUE(info && info->endsWith(":InputField")) << marker.toStdString();
    return readElement(assistants::MarkerAssistant::recordedVariableName().value_or(QString()),
                       assistants::MarkerAssistant::recordedFieldText().value_or(QString()));
}

TEST(InputFieldMarkerTest, MarkersReadBackIntoTheSameElementAndText) {
    const QString markers[] = {
        "{{who=?Name<John>}}",
        "{{?Notes//#5}}",
        "{{?Color(red|green|blue)<green>}}",
        u"{{?Color(red|green|blue|\u2026)<green>}}"_qs,
        "{{?Agree(1:yes|0:no)<1>}}",
        "{{?Agree[yes]}}",
        "{{x=#2*3}}",
        "{{?*Heading*}}",
        "{{?_Say {.something.}_}}",
        "{{?--}}",
        u"{{?Pick(a|\u2026)}}"_qs,
        "{{size=?Size(Small:S|\"Large|XL\":L)}}",
        "{{?Agree(1:\"a|b\"|0:no)<0>}}",
        "{{?Name<\"a<b\">}}",
        "{{?Total. }}",
        "{{#price*2. }}",
        "{{?Name (a|b)}}",
        "{{?Name(a)}}",
    };
    for (const QString& marker : markers) {
        const Element element = readMarker(marker);
        EXPECT_EQ(writeElement(element), marker);
        EXPECT_EQ(readMarker(writeElement(element)), element) << marker.toStdString();
    }
}

TEST(InputFieldMarkerTest, ShapesOfTheFieldText) {
    Element e = readMarker("{{who=?Name<John>}}");
    EXPECT_EQ(e.type, ElementType::TextField);
    EXPECT_TRUE(e.hasAssignment());
    EXPECT_EQ(e.variableName, "who");
    EXPECT_EQ(e.label, "Name");
    EXPECT_TRUE(e.hasTextDefault);
    EXPECT_EQ(e.textDefault, "John");

    e = readMarker("{{?Notes//#25}}");
    EXPECT_EQ(e.lines, 15);
    EXPECT_EQ(e.label, "Notes");
    e = readMarker("{{?Path//x}}");
    EXPECT_EQ(e.lines, 1);
    EXPECT_EQ(e.label, "Path//x") << "a \"//\" without a line count stays in the label";

    e = readMarker("{{?Color(red|green|blue|...)<green>}}");
    EXPECT_EQ(e.type, ElementType::PopUp);
    EXPECT_TRUE(e.freeText);
    EXPECT_EQ(e.alternatives, (MarkerSyntax::ChoiceList{alternative("red"), alternative("green"), alternative("blue")}));
    EXPECT_EQ(e.comboText, "green");
    EXPECT_EQ(e.defaultAlternative, 1);

    e = readMarker(QString::fromUtf8(u8"{{?Pick(a|\u2026)}}"));
    EXPECT_EQ(e.type, ElementType::PopUp);
    EXPECT_FALSE(e.freeText) << "two entries only: the last is an ordinary alternative";
    EXPECT_EQ(e.alternatives.at(1).title, QString::fromUtf8(u8"\u2026"));

    e = readMarker("{{?Agree(1:yes|0:no)<1>}}");
    EXPECT_EQ(e.type, ElementType::CheckBox);
    EXPECT_EQ(e.checkedResult, "yes");
    EXPECT_EQ(e.uncheckedResult, "no");
    EXPECT_EQ(e.checkBoxDefault, CheckBoxDefault::Checked);
    e = readMarker("{{?Agree(0|1)<x>}}");
    EXPECT_EQ(e.type, ElementType::CheckBox);
    EXPECT_EQ(e.checkBoxDefault, CheckBoxDefault::Unchecked);
    e = readMarker("{{?Agree[yes]}}");
    EXPECT_EQ(e.type, ElementType::CheckBox);
    EXPECT_EQ(e.label, "Agree");
    EXPECT_EQ(e.checkedResult, "yes");
    EXPECT_EQ(e.checkBoxDefault, CheckBoxDefault::None);

    // Texts that fit no shape are text fields labelled with the whole text.
    for (const char* marker : {"{{?Name (a|b)}}", "{{?Name(a)}}", "{{?*}}", "{{?_}}", "{{?Agree [yes]}}"}) {
        e = readMarker(marker);
        EXPECT_EQ(e.type, ElementType::TextField) << marker;
        const QString inside = QString(marker).mid(3, qstrlen(marker) - 5);
        EXPECT_EQ(e.label, inside) << marker;
    }
    e = readMarker("{{?Name(a)}}");
    EXPECT_EQ(e.alternatives.size(), 2) << "the default alternatives";

    // A calculation stays one, whatever it looks like.
    for (const char* marker : {"{{#max(1|2)}}", "{{#--}}", "{{#*x*}}"}) {
        e = readMarker(marker);
        EXPECT_EQ(e.type, ElementType::Calculation) << marker;
        EXPECT_EQ(e.calculation, QString(marker).mid(3, qstrlen(marker) - 5));
    }

    e = readMarker("{{?}}");
    EXPECT_EQ(e.type, ElementType::TextField);
    EXPECT_TRUE(e.label.isEmpty());
    EXPECT_FALSE(checkValidity(e).canConfirm) << "a text field needs a label";
    e = readMarker("{{#}}");
    EXPECT_EQ(e.type, ElementType::Calculation);
    EXPECT_FALSE(checkValidity(e).canConfirm) << "and a calculation its text";
}

TEST(InputFieldMarkerTest, WritingEachType) {
    Element e = emptyElement();
    e.label = "  Name ";
    e.hasTextDefault = true;
    e.textDefault = "a<b";
    EXPECT_EQ(writeElement(e), "{{?Name<\"a<b\">}}");
    e.lines = 3;
    e.label = "Notes // old";
    e.hasTextDefault = false;
    e.assign = true;
    e.variableName = "n";
    EXPECT_EQ(writeElement(e), "{{n=?Notes//#3}}");
    e.assign = false;
    EXPECT_EQ(writeElement(e), "{{?Notes//#3}}") << "a name without the checkbox assigns nothing";

    e = emptyElement();
    e.type = ElementType::PopUp;
    e.label = "Color ";
    e.alternatives = {alternative("red"), alternative("green"), alternative("blue")};
    e.hasPopUpDefault = true;
    e.defaultAlternative = 1;
    EXPECT_EQ(writeElement(e), "{{?Color(red|green|blue)<green>}}");
    setFreeText(e, true);
    EXPECT_EQ(e.comboText, "green");
    e.comboText = "teal";
    EXPECT_EQ(writeElement(e), QString::fromUtf8(u8"{{?Color(red|green|blue|\u2026)<teal>}}"));

    e = emptyElement();
    e.type = ElementType::CheckBox;
    e.label = "Agree";
    e.checkedResult = "yes";
    EXPECT_EQ(writeElement(e), "{{?Agree[yes]}}");
    e.uncheckedResult = "no";
    e.checkBoxDefault = CheckBoxDefault::Unchecked;
    EXPECT_EQ(writeElement(e), "{{?Agree(1:yes|0:no)<0>}}");

    e = emptyElement();
    e.type = ElementType::Calculation;
    e.calculation = "2*3";
    e.assign = true;
    e.variableName = "x";
    EXPECT_EQ(writeElement(e), "{{x=#2*3}}");

    e.type = ElementType::Heading;
    e.heading = " Title ";
    EXPECT_EQ(writeElement(e), "{{?* Title *}}") << "headings are untrimmed and never assigned";
    e.type = ElementType::Separator;
    EXPECT_EQ(writeElement(e), "{{?--}}");
}

TEST(InputFieldMarkerTest, UnbalancedBracesAndMissingLabelsCannotBeConfirmed) {
    struct Case {
        const char* marker;
        bool valid;
        bool canConfirm;
    };
    const Case cases[] = {
        {"{{?*a{b*}}", false, false},
        {"{{?*a{.b*}}", true, true},
        {"{{?_}{_}}", true, true},  // order does not matter
        {"{{?Name<{x>}}", false, false},
        {"{{?Pick(a:}|b)}}", false, false},
        {"{{?Agree(1:}|0:no)}}", false, false},
        {"{{#1+{x}}}", true, true},
        {"{{?--}}", true, true},
        {"{{? (a|b)}}", true, true},
    };
    for (const Case& c : cases) {
        const Validity v = checkValidity(readMarker(c.marker));
        EXPECT_EQ(v.valid, c.valid) << c.marker;
        EXPECT_EQ(v.canConfirm, c.canConfirm) << c.marker;
    }
    Element e = readMarker("{{?Agree(1:}|0:no)}}");
    EXPECT_TRUE(checkValidity(e).checkedAlert);
    EXPECT_FALSE(checkValidity(e).uncheckedAlert);
    e.label = " ";
    e.checkedResult = "ok";
    EXPECT_TRUE(checkValidity(e).valid);
    EXPECT_FALSE(checkValidity(e).canConfirm) << "a blank label";
    e = readMarker("{{?Pick(a:}|b)}}");
    e.selectedAlternative = 0;
    EXPECT_TRUE(checkValidity(e).selectedResultAlert);
    e = readMarker("{{?Pick(a|b|...)<x>}}");
    e.comboText = "{";
    EXPECT_TRUE(checkValidity(e).comboDefaultAlert);
}

TEST(InputFieldMarkerTest, AlternativesKeepTheirDefault) {
    Element e = readMarker("{{?P(a|b|c|d)<c>}}");
    ASSERT_EQ(e.defaultAlternative, 2);
    // Dragging the first alternative below the fourth.
    EXPECT_FALSE(canMoveAlternative(e, 0, 0));
    EXPECT_FALSE(canMoveAlternative(e, 0, 1)) << "directly below itself changes nothing";
    ASSERT_TRUE(moveAlternative(e, 0, 4));
    EXPECT_EQ(writeElement(e), "{{?P(b|c|d|a)<c>}}");
    EXPECT_EQ(e.defaultAlternative, 1);
    EXPECT_EQ(e.selectedAlternative, 3);
    ASSERT_TRUE(moveAlternative(e, 3, 0));
    EXPECT_EQ(writeElement(e), "{{?P(a|b|c|d)<c>}}");
    ASSERT_TRUE(moveAlternative(e, 2, 0));  // the default itself
    EXPECT_EQ(writeElement(e), "{{?P(c|a|b|d)<c>}}");

    e.selectedAlternative = 0;
    addAlternative(e);
    EXPECT_EQ(e.selectedAlternative, 1);
    EXPECT_EQ(e.alternatives.at(1).title, newAlternativeTitle());
    EXPECT_EQ(defaultTitle(e), "c");

    // Removing stops at two; a default after the removed one moves up.
    e = readMarker("{{?P(a|b|c|d)<d>}}");
    e.selectedAlternative = 1;
    EXPECT_TRUE(removeAlternative(e));
    EXPECT_EQ(e.selectedAlternative, 0);
    EXPECT_EQ(defaultTitle(e), "d");
    EXPECT_TRUE(removeAlternative(e));
    EXPECT_EQ(defaultTitle(e), "d");
    EXPECT_FALSE(removeAlternative(e));
    EXPECT_EQ(e.alternatives.size(), 2);

    setSelectedHasResult(e, true);
    EXPECT_EQ(e.alternatives.at(0).result, QString());
    setSelectedHasResult(e, false);
    EXPECT_EQ(e.alternatives.at(0).result, std::nullopt);
}

}  // namespace
