// The expansion editor and the assistants together, offscreen: a
// double-click on a marker's brace opens its assistant for the marker's
// range, a marker menu entry that needs parameters opens its assistant at
// the caret, and OK replaces the range (one undo step).
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include "windows/assistants/AssistantRegistry.h"
#include "windows/assistants/InputFieldAssistant.h"
#include "windows/editor/ExpansionTextView.h"
#include "windows/editor/editing/ExpansionEditing.h"

namespace {

using namespace assistants;
using editor::editing::ExpansionEditing;
using editor::editing::MarkerRange;

struct EditorJoin : ::testing::Test {
    void SetUp() override {
        window.resize(500, 300);
        view->resize(480, 200);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        editing.setMarkerInfo([](const QString& marker) { return MarkerAssistant::markerInfoForString(marker); });
        editing.setAssistantOpener([this](const QString& marker, MarkerRange range) {
            MarkerAssistant* assistant = MarkerAssistant::openAssistantForMarker(marker);
            if (assistant != nullptr) {
                assistant->setMarkerRange({range.location, range.length});
            }
            return assistant != nullptr;
        });
        AssistantHost host;
        host.window = &window;
        host.replaceMarkerAtRange = [this](MarkerTarget range, const QString& result) {
            editing.replaceMarkerAtRange({range.location, range.length}, result);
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
    QString text() const { return editor::editing::expansionPlainText(*view->document()); }
    // Double-clicks the middle of the character at `position`.
    void doubleClickCharacter(int position) {
        QTextCursor cursor(view->document());
        cursor.setPosition(position);
        const QRect left = view->cursorRect(cursor);
        cursor.setPosition(position + 1);
        const QRect right = view->cursorRect(cursor);
        const QPoint middle((left.x() + right.x()) / 2, left.center().y());
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, middle);
    }
    InputFieldAssistant* waitForInputField() {
        InputFieldAssistant* assistant = nullptr;
        (void)QTest::qWaitFor([&] {
            assistant = qobject_cast<InputFieldAssistant*>(MarkerAssistant::currentAssistant());
            return assistant != nullptr;
        }, 2000);
        return assistant;
    }

    QWidget window;
    editor::QMExpTextView* view = new editor::QMExpTextView(&window);
    ExpansionEditing editing{*view};
};

TEST_F(EditorJoin, DoubleClickOnEitherBraceOpensTheMarkerAndOKReplacesIt) {
    view->setPlainText("Dear {{?Name<John>}}, hi");
    doubleClickCharacter(5);  // the first brace of "{{"
    InputFieldAssistant* assistant = waitForInputField();
    ASSERT_NE(assistant, nullptr);
    EXPECT_EQ(assistant->targetRange(), (MarkerTarget{5, 15}));
    EXPECT_EQ(assistant->textLabel()->text(), "Name");
    EXPECT_EQ(assistant->textDefaultTextField()->toPlainText(), "John");
    assistant->textDefaultTextField()->selectAll();
    QTest::keyClicks(assistant->textDefaultTextField(), "Jane");
    assistant->okButton()->click();
    EXPECT_EQ(text(), "Dear {{?Name<Jane>}}, hi");
    view->undo();
    EXPECT_EQ(text(), "Dear {{?Name<John>}}, hi") << "one undo step";

    doubleClickCharacter(19);  // the last brace
    assistant = waitForInputField();
    ASSERT_NE(assistant, nullptr);
    EXPECT_EQ(assistant->targetRange(), (MarkerTarget{5, 15}));
    assistant->cancelAssistant();
    EXPECT_EQ(text(), "Dear {{?Name<John>}}, hi");

    doubleClickCharacter(1);  // a letter opens nothing
    QTest::qWait(50);
    EXPECT_EQ(MarkerAssistant::currentAssistant(), nullptr);
}

TEST_F(EditorJoin, TheInfoLineNamesTheMarkerAtTheCaret) {
    view->setPlainText("{{who=?Name}} {{x}}");
    QTextCursor cursor = view->textCursor();
    cursor.setPosition(3);
    view->setTextCursor(cursor);
    EXPECT_EQ(editing.typeOfSelectedMarker(), "{{var=?input}}:InputField");
    EXPECT_TRUE(editing.editMarkerButton()->isVisibleTo(&window));
    editing.editMarkerButton()->click();
    InputFieldAssistant* assistant = waitForInputField();
    ASSERT_NE(assistant, nullptr);
    EXPECT_EQ(assistant->targetRange(), (MarkerTarget{0, 13}));
    assistant->cancelAssistant();
    cursor.setPosition(16);
    view->setTextCursor(cursor);
    EXPECT_EQ(editing.typeOfSelectedMarker(), "{{var}}");
    EXPECT_FALSE(editing.editSelectedMarker()) << "a variable has no assistant";
}

TEST_F(EditorJoin, MarkerMenuSeedsOpenTheirAssistantAtTheCaret) {
    view->setPlainText("ab");
    QTextCursor cursor = view->textCursor();
    cursor.setPosition(1);
    view->setTextCursor(cursor);
    editing.insertMarker("{{?}}");
    InputFieldAssistant* assistant = waitForInputField();
    ASSERT_NE(assistant, nullptr);
    EXPECT_EQ(text(), "ab") << "nothing is inserted before OK";
    EXPECT_FALSE(assistant->okButton()->isEnabled());
    QTest::keyClicks(assistant->textLabel(), "City");
    assistant->okButton()->click();
    EXPECT_EQ(text(), "a{{?City}}b");

    // A seed whose assistant is not there is inserted as it stands.
    const AssistantFactory script = assistantFactoryForKind("Script");
    registerAssistantKind("Script", {});
    editing.insertMarker("{/script}");
    EXPECT_TRUE(text().contains("{/script}"));
    registerAssistantKind("Script", script);
}

}  // namespace
