// What the input field assistant writes, the expansion reads alike: default
// values through the expansion processor's presets, choice lists through
// the input form's rows, variable names through the processor's reader.
#include <gtest/gtest.h>

#include "assistants/InputFieldMarker.h"
#include "assistants/MarkerClassification.h"
#include "assistants/MarkerSyntax.h"
#include "expansion/ExpansionProcessor.h"
#include "expansion/FormRowModel.h"
#include "expansion/ExpansionTestSupport.h"

namespace {

using MarkerSyntax::Choice;

class ProcessorReading : public expansion_test::ExpansionFixture {};

TEST_F(ProcessorReading, DefaultValuesAsTheAssistantWritesThem) {
    const QString defaults[] = {"John", "", "a<b", "say \"hi\"", u"\u00abx\u00bb"_qs, "1 > 0", "<>", "it's'"};
    for (const QString& value : defaults) {
        InputFieldMarker::Element element = InputFieldMarker::emptyElement();
        element.label = "Name";
        element.hasTextDefault = true;
        element.textDefault = value;
        const QString marker = InputFieldMarker::writeElement(element);
        const QString key = marker.mid(2, marker.size() - 4);
        form->asks = 0;
        process(marker);
        ASSERT_EQ(form->asks, 1) << marker.toStdString();
        EXPECT_EQ(form->askedPresets.value(key), value) << marker.toStdString();
        const auto extracted = MarkerSyntax::extractDefaultValueFromString(key.mid(1));
        ASSERT_TRUE(extracted);
        EXPECT_EQ(extracted->second, value);
        EXPECT_EQ(FormRowModel::extractDefaultValueFromString(key.mid(1)), extracted);
    }
}

TEST_F(ProcessorReading, ChoiceListsAsTheAssistantWritesThem) {
    const MarkerSyntax::ChoiceList lists[] = {
        {Choice{"Yes", "1", false}, Choice{"No", "0", false}},
        {Choice{"a|b", std::nullopt, false}, Choice{"c", "x ", false}},
        {Choice{"{x|y}", std::nullopt, false}, Choice{"z", "{.}", false}},
        {Choice{"...", std::nullopt, false}, Choice{"end", std::nullopt, false}},
        {Choice{"\"quoted\"", std::nullopt, false}, Choice{"b", "has:colon", false}},
    };
    for (const MarkerSyntax::ChoiceList& list : lists) {
        InputFieldMarker::Element element = InputFieldMarker::emptyElement();
        element.type = InputFieldMarker::ElementType::PopUp;
        element.label = "Pick";
        element.alternatives = list;
        const QString marker = InputFieldMarker::writeElement(element);
        const QString key = marker.mid(2, marker.size() - 4);
        SCOPED_TRACE(marker.toStdString());
        EXPECT_EQ(MarkerSyntax::choicesFromString(key.mid(6, key.size() - 7)), list);
        const std::optional<FormRow> row = FormRowModel::rowForKey(key);
        ASSERT_TRUE(row);
        EXPECT_EQ(row->kind, FormRowKind::PopUpMenu);
        ASSERT_EQ(row->choices.size(), list.size());
        for (qsizetype i = 0; i < list.size(); ++i) {
            EXPECT_EQ(row->choices.at(i).title, list.at(i).title);
            EXPECT_EQ(row->choices.at(i).result, list.at(i).result);
        }
        process(marker);
        EXPECT_EQ(form->askedKeys, QStringList{key});
    }
    // Free text only at the end, as the assistant reads it.
    const FormChoiceList middle = FormRowModel::choicesFromString(u"a|\u2026|b"_qs);
    EXPECT_EQ(middle.choices.size(), 3);
    EXPECT_FALSE(middle.endsWithFreeTextMark);
    const FormChoiceList last = FormRowModel::choicesFromString(u"a|b|\u2026"_qs);
    EXPECT_EQ(last.choices.size(), 2);
    EXPECT_TRUE(last.endsWithFreeTextMark);
}

TEST_F(ProcessorReading, VariableNamesAlike) {
    const QString texts[] = {"dateLanguage=de", "x1", "YYYY", "DM1", "X", "_a_9+", "9a", "", "a b", "\u00e9t\u00e9"};
    for (const QString& text : texts) {
        for (qsizetype at = -1; at <= text.size(); ++at) {
            EXPECT_EQ(ExpansionProcessor::variableNameAt(text, at), MarkerClassification::variableNameIn(text, at))
                << text.toStdString() << " at " << at;
        }
    }
    // An assignment the assistant writes is one the expansion reads.
    InputFieldMarker::Element element = InputFieldMarker::emptyElement();
    element.label = "Name";
    element.assign = true;
    element.variableName = "who";
    form->answers.insert("?Name", "Ann");
    EXPECT_EQ(process(InputFieldMarker::writeElement(element) + "{{who}}"), "Ann");
}

}  // namespace
