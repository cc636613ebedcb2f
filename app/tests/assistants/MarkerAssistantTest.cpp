#include <gtest/gtest.h>

#include <QApplication>
#include <QButtonGroup>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QVBoxLayout>

#include "windows/assistants/AssistantRegistry.h"
#include "windows/assistants/MarkerAssistant.h"

namespace {

using namespace assistants;

// Three day markers on tagged radio buttons, and one tagged button inside a
// box, which the base must not collect.
class DayAssistant final : public MarkerAssistant {
  public:
    explicit DayAssistant(QWidget* parent) : MarkerAssistant(parent) {
        auto* layout = new QVBoxLayout(this);
        for (int tag = 1; tag <= 2; ++tag) {
            auto* button = new QRadioButton(markersForTags().at(tag), this);
            setButtonTag(button, tag);
            layout->addWidget(button);
        }
        auto* box = new QGroupBox(this);
        boxed = new QRadioButton(QStringLiteral("boxed"), box);
        setButtonTag(boxed, 3);
        layout->addWidget(box);
        addButtonBox();
    }
    QStringList markersForTags() const override { return {QString(), "D", "DD", "W"}; }
    QRadioButton* boxed = nullptr;
};

struct FrameworkFixture : ::testing::Test {
    void SetUp() override {
        saved = assistantFactoryForKind("Date");
        registerAssistantKind("Date", [this](QWidget* window) {
            ++made;
            return failToMake ? nullptr : new DayAssistant(window);
        });
        window = std::make_unique<QWidget>();
        AssistantHost host;
        host.window = window.get();
        host.place = [this](QDialog&, int height) { placedHeights.append(height); };
        host.replaceMarkerAtRange = [this](MarkerTarget range, const QString& result) {
            replaced.append({range, result});
        };
        MarkerAssistant::setHost(host);
    }
    void TearDown() override {
        if (MarkerAssistant* open = MarkerAssistant::currentAssistant()) {
            open->cancelAssistant();
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        registerAssistantKind("Date", saved);
        MarkerAssistant::setHost({});
    }

    AssistantFactory saved;
    int made = 0;
    bool failToMake = false;
    std::unique_ptr<QWidget> window;
    QList<int> placedHeights;
    QList<std::pair<MarkerTarget, QString>> replaced;
};

TEST_F(FrameworkFixture, MarkersWithoutAnAssistantOpenNothing) {
    for (const char* marker : {"{{x}}", "{{a=1; b=2}}", "{{--c}}", "{/Uppercase}", "plain", "{delay}"}) {
        EXPECT_EQ(MarkerAssistant::openAssistantForMarker(marker), nullptr) << marker;
    }
    EXPECT_EQ(made, 0);
    registerAssistantKind("Date", {});
    EXPECT_EQ(MarkerAssistant::openAssistantForMarker("{D}"), nullptr) << "no factory for the kind";
    registerAssistantKind("Date", [this](QWidget* w) { return failToMake ? nullptr : new DayAssistant(w); });
    failToMake = true;
    EXPECT_EQ(MarkerAssistant::openAssistantForMarker("{D}"), nullptr);
    EXPECT_EQ(MarkerAssistant::currentAssistant(), nullptr);
}

TEST_F(FrameworkFixture, OpensWindowModalWithTheMarkersButtonOnAndConfirmsWithOne) {
    MarkerAssistant* assistant = MarkerAssistant::openAssistantForMarker("{DD}");
    ASSERT_NE(assistant, nullptr);
    assistant->setMarkerRange({4, 4});
    EXPECT_EQ(MarkerAssistant::currentAssistant(), assistant);
    EXPECT_EQ(assistant->parentWidget(), window.get());
    EXPECT_EQ(assistant->windowModality(), Qt::WindowModal);
    EXPECT_TRUE(assistant->isVisible());
    ASSERT_EQ(placedHeights.size(), 1) << "placed once, with the height it wants";
    EXPECT_GT(placedHeights.at(0), 0);
    EXPECT_EQ(assistant->initialMarkerString(), "{DD}");
    EXPECT_EQ(assistant->selectedTag(), 2);
    EXPECT_TRUE(assistant->taggedButton(2)->isChecked());
    EXPECT_EQ(assistant->taggedButton(3), nullptr) << "a button inside a box is not collected";
    EXPECT_EQ(assistant->tagGroup()->buttons().size(), 2);

    // Radio behaviour through the button group.
    assistant->taggedButton(1)->click();
    EXPECT_EQ(assistant->selectedTag(), 1);
    EXPECT_FALSE(assistant->taggedButton(2)->isChecked());
    EXPECT_EQ(assistant->resultingMarker(), "{D}");

    QSignalSpy finished(assistant, &QDialog::finished);
    QPointer<MarkerAssistant> alive(assistant);
    static_cast<DayAssistant*>(assistant)->buttonBox()->button(QDialogButtonBox::Ok)->click();
    ASSERT_EQ(finished.size(), 1);
    EXPECT_EQ(finished.at(0).at(0).toInt(), 1);
    ASSERT_EQ(replaced.size(), 1);
    EXPECT_EQ(replaced.at(0).first, (MarkerTarget{4, 4}));
    EXPECT_EQ(replaced.at(0).second, "{D}");
    EXPECT_EQ(MarkerAssistant::currentAssistant(), nullptr);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(alive.isNull()) << "the assistant goes when its sheet ends";
}

TEST_F(FrameworkFixture, CancelEndsWithZeroAndNothingSelectedChangesNothing) {
    MarkerAssistant* assistant = MarkerAssistant::openAssistantForMarker("{D}");
    ASSERT_NE(assistant, nullptr);
    QSignalSpy finished(assistant, &QDialog::finished);
    assistant->reject();  // Escape
    ASSERT_EQ(finished.size(), 1);
    EXPECT_EQ(finished.at(0).at(0).toInt(), 0);
    EXPECT_TRUE(replaced.isEmpty());

    assistant = MarkerAssistant::openAssistantForMarker("{D}");
    ASSERT_NE(assistant, nullptr);
    assistant->selectTagButton(0);
    EXPECT_EQ(assistant->selectedTag(), 0);
    EXPECT_FALSE(assistant->taggedButton(1)->isChecked());
    EXPECT_EQ(assistant->resultingMarker(), std::nullopt);
    assistant->selectTagButton(9);  // no such tag: stays off
    EXPECT_EQ(assistant->selectedMarker(), std::nullopt);
    assistant->confirmAssistant();
    EXPECT_TRUE(replaced.isEmpty()) << "no result leaves the text as it is";
}

TEST_F(FrameworkFixture, OneAssistantAtATime) {
    MarkerAssistant* first = MarkerAssistant::openAssistantForMarker("{D}");
    ASSERT_NE(first, nullptr);
    QSignalSpy firstFinished(first, &QDialog::finished);
    MarkerAssistant* second = MarkerAssistant::openAssistantForMarker("{DD}");
    ASSERT_NE(second, nullptr);
    ASSERT_EQ(firstFinished.size(), 1);
    EXPECT_EQ(firstFinished.at(0).at(0).toInt(), 0) << "the earlier one ends as cancelled";
    EXPECT_EQ(MarkerAssistant::currentAssistant(), second);
    second->confirmAssistant();
    second->confirmAssistant();  // a second OK after the end does nothing
    EXPECT_EQ(replaced.size(), 1);
}

TEST_F(FrameworkFixture, ClassificationRecordsTheInputFieldForItsAssistant) {
    EXPECT_EQ(MarkerAssistant::markerInfoForString("{{who=?Name<Ann>}}"), "{{var=?input}}:InputField");
    EXPECT_EQ(MarkerAssistant::recordedVariableName(), "who");
    EXPECT_EQ(MarkerAssistant::recordedFieldText(), "?Name<Ann>");
    EXPECT_EQ(MarkerAssistant::markerInfoForString("{{?City}}"), "{{?input}}:InputField");
    EXPECT_EQ(MarkerAssistant::recordedVariableName(), std::nullopt);
    EXPECT_EQ(MarkerAssistant::recordedFieldText(), "?City");
    // The expansion processor's own names reach the classification.
    EXPECT_EQ(MarkerAssistant::markerInfoForString("{/Uppercase}"), "{/function}");
    EXPECT_EQ(MarkerAssistant::markerInfoForString("{/Python3\nprint(1)\n}"), "{/script}:Script");
    EXPECT_EQ(MarkerAssistant::includeOrFunctionInfo("/script"), "{/script}:Script");
    EXPECT_EQ(MarkerAssistant::includeOrFunctionInfo("letterhead"), "{/include}");
}

}  // namespace
