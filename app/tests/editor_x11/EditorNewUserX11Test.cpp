// The set editor as a new user meets it: the program started with a private
// home and "Open Window at Start" on shows its window; the user picks a rule
// by typing its first letters in the rule table, retypes its expansion and
// closes the window. The program then dies without a chance to save, so
// only the save on closing can have kept the change; after a restart the
// edit is still there and typing the abbreviation in another window gives
// the new text. A second start shows the closed window again.
#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QProcess>
#include <QtTest/QTest>

#include "common/ProgramOnScreen.h"
#include "common/TypingReceiver.h"

#include <csignal>

using app_test::ProgramUnderTest;
using app_test::ScreenRect;
using app_test::waitUntil;

namespace {

class EditorNewUser : public app_test::ProgramOnScreen {
  protected:
    // The program's viewable top-level window titled "Quillmate".
    Window editorWindow(QProcess* instance) { return windowOf(instance->processId(), "Quillmate"); }

    // The instance started expanding, and its window opened at start: in
    // `window`, under ASSERT_NO_FATAL_FAILURE.
    void waitForWindow(QProcess* instance, Window* window) {
        ASSERT_TRUE(program.waitUntilExpanding()) << instance->readAllStandardError().toStdString();
        ASSERT_TRUE(waitUntil([&] { return (*window = editorWindow(instance)) != 0; },
                              app_test::kProgramWaitMs))
            << instance->readAllStandardError().toStdString();
    }

    // The window manager's close button: the window goes away.
    void closeWindow(Window window) {
        closeWithWindowManager(window);
        ASSERT_TRUE(waitUntil([&] { return !isViewable(window); }, app_test::kProgramWaitMs));
    }

    // In the editor's window, the rule picked by typing its abbreviation
    // gets a retyped expansion, and the window is closed.
    void retypeExpansion(Window window, const QString& abbreviation, const QString& expansion) {
        const ScreenRect frame = screenRect(window);
        ASSERT_GT(frame.width, 500);
        ASSERT_GT(frame.height, 400);
        XSetInputFocus(display, window, RevertToParent, CurrentTime);
        XSync(display, False);
        QTest::qWait(300);

        // A click in the rule table (the right part of the upper half), then
        // the abbreviation typed quickly picks that rule.
        click(frame.x + frame.width * 3 / 4, frame.y + frame.height / 4);
        type(abbreviation);
        QTest::qWait(300);

        // The expansion editor fills the bottom of the window above the marker
        // row: select all and retype.
        click(frame.x + frame.width / 2, frame.y + frame.height - 90);
        key(XK_a, true);
        type(expansion);
        QTest::qWait(300);
        ASSERT_NO_FATAL_FAILURE(closeWindow(window));
    }

    // Typed in another window, the abbreviation and a space give `expanded`.
    void expectExpansion(const QString& abbreviation, const QString& expanded,
                         const std::string& whyNot = {}) {
        QPlainTextEdit receiver;
        ASSERT_NO_FATAL_FAILURE(
            app_test::showWithKeyboard(receiver, display, nullptr, QSize(600, 200), 20000));
        type(abbreviation + " ");
        EXPECT_TRUE(waitUntil([&] { return receiver.toPlainText() == expanded + " "; },
                              app_test::kProgramWaitMs))
            << receiver.toPlainText().toStdString() << whyNot;
    }

    // Lower-case letters and spaces, key by key.
    void type(const QString& text) {
        for (const QChar c : text) {
            key(c == u' ' ? XK_space : XStringToKeysym(QString(c).toLatin1().constData()));
        }
    }
};

}  // namespace

TEST_F(EditorNewUser, RetypedExpansionSurvivesClosingAndARestartAndExpands) {
    // The user's settings before the first start: the window opens at start.
    ASSERT_NO_FATAL_FAILURE(program.writeSettings("{\n\"Open Window at Start\": true\n}\n"));
    QProcess* first = program.launch();
    // The window opened at start, with the demo set selected.
    Window window = 0;
    ASSERT_NO_FATAL_FAILURE(waitForWindow(first, &window));
    ASSERT_NO_FATAL_FAILURE(retypeExpansion(window, "smile", "happy face"));
    // The program dies without any chance to save what was pending.
    QTest::qWait(500);
    ::kill(static_cast<pid_t>(first->processId()), SIGKILL);
    ASSERT_TRUE(first->waitForFinished(app_test::kProgramWaitMs));

    QProcess* second = program.launch();
    Window reopened = 0;
    ASSERT_NO_FATAL_FAILURE(waitForWindow(second, &reopened));
    ASSERT_NO_FATAL_FAILURE(closeWindow(reopened));
    ASSERT_NO_FATAL_FAILURE(expectExpansion("smile", "happy face"));

    // Closed, the window comes back when the user starts the program again.
    QProcess* again = program.launch();
    ASSERT_TRUE(again->waitForFinished(app_test::kProgramWaitMs));
    EXPECT_EQ(again->exitCode(), 0);
    EXPECT_TRUE(waitUntil([&] { return editorWindow(second) != 0; }, app_test::kProgramWaitMs));

    ASSERT_TRUE(program.ask({{"command", "quit"}}));
    EXPECT_TRUE(second->waitForFinished(app_test::kProgramWaitMs));
}

// The same edit while the check of the file that follows the start has
// given no verdict (held by the program's test seam, as a large base's check
// holds it for seconds): the editor takes it, the program quits with it
// still unchecked, and the next start expands the new text.
TEST_F(EditorNewUser, AnEditWhileTheStartsCheckRunsIsKeptForTheNextStart) {
    ASSERT_NO_FATAL_FAILURE(program.writeSettings("{\n\"Open Window at Start\": true\n}\n"));
    QProcess* first = program.launchWrapped(
        {"env", "QM_TEST_HOLD_CHECK_UNTIL=" + program.filePath("check-goes")});
    Window window = 0;
    ASSERT_NO_FATAL_FAILURE(waitForWindow(first, &window));
    ASSERT_TRUE(program.answer({{"command", "status"}})
                    .value("database")
                    .toObject()
                    .value("changesHeld")
                    .toBool());
    ASSERT_NO_FATAL_FAILURE(retypeExpansion(window, "smile", "checked later"));
    ASSERT_TRUE(program.ask({{"command", "quit"}}));
    ASSERT_TRUE(first->waitForFinished(app_test::kProgramWaitMs));
    const QByteArray errors = first->readAllStandardError();

    QProcess* second = program.launch();
    Window reopened = 0;
    ASSERT_NO_FATAL_FAILURE(waitForWindow(second, &reopened));
    ASSERT_NO_FATAL_FAILURE(closeWindow(reopened));
    ASSERT_NO_FATAL_FAILURE(
        expectExpansion("smile", "checked later",
                        "; the first start's standard error: " + errors.right(3000).toStdString()));
}
