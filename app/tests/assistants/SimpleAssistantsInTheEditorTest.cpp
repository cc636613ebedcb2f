// The date, time, control, time-zone, key and script assistants opened from
// the expansion editor, offscreen: a double-clicked brace opens the marker's
// assistant, a marker-menu seed opens one at the caret, OK writes in place.
#include <gtest/gtest.h>

#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include "assistants/ScriptMarkerEditing.h"
#include "windows/assistants/ControlAssistant.h"
#include "windows/assistants/KeyAssistant.h"
#include "windows/assistants/MarkerAssistant.h"
#include "windows/assistants/ScriptAssistant.h"
#include "windows/assistants/TimeAssistant.h"
#include "windows/assistants/TimeZoneAssistant.h"
#include "windows/editor/ExpansionTextView.h"
#include "windows/editor/editing/ExpansionEditing.h"

namespace {

struct EditorWithSimpleAssistants : ::testing::Test {
    void SetUp() override {
        window.resize(500, 300);
        view->resize(480, 200);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        editing.setMarkerInfo(
            [](const QString& marker) { return assistants::MarkerAssistant::markerInfoForString(marker); });
        editing.setAssistantOpener([](const QString& marker, editor::editing::MarkerRange range) {
            assistants::MarkerAssistant* assistant = assistants::MarkerAssistant::openAssistantForMarker(marker);
            if (assistant != nullptr) {
                assistant->setMarkerRange({range.location, range.length});
            }
            return assistant != nullptr;
        });
        assistants::AssistantHost host;
        host.window = &window;
        host.replaceMarkerAtRange = [this](assistants::MarkerTarget range, const QString& result) {
            editing.replaceMarkerAtRange({range.location, range.length}, result);
        };
        assistants::MarkerAssistant::setHost(host);
    }
    void TearDown() override {
        if (assistants::MarkerAssistant* open = assistants::MarkerAssistant::currentAssistant()) {
            open->cancelAssistant();
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        assistants::MarkerAssistant::setHost({});
    }
    QString text() const { return editor::editing::expansionPlainText(*view->document()); }
    void placeCaret(int position) {
        QTextCursor cursor = view->textCursor();
        cursor.setPosition(position);
        view->setTextCursor(cursor);
    }
    void doubleClickCharacter(int position) {
        QTextCursor cursor(view->document());
        cursor.setPosition(position);
        const QRect left = view->cursorRect(cursor);
        cursor.setPosition(position + 1);
        const QRect right = view->cursorRect(cursor);
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, Qt::NoModifier,
                           QPoint((left.x() + right.x()) / 2, left.center().y()));
    }
    template <typename Assistant>
    Assistant* waitFor() {
        Assistant* assistant = nullptr;
        (void)QTest::qWaitFor([&] {
            assistant = qobject_cast<Assistant*>(assistants::MarkerAssistant::currentAssistant());
            return assistant != nullptr;
        }, 2000);
        return assistant;
    }

    QWidget window;
    editor::QMExpTextView* view = new editor::QMExpTextView(&window);
    editor::editing::ExpansionEditing editing{*view};
};

TEST_F(EditorWithSimpleAssistants, DoubleClickedMarkersAreRewrittenInPlace) {
    view->setPlainText("wait {delay:2,5} then {zn} and {key#3*36SC}.");
    doubleClickCharacter(5);
    auto* control = waitFor<assistants::ControlAssistant>();
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->delayField()->text(), "2,5");
    control->confirmAssistant();
    EXPECT_EQ(text(), "wait {delay:2.5} then {zn} and {key#3*36SC}.");

    doubleClickCharacter(25);  // the closing brace of {zn}
    auto* time = waitFor<assistants::TimeAssistant>();
    ASSERT_NE(time, nullptr) << "{zn} opens the time assistant";
    EXPECT_EQ(time->selectedMarker(), "zn");
    time->cancelAssistant();

    doubleClickCharacter(31);
    auto* key = waitFor<assistants::KeyAssistant>();
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->keystrokeField()->keyCode(), 36);
    EXPECT_EQ(key->keystrokeField()->modifiers(), 0x20000u | 0x100000u);
    EXPECT_EQ(key->repetitionField()->value(), 3);
    key->cancelAssistant();
    EXPECT_EQ(text(), "wait {delay:2.5} then {zn} and {key#3*36SC}.") << "Cancel changes nothing";
}

TEST_F(EditorWithSimpleAssistants, SeedsFromTheMarkerMenuOpenAtTheCaret) {
    view->setPlainText("ab");
    placeCaret(1);
    editing.insertMarker("{{timeZone=}}");
    auto* zone = waitFor<assistants::TimeZoneAssistant>();
    ASSERT_NE(zone, nullptr);
    EXPECT_EQ(text(), "ab") << "nothing is inserted before OK";
    for (QAction* group : zone->timeZoneMenu()->actions()) {
        if (group->menu() != nullptr && group->text() == "Europe") {
            for (QAction* city : group->menu()->actions()) {
                if (city->text() == "Berlin") {
                    city->trigger();
                }
            }
        }
    }
    zone->confirmAssistant();
    EXPECT_EQ(text(), "a{{timeZone=Berlin}}b");

    view->setPlainText("");
    editing.insertMarker("{/script}");
    auto* script = waitFor<assistants::ScriptAssistant>();
    ASSERT_NE(script, nullptr);
    EXPECT_EQ(script->scriptLanguagePopUp()->currentData().toInt(), ScriptMarkerEditing::shellIndex);
    script->scriptSourceField()->setPlainText("echo hi");
    script->okButton()->click();
    EXPECT_EQ(text(), "{/Shell\necho hi\n}");

    view->setPlainText("x");
    placeCaret(1);
    editing.insertMarker("{key}");
    auto* key = waitFor<assistants::KeyAssistant>();
    ASSERT_NE(key, nullptr);
    EXPECT_FALSE(key->okButton()->isEnabled()) << "no key recorded yet";
    key->keystrokeField()->setKeyCode(36);
    key->keystrokeField()->setModifiers(0);
    key->confirmAssistant();
    EXPECT_EQ(text(), "x{return}");
}

}  // namespace
