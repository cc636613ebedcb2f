// The input field assistant as the user meets it, offscreen.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>

#include "windows/assistants/InputFieldAssistant.h"

namespace {

using namespace assistants;

struct InputFieldFixture : ::testing::Test {
    void SetUp() override {
        window = std::make_unique<QWidget>();
        window->resize(600, 500);
        window->show();
        AssistantHost host;
        host.window = window.get();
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
        MarkerAssistant::setHost({});
    }

    InputFieldAssistant* open(const QString& marker, bool activate = false) {
        auto* assistant = qobject_cast<InputFieldAssistant*>(MarkerAssistant::openAssistantForMarker(marker));
        EXPECT_NE(assistant, nullptr) << marker.toStdString();
        if (assistant != nullptr) {
            assistant->setMarkerRange({0, marker.size()});
            if (activate) {
                assistant->activateWindow();
                EXPECT_TRUE(QTest::qWaitForWindowActive(assistant));
            }
        }
        return assistant;
    }

    std::unique_ptr<QWidget> window;
    QList<std::pair<MarkerTarget, QString>> replaced;
};

TEST_F(InputFieldFixture, ExamplesOpenAndConfirmUnchanged) {
    const QString markers[] = {
        "{{who=?Name<John>}}",      "{{?Notes//#5}}",          "{{?Color(red|green|blue)<green>}}",
        u"{{?Color(red|green|blue|\u2026)<green>}}"_qs, "{{?Agree(1:yes|0:no)<1>}}", "{{?Agree[yes]}}",
        "{{x=#2*3}}",               "{{?*Address*}}",          "{{?_Fill in {.all.}_}}",
        "{{?--}}",
    };
    for (const QString& marker : markers) {
        InputFieldAssistant* assistant = open(marker);
        ASSERT_NE(assistant, nullptr);
        EXPECT_EQ(assistant->maximumHeight(), 460);
        ASSERT_TRUE(assistant->okButton()->isEnabled()) << marker.toStdString();
        assistant->okButton()->click();
        ASSERT_FALSE(replaced.isEmpty());
        EXPECT_EQ(replaced.takeLast().second, marker);
    }
}

TEST_F(InputFieldFixture, TheSheetShowsTheMarkersValues) {
    InputFieldAssistant* assistant = open("{{who=?Name<John>}}");
    ASSERT_NE(assistant, nullptr);
    EXPECT_EQ(assistant->typePopUp()->currentData().toInt(), 3);
    EXPECT_EQ(assistant->textLabel()->text(), "Name");
    EXPECT_TRUE(assistant->textDefaultCheckbox()->isChecked());
    EXPECT_EQ(assistant->textDefaultTextField()->toPlainText(), "John");
    EXPECT_EQ(assistant->findChild<QLineEdit*>("variableNameField")->text(), "who");
    EXPECT_TRUE(assistant->findChild<QCheckBox*>("assignCheckbox")->isChecked());

    // The three labels stay alike; the default follows its field.
    assistant->textLabel()->selectAll();
    QTest::keyClicks(assistant->textLabel(), "City");
    EXPECT_EQ(assistant->popUpLabel()->text(), "City");
    EXPECT_EQ(assistant->checkboxLabel()->text(), "City");
    assistant->textDefaultTextField()->selectAll();
    QTest::keyClicks(assistant->textDefaultTextField(), "Bern");
    EXPECT_EQ(assistant->resultingMarker(), "{{who=?City<Bern>}}");
    assistant->cancelAssistant();
    EXPECT_TRUE(replaced.isEmpty()) << "nothing changes before OK";
}

TEST_F(InputFieldFixture, UnbalancedBracesAndEmptyLabelsKeepOKOff) {
    InputFieldAssistant* assistant = open("{{?*a{b*}}");
    ASSERT_NE(assistant, nullptr);
    EXPECT_FALSE(assistant->okButton()->isEnabled());
    EXPECT_TRUE(assistant->bottomAlertIcon()->isVisibleTo(assistant));
    EXPECT_TRUE(assistant->alertText()->isVisibleTo(assistant));
    EXPECT_FALSE(assistant->alertText()->text().isEmpty());
    assistant->cancelAssistant();

    assistant = open("{{?}}");
    ASSERT_NE(assistant, nullptr);
    EXPECT_FALSE(assistant->okButton()->isEnabled());
    EXPECT_FALSE(assistant->bottomAlertIcon()->isVisibleTo(assistant));
    QTest::keyClicks(assistant->textLabel(), "X");
    EXPECT_TRUE(assistant->okButton()->isEnabled());
    assistant->confirmAssistant();
    ASSERT_EQ(replaced.size(), 1);
    EXPECT_EQ(replaced.at(0).second, "{{?X}}");

    assistant = open("{{?Agree[yes]}}");
    ASSERT_NE(assistant, nullptr);
    assistant->checkboxLabel()->selectAll();
    QTest::keyClick(assistant->checkboxLabel(), Qt::Key_Backspace);
    EXPECT_FALSE(assistant->okButton()->isEnabled()) << "a checkbox without a label";
}

TEST_F(InputFieldFixture, ReorderingTheAlternativesKeepsTheDefault) {
    InputFieldAssistant* assistant = open("{{?P(a|b|c|d)<c>}}");
    ASSERT_NE(assistant, nullptr);
    AlternativesModel* model = assistant->alternativesModel();
    ASSERT_EQ(model->rowCount(), 4);
    EXPECT_TRUE(model->mimeTypes().contains("LWTableViewDragAndDropType"));
    std::unique_ptr<QMimeData> drag(model->mimeData({model->index(0, 0)}));
    ASSERT_TRUE(drag);
    EXPECT_FALSE(model->canDropMimeData(drag.get(), Qt::MoveAction, -1, -1, model->index(2, 0)))
        << "onto a row";
    EXPECT_FALSE(model->canDropMimeData(drag.get(), Qt::MoveAction, 1, 0, {})) << "just below itself";
    QMimeData foreign;
    foreign.setText("a");
    EXPECT_FALSE(model->canDropMimeData(&foreign, Qt::MoveAction, 4, 0, {}));
    ASSERT_TRUE(model->dropMimeData(drag.get(), Qt::MoveAction, -1, 0, {}));  // below the last row
    EXPECT_EQ(model->index(3, 0).data().toString(), "a");
    EXPECT_EQ(assistant->popUpDefaultPopUp()->currentText(), "c");
    EXPECT_EQ(assistant->popUpTable()->currentIndex().row(), 3);
    EXPECT_EQ(assistant->resultingMarker(), "{{?P(b|c|d|a)<c>}}");
}

TEST_F(InputFieldFixture, RemovingStopsAtTwo) {
    InputFieldAssistant* assistant = open("{{?P(a|b|c)<c>}}");
    ASSERT_NE(assistant, nullptr);
    QPushButton* remove = assistant->popUpRemoveItemButton();
    EXPECT_TRUE(remove->isEnabled());
    assistant->popUpTable()->selectRow(0);
    remove->click();
    EXPECT_EQ(assistant->alternativesModel()->rowCount(), 2);
    EXPECT_FALSE(remove->isEnabled());
    EXPECT_EQ(assistant->resultingMarker(), "{{?P(b|c)<c>}}");
    QTest::keyClick(assistant->popUpTable(), Qt::Key_Delete);
    EXPECT_EQ(assistant->alternativesModel()->rowCount(), 2);

    assistant->popUpAddItemButton()->click();
    EXPECT_EQ(assistant->alternativesModel()->rowCount(), 3);
    EXPECT_TRUE(remove->isEnabled());
    EXPECT_EQ(assistant->popUpTable()->currentIndex().row(), 1);
    QTest::keyClick(assistant->popUpTable(), Qt::Key_Delete);
    EXPECT_EQ(assistant->resultingMarker(), "{{?P(b|c)<c>}}");
}

TEST_F(InputFieldFixture, EnterInTheLabelFieldConfirmsAfterAMoment) {
    InputFieldAssistant* assistant = open("{{?Name<John>}}", true);
    ASSERT_NE(assistant, nullptr);
    QSignalSpy finished(assistant, &QDialog::finished);
    assistant->textLabel()->setFocus();
    QTest::keyClick(assistant->textLabel(), Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_TRUE(finished.isEmpty()) << "OK is pressed 0.01 s later";
    EXPECT_TRUE(QTest::qWaitFor([&] { return !finished.isEmpty(); }, 2000));
    ASSERT_EQ(finished.size(), 1);
    EXPECT_EQ(finished.at(0).at(0).toInt(), 1);
    ASSERT_EQ(replaced.size(), 1);
    EXPECT_EQ(replaced.at(0).second, "{{?Name<John>}}");
}

TEST_F(InputFieldFixture, ReturnInTheDescriptionInsertsALineFeed) {
    InputFieldAssistant* assistant = open("{{?_Line_}}", true);
    ASSERT_NE(assistant, nullptr);
    QSignalSpy finished(assistant, &QDialog::finished);
    QPlainTextEdit* description = assistant->descriptionTextView();
    description->setFocus();
    description->moveCursor(QTextCursor::End);
    QTest::keyClick(description, Qt::Key_Return);
    QTest::keyClicks(description, "two");
    QTest::qWait(200);
    EXPECT_TRUE(finished.isEmpty());
    EXPECT_EQ(description->toPlainText(), "Line\ntwo");
    EXPECT_EQ(assistant->resultingMarker(), "{{?_Line\ntwo_}}");
}

TEST_F(InputFieldFixture, ReturnInTheOpenComboListDoesNotConfirm) {
    InputFieldAssistant* assistant = open("{{?Pick(a|b|...)<a>}}", true);
    ASSERT_NE(assistant, nullptr);
    QComboBox* combo = assistant->popUpDefaultCombo();
    ASSERT_TRUE(combo->isVisibleTo(assistant));
    QSignalSpy finished(assistant, &QDialog::finished);
    combo->setFocus();
    combo->showPopup();
    ASSERT_TRUE(QTest::qWaitFor([&] { return combo->view()->isVisible(); }, 2000));
    combo->view()->setCurrentIndex(combo->model()->index(1, 0));
    QTest::keyClick(combo->view(), Qt::Key_Return);
    QTest::qWait(300);
    EXPECT_TRUE(finished.isEmpty()) << "choosing an entry does not confirm";
    EXPECT_FALSE(combo->view()->isVisible());
    EXPECT_EQ(assistant->resultingMarker(), u"{{?Pick(a|b|\u2026)<b>}}"_qs);
    // The next OK is the user's.
    assistant->okButton()->click();
    ASSERT_EQ(finished.size(), 1);
    EXPECT_EQ(finished.at(0).at(0).toInt(), 1);
}

TEST_F(InputFieldFixture, ChangingTheElementType) {
    InputFieldAssistant* assistant = open("{{?}}");
    ASSERT_NE(assistant, nullptr);
    assistant->selectFieldType(InputFieldMarker::ElementType::Calculation);
    EXPECT_FALSE(assistant->okButton()->isEnabled());
    QTest::keyClicks(assistant->calculationTextView(), "1+2.");
    EXPECT_EQ(assistant->resultingMarker(), "{{#1+2. }}");
    assistant->selectFieldType(InputFieldMarker::ElementType::Separator);
    EXPECT_FALSE(assistant->findChild<QWidget*>("assignBox")->isVisibleTo(assistant));
    EXPECT_EQ(assistant->resultingMarker(), "{{?--}}");
}

}  // namespace
